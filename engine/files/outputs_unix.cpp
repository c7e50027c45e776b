// Unix: which process left a temporary file, folders of this user's own, the
// case probe, and rename() replacing a file in one step, synced where it
// replaces one.

#include "outputs.h"
#include "outputs_p.h"

#include "live_runs.h"
#include "system_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace outputs
{

namespace detail
{

QString process_mark(qint64)
{
    return {};
}

QString temp_name_pattern()
{
    return QStringLiteral("^(.+)-([0-9]{1,10})()-[A-Za-z0-9]{6}\\.m4a$");
}

bool process_gone(qint64 pid, quint64)
{
    if (pid <= 0 || pid != static_cast<pid_t>(pid))
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

bool is_own_folder(const QString &path)
{
    struct stat st {
    };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::geteuid();
}

system_error::Error make_own_folder(const QString &path)
{
    if (::mkdir(QFile::encodeName(path).constData(), 0700) == 0 || errno == EEXIST)
        return {};
    return system_error::last();
}

} // namespace detail

namespace
{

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
    const Made<QString> reserved = reserve_temp_file(folder, run);
    if (reserved.failed())
        return std::nullopt;
    QFile probe(QDir::fromNativeSeparators(reserved.value));
    if (!probe.open(QIODevice::ReadWrite))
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

} // namespace

std::optional<bool> folds_case(const QString &folder)
{
    const std::optional<bool> answer = probe_case(folder);
    remove_temp_folder(folder);
    return answer;
}

bool platform_folds_case()
{
#ifdef Q_OS_MACOS
    return true;
#else
    return false;
#endif
}

namespace
{

std::atomic<quint64> synced{0};

// Whether fsync() failed only because the file system has nothing to sync: it
// writes through, or keeps nothing.
bool sync_unsupported(int error)
{
    return error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS;
}

// Flushes what the system holds of the file or folder at `path` to its drive.
system_error::Error sync(const QByteArray &path, int flags)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | flags);
    if (fd < 0)
        return system_error::last();
    system_error::Error error;
    if (::fsync(fd) != 0 && !sync_unsupported(errno))
        error = system_error::last();
    ::close(fd);
    return error;
}

} // namespace

quint64 detail::replacements_synced()
{
    return synced.load();
}

system_error::Error replace_file(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    // An earlier file is replaced as a save that must not lose it is: the new
    // one on the drive before it takes the name, and the name's change after.
    // Otherwise a power cut can leave the name with an empty file. A new name
    // costs no sync: nothing is lost if it goes, and a batch into a fresh
    // folder runs at the drive's pace.
    struct stat earlier {
    };
    const bool replaces = ::lstat(target.constData(), &earlier) == 0;
    if (replaces) {
        const system_error::Error unsynced = sync(source, 0);
        if (unsynced.failed())
            return unsynced;
        ++synced;
    }
    if (std::rename(source.constData(), target.constData()) != 0)
        return system_error::last();
    if (replaces) {
        // The name now is the new file's; should the folder not sync, the
        // next write-back takes it, and the step cannot be undone anyway.
        sync(QFile::encodeName(QFileInfo(to).absolutePath()), O_DIRECTORY);
    }
    return {};
}

std::optional<qint64> bytes_free(const QString &folder)
{
    struct statvfs drive {
    };
    if (::statvfs(QFile::encodeName(folder).constData(), &drive) != 0)
        return std::nullopt;
    return qint64(drive.f_bavail) * qint64(drive.f_frsize);
}

} // namespace outputs
