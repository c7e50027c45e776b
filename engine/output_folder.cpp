// The output folder: the hidden folder and naming of unfinished files, the sweep
// of leftovers, the case probe and the collision key, replacing a file in one step.

#include "output_folder.h"

#include "live_runs.h"
#include "native_path.h"
#include "system_error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>

#include <atomic>
#include <cerrno>
#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace outputs
{

namespace
{

// The host part of temporary names: only characters every file system takes.
QString temp_host()
{
    static const QString host = [] {
        QString name = QSysInfo::machineHostName();
        for (QChar &c : name) {
            if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('-') &&
                c != QLatin1Char('.'))
                c = QLatin1Char('_');
        }
        return name.isEmpty() ? QStringLiteral("localhost") : name;
    }();
    return host;
}

#ifdef Q_OS_WIN
// When the process `pid` started, in Windows' 100 ns ticks: Windows hands out
// the pids of ended processes again soon, and this tells the two apart. 0 when
// no process has that pid; nothing when there is one that cannot be asked.
std::optional<quint64> process_start(qint64 pid)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return GetLastError() == ERROR_INVALID_PARAMETER ? std::optional<quint64>(0) : std::nullopt;
    FILETIME created{}, exited{}, kernel{}, user{};
    const bool known = GetProcessTimes(process, &created, &exited, &kernel, &user);
    DWORD code = 0;
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    if (!known)
        return std::nullopt;
    if (!running)
        return 0;
    return (static_cast<quint64>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}
#endif

// Whether the process that wrote a temporary file named after `pid` (and, on
// Windows, its start time `start`) has ended. When it cannot tell, it is not.
bool process_gone(qint64 pid, quint64 start)
{
    if (pid <= 0)
        return false;
#ifdef Q_OS_WIN
    const std::optional<quint64> now = process_start(pid);
    return now && (*now == 0 || *now != start);
#else
    Q_UNUSED(start);
    if (pid != static_cast<pid_t>(pid))
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
#endif
}

// A real folder, not a link to one, that belongs to this user.
bool is_own_folder(const QString &path)
{
#ifdef Q_OS_WIN
    // Links and junctions are reparse points. Who may write to the folder is
    // the business of its inherited access rules, as for the output folder.
    const DWORD attributes = GetFileAttributesW(native_path::wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
#else
    struct stat st {
    };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::geteuid();
#endif
}

} // namespace

QString temp_folder(const QString &folder)
{
    return QDir(folder).absoluteFilePath(QLatin1String(temp_folder_name));
}

QString temp_file_prefix(qint64 pid)
{
    QString prefix = temp_host() + QLatin1Char('-') + QString::number(pid);
#ifdef Q_OS_WIN
    prefix += QLatin1Char('.') + QString::number(process_start(pid).value_or(0));
#endif
    return prefix + QLatin1Char('-');
}

QString temp_path(const QString &folder)
{
    // Unique within this process by a counter, and between processes by the
    // pid and the host in the prefix. Nothing is created: the converter makes
    // the file, new, with the permissions any new file gets.
    static std::atomic<quint64> next{0};
    static const QString prefix = temp_file_prefix(QCoreApplication::applicationPid());
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    quint64 n = next.fetch_add(1);
    char letters[6];
    for (char &letter : letters) {
        letter = digits[n % 62];
        n /= 62;
    }
    return temp_folder(folder) + QLatin1Char('/') + prefix +
           QLatin1String(letters, sizeof letters) + QLatin1String(".m4a");
}

namespace
{

// Makes the folder at `path`, for this user alone; false when something stands
// there already, or (with `error` set) it cannot be made.
bool make_own_folder(const QString &path, QString *error)
{
#ifdef Q_OS_WIN
    const std::wstring native = native_path::wide(path);
    const wchar_t *name = native.c_str();
    if (CreateDirectoryW(name, nullptr)) {
        // Dot names are not hidden on Windows by themselves.
        SetFileAttributesW(name, FILE_ATTRIBUTE_HIDDEN);
        return true;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS)
        *error = system_error::last();
#else
    if (::mkdir(QFile::encodeName(path).constData(), 0700) == 0)
        return true;
    if (errno != EEXIST)
        *error = system_error::last();
#endif
    return false;
}

} // namespace

bool make_temp_folder(const QString &folder, QString *error)
{
    // Never the output folder itself: a folder that is gone stays gone.
    const QString path = temp_folder(folder);
    // The converter creates its file in here under a name that can be guessed,
    // and follows a link of that name: so the folder must be this user's own,
    // and a real folder, which nobody else can write to. Another batch into
    // the same folder may remove it at any moment while it is empty.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Once made, it is there for every further file of the batch.
        if (is_own_folder(path))
            return true;
        error->clear();
        if (make_own_folder(path, error))
            return true;
        if (!error->isEmpty()) {
            // Said alike on every platform, which word this differently.
            if (!QFileInfo(folder).isDir())
                *error = system_error::folder_gone();
            return false;
        }
        const QFileInfo there(path);
        if (there.exists() || there.isSymLink())
            break;
    }
    if (is_own_folder(path))
        return true;
    *error = QStringLiteral("%1 there is not a folder of this user's own")
                 .arg(QLatin1String(temp_folder_name));
    return false;
}

void remove_temp_folder(const QString &folder)
{
    // Only when empty: another run of the program may be writing there. And
    // only the program's own: what else stands at that name is left alone.
    if (!is_own_folder(temp_folder(folder)))
        return;
    QDir(folder).rmdir(QLatin1String(temp_folder_name));
}

