// Unix: each converter leads a process group of its own from its start
// (converter_process), so that killing the group also kills whatever it
// started, and on Linux it dies with the thread that started it.

#include "live_runs.h"
#include "live_runs_p.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace live_runs
{

namespace detail
{

void contain_program() {}

Contained contain(qint64 pid)
{
    // Already in its group from its first moment.
    Contained contained;
    contained.hold.pid = pid;
    return contained;
}

system_error::Error let_run(const Hold &)
{
    return {};
}

void kill(Hold *hold)
{
    if (hold->pid > 0) {
        ::kill(-static_cast<pid_t>(hold->pid), SIGKILL);
        ::kill(static_cast<pid_t>(hold->pid), SIGKILL);
    }
}

// The converter has been waited for, and its group killed as its end was seen
// (converter_process), while its number was still its own: by now the number
// may be another's.
void reap(Hold *hold)
{
    hold->pid = 0;
}

void drop(Hold *) {}

qintptr hold_folder(const QString &folder)
{
    return ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

void release_folder(qintptr folder)
{
    if (folder >= 0)
        ::close(static_cast<int>(folder));
}

Anchored anchor(qintptr folder, const QString &path)
{
    const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW;
    // By the folder held, which is where the file was made whatever the folder
    // is called now; by its path where another batch made the folder anew.
    int held = ENOENT;
    if (folder >= 0) {
        const int fd = ::openat(static_cast<int>(folder),
                                QFile::encodeName(QFileInfo(path).fileName()), flags);
        if (fd >= 0)
            return {fd, {}};
        held = errno;
    }
    const int fd = ::open(QFile::encodeName(path).constData(), flags);
    if (fd >= 0)
        return {fd, {}};
    // Gone only where the folder held answers without it too: a drive pulled
    // out answers nothing, and its folder's name then shows the empty one it
    // was mounted on. ENOENT alone is Common::gone.
    const int error = errno;
    return {-1, system_error::of(error == ENOENT ? held : error)};
}

std::optional<QString> whereabouts(qintptr anchor)
{
    struct stat st {
    };
    if (anchor < 0 || ::fstat(static_cast<int>(anchor), &st) != 0)
        return std::nullopt;
    if (st.st_nlink == 0)
        return QString();
#ifdef Q_OS_LINUX
    // The kernel knows each open file's path as it stands now, from the root
    // of its drive: a drive unmounted under it is no longer below ours, and
    // the path names another file or none.
    const QString now = QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(anchor));
    struct stat there {
    };
    if (now.startsWith(QLatin1Char('/')) &&
        ::lstat(QFile::encodeName(now).constData(), &there) == 0 && there.st_dev == st.st_dev &&
        there.st_ino == st.st_ino)
        return now;
#endif
    return std::nullopt;
}

void release(qintptr anchor)
{
    if (anchor >= 0)
        ::close(static_cast<int>(anchor));
}

} // namespace detail

} // namespace live_runs
