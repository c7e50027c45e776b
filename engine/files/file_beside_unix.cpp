// Reading beside the writer on Unix: a plain descriptor, which neither a
// writer nor a rename notices.

#include "file_beside.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

system_error::Error FileBeside::open(const QString &path)
{
    close();
    const QByteArray name = QFile::encodeName(path);
    int fd = -1;
    do
        fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return system_error::last();
    struct stat info {
    };
    // Never anything but a regular file: a FIFO put at that name would block.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return {system_error::Common::not_regular, {}};
    }
    handle = fd;
    return {};
}

void FileBeside::close()
{
    if (handle >= 0)
        ::close(int(handle));
    handle = -1;
}

std::optional<qint64> FileBeside::size() const
{
    struct stat info {
    };
    if (handle < 0 || ::fstat(int(handle), &info) != 0)
        return std::nullopt;
    return qint64(info.st_size);
}

std::optional<qint64> FileBeside::read_at(quint64 offset, char *into, qint64 count) const
{
    if (handle < 0)
        return std::nullopt;
    qint64 got = 0;
    while (got < count) {
        const ssize_t n =
            ::pread(int(handle), into + got, size_t(count - got), off_t(offset + quint64(got)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        got += n;
    }
    return got;
}