bool reserve_temp_file(const QString &folder, const QString &path, QString *error)
{
    // Another batch into this folder (another window, another user's session,
    // another machine sharing it) removes the hidden folder once it is empty,
    // and may make it again at once: each failure is tried again, a few times,
    // with the folder made anew. Once this file is in it, it cannot be removed.
    for (int attempt = 0; attempt < 8; ++attempt) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return true;
        *error = system_error::last();
        QString folder_error;
        if (!make_temp_folder(folder, &folder_error)) {
            *error = folder_error;
            return false;
        }
    }
    return false;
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
#ifdef Q_OS_WIN
    static const QRegularExpression own_naming(
        QStringLiteral("^(.+)-([0-9]{1,10})\\.([0-9]{1,20})-[A-Za-z0-9]{6}\\.m4a$"));
#else
    static const QRegularExpression own_naming(
        QStringLiteral("^(.+)-([0-9]{1,10})()-[A-Za-z0-9]{6}\\.m4a$"));
#endif
    const QDir dir(temp_folder(folder));
    // What is not the program's own folder is left alone, and so is what it holds.
    if (!is_own_folder(dir.path()))
        return 0;
    const qint64 own_pid = QCoreApplication::applicationPid();
    int removed = 0;
    const QStringList names = dir.entryList(
        {QStringLiteral("*.m4a")}, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString &name : names) {
        const QRegularExpressionMatch match = own_naming.match(name);
        if (!match.hasMatch() || match.captured(1) != temp_host())
            continue;
        const qint64 pid = match.captured(2).toLongLong();
        // A process that reuses the pid of a killed run may well be this one.
        const quint64 start = match.captured(3).toULongLong();
        const bool stale =
            pid == own_pid ? !live_runs::temp_name_in_use(name) : process_gone(pid, start);
        if (stale && QFile::remove(dir.filePath(name)))
            ++removed;
    }
    remove_temp_folder(folder);
    return removed;
}

namespace
{

#ifdef Q_OS_UNIX
QString swap_case(const QString &text)
{
    QString swapped = text;
    for (QChar &c : swapped)
        c = c.isUpper() ? c.toLower() : c.toUpper();
    return swapped;
}

std::optional<bool> probe_case(const QString &folder)
{
    // A file of the batch's own naming, looked up again with every letter's
    // case swapped: either that finds it, or nothing.
    live_runs::TrackedRun run;
    QString error;
    if (!make_temp_folder(folder, &error))
        return std::nullopt;
    QFile probe(temp_path(folder));
    bool ending = false;
    if (!run.track(probe.fileName(), &ending,
                   [&probe] { return probe.open(QIODevice::ReadWrite | QIODevice::NewOnly); }))
        return std::nullopt;
    const QFileInfo info(probe.fileName());
    const QByteArray name = QFile::encodeName(info.absoluteFilePath());
    const QByteArray swapped =
        QFile::encodeName(info.absolutePath() + QLatin1Char('/') + swap_case(info.fileName()));
    // The probe holds its own name, written before the other name is first
    // looked up: a FUSE file system gives one file a number per name, and what
    // the other name then reads tells whether it is the same file.
    const QByteArray mark = QFile::encodeName(info.fileName());
    if (probe.write(mark) != mark.size() || !probe.flush())
        return std::nullopt;
    struct stat own {
    }, other{};
    if (::lstat(name.constData(), &own) != 0)
        return std::nullopt;
    if (::lstat(swapped.constData(), &other) != 0)
        return errno == ENOENT ? std::optional<bool>(false) : std::nullopt;
    if (own.st_dev == other.st_dev && own.st_ino == other.st_ino)
        return true;
    QFile other_file(QFile::decodeName(swapped));
    if (!other_file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return other_file.read(mark.size() + 1) == mark;
}
#endif

} // namespace

std::optional<bool> folds_case(const QString &folder)
{
#ifdef Q_OS_UNIX
    const std::optional<bool> answer = probe_case(folder);
    remove_temp_folder(folder);
    return answer;
#else
    Q_UNUSED(folder);
    return std::nullopt;
#endif
}

bool platform_folds_case()
{
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    return true;
#else
    return false;
#endif
}

QString output_key(const QString &path, bool folds_case)
{
    const QString name = QFileInfo(path).fileName();
    return folds_case ? name.toCaseFolded() : name;
}

QString replace_file(const QString &from, const QString &to)
{
#ifdef Q_OS_WIN
    const std::wstring native_to = native_path::wide(to);
    const wchar_t *target = native_to.c_str();
    // A read-only file is one its user chose to keep: Windows refuses to
    // replace it, and so does the program, before trying.
    const DWORD existing = GetFileAttributesW(target);
    if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_READONLY))
        return QStringLiteral("the existing file is read-only");
    // A virus scanner, the search indexer or a sync client often holds a file
    // just written for a moment: a short, growing wait, well under two seconds
    // in all, lets it pass.
    DWORD code = 0;
    for (int wait_ms = 20;; wait_ms *= 2) {
        if (MoveFileExW(native_path::wide(from).c_str(), target,
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return {};
        code = GetLastError();
        const bool held = code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ||
                          code == ERROR_ACCESS_DENIED;
        if (!held || wait_ms > 640)
            break;
        Sleep(static_cast<DWORD>(wait_ms));
    }
    // Held open without sharing, a file cannot be replaced; Windows says "access
    // denied" for that too.
    if (code == ERROR_ACCESS_DENIED) {
        const HANDLE probe =
            CreateFileW(target, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, 0, nullptr);
        if (probe == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION)
            code = ERROR_SHARING_VIOLATION;
        if (probe != INVALID_HANDLE_VALUE)
            CloseHandle(probe);
    }
    return system_error::describe(code);
#else
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return {};
    return system_error::last();
#endif
}

} // namespace outputs
