// The output folder as every platform has it: the hidden folder and the naming
// of unfinished files, the sweep of leftovers, the collision key. The platform
// twins know processes, folders of the user's own, the case probe and the replace.

#include "outputs.h"
#include "outputs_p.h"

#include "immortal.h"
#include "live_runs.h"
#include "system_error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>

#include <atomic>

namespace outputs
{

namespace detail
{

QString temp_host()
{
    static const Immortal<QString> host([] {
        QString name = QSysInfo::machineHostName();
        for (QChar &c : name) {
            if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('-') &&
                c != QLatin1Char('.'))
                c = QLatin1Char('_');
        }
        return name.isEmpty() ? QStringLiteral("localhost") : name;
    }());
    return host.get();
}

} // namespace detail

QString temp_folder(const QString &folder)
{
    return QDir(folder).absoluteFilePath(QLatin1String(temp_folder_name));
}

QString temp_file_prefix(qint64 pid)
{
    return detail::temp_host() + QLatin1Char('-') + QString::number(pid) +
           detail::process_mark(pid) + QLatin1Char('-');
}

QString temp_path(const QString &folder)
{
    // Unique within this process by a counter, and between processes by the
    // pid and the host in the prefix. Only the name is made here:
    // reserve_temp_file() creates the file, with the permissions any new file
    // gets, before the converter writes it.
    static std::atomic<quint64> next{0};
    static const Immortal<QString> prefix(temp_file_prefix(QCoreApplication::applicationPid()));
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    quint64 n = next.fetch_add(1);
    char letters[6];
    for (char &letter : letters) {
        letter = digits[n % 62];
        n /= 62;
    }
    return temp_folder(folder) + QLatin1Char('/') + prefix.get() +
           QLatin1String(letters, sizeof letters) + QLatin1String(".m4a");
}

Reason make_temp_folder(const QString &folder)
{
    // Never the output folder itself: a folder that is gone stays gone.
    const QString path = temp_folder(folder);
    // The converter creates its file in here under a name that can be guessed,
    // and follows a link of that name: so the folder must be this user's own,
    // and a real folder, which nobody else can write to. Another batch into
    // the same folder may remove it at any moment while it is empty.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Once made, it is there for every further file of the batch.
        if (detail::is_own_folder(path))
            return {};
        system_error::Error error = detail::make_own_folder(path);
        if (error.failed()) {
            // Said alike on every platform, which word this differently.
            if (!QFileInfo(folder).isDir())
                error = {system_error::Common::folder_gone, {}};
            return Reason::from_system(Reason::What::folder_unwritable, error);
        }
        if (detail::is_own_folder(path))
            return {};
        const QFileInfo there(path);
        if (there.exists() || there.isSymLink())
            break;
    }
    if (detail::is_own_folder(path))
        return {};
    return Reason::with_file(Reason::What::temp_folder_not_own, QLatin1String(temp_folder_name));
}

void remove_temp_folder(const QString &folder)
{
    // Only when empty: another run of the program may be writing there. And
    // only the program's own: what else stands at that name is left alone.
    if (!detail::is_own_folder(temp_folder(folder)))
        return;
    QDir(folder).rmdir(QLatin1String(temp_folder_name));
}

Made<QString> reserve_temp_file(const QString &folder, live_runs::TrackedRun &run)
{
    const QString path = QDir::toNativeSeparators(temp_path(folder));
    // Another batch into this folder (another window, another user's session,
    // another machine sharing it) removes the hidden folder once it is empty,
    // and may make it again at once: each failure is tried again, a few times,
    // with the folder made anew. Once this file is in it, it cannot be removed.
    const auto make_folder = [&] { return make_temp_folder(folder); };
    const Reason unreserved = run.track(path, make_folder, [&] {
        Reason why;
        for (int attempt = 0; attempt < 8; ++attempt) {
            QFile file(path);
            if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
                return Reason();
            why = Reason::from_system(Reason::What::folder_unwritable, system_error::last());
            const Reason again = make_temp_folder(folder);
            if (again.failed())
                return again;
        }
        return why;
    });
    if (unreserved.failed())
        return Made<QString>::refused(unreserved);
    return Made<QString>::of(path);
}

bool is_temp_folder(const QString &folder)
{
    // Also through a link: what the sweep sees is the folder itself.
    const QFileInfo info(folder);
    if (info.fileName() == QLatin1String(temp_folder_name))
        return true;
    const QString resolved = info.canonicalFilePath();
    return !resolved.isEmpty() && QFileInfo(resolved).fileName() == QLatin1String(temp_folder_name);
}

int remove_stale_temp_files(const QString &folder)
{
    static const Immortal<QRegularExpression> own_naming(detail::temp_name_pattern());
    const QDir dir(temp_folder(folder));
    // What is not the program's own folder is left alone, and so is what it holds.
    if (!detail::is_own_folder(dir.path()))
        return 0;
    const qint64 own_pid = QCoreApplication::applicationPid();
    int removed = 0;
    const QStringList names = dir.entryList(
        {QStringLiteral("*.m4a")}, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString &name : names) {
        const QRegularExpressionMatch match = own_naming.get().match(name);
        if (!match.hasMatch() || match.captured(1) != detail::temp_host())
            continue;
        const qint64 pid = match.captured(2).toLongLong();
        // A process that reuses the pid of a killed run may well be this one.
        const quint64 start = match.captured(3).toULongLong();
        const bool stale =
            pid == own_pid ? !live_runs::temp_name_in_use(name) : detail::process_gone(pid, start);
        if (stale && QFile::remove(dir.filePath(name)))
            ++removed;
    }
    remove_temp_folder(folder);
    return removed;
}

QString output_key(const QString &path, bool folds_case)
{
    const QString name = QFileInfo(path).fileName();
    return folds_case ? name.toCaseFolded() : name;
}

} // namespace outputs
