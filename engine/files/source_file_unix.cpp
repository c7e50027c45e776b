// Unix: opened without blocking, then asked what it is through the open file.

#include "source_file.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace source_file
{

namespace
{

Identity identity(const struct stat &st)
{
    Identity made;
    made.drive = quint64(st.st_dev);
    made.file = quint64(st.st_ino);
    made.size = st.st_size;
    made.written = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return made;
}

} // namespace

Identity identity_of(std::FILE *file)
{
    struct stat st {
    };
    return file && ::fstat(::fileno(file), &st) == 0 ? identity(st) : Identity();
}

Identity identity_at(const QString &path)
{
    struct stat st {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? identity(st) : Identity();
}

Opened open_regular(const QString &path)
{
    Opened opened;
    // Without O_NONBLOCK, opening a FIFO waits for a writer that never comes.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // ENOENT is Common::gone.
        opened.error = system_error::last();
        return opened;
    }
    struct stat st {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        opened.error = {system_error::Common::not_regular, {}};
        return opened;
    }
    opened.size = st.st_size;
    ::fcntl(fd, F_SETFL, 0); // blocking reads again
    opened.file = ::fdopen(fd, "rb");
    if (!opened.file) {
        opened.error = system_error::last();
        ::close(fd);
    }
    return opened;
}

} // namespace source_file
