// Unix: the streams are file descriptors 1 and 2, which take UTF-8.

#include "terminal.h"

#include <cerrno>
#include <cstring>

#include <csignal>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace terminal
{

namespace
{

int descriptor(Stream stream)
{
    return stream == Stream::out ? STDOUT_FILENO : STDERR_FILENO;
}

} // namespace

bool is_terminal(Stream stream)
{
    return ::isatty(descriptor(stream)) == 1;
}

int columns(Stream stream)
{
    struct winsize size {
    };
    // Fails where the stream is a pipe or a file, which has no window size.
    if (::ioctl(descriptor(stream), TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

// One call may take only part of the bytes: if 4 of 10 are taken, the next starts at byte 4 with 6
// left.
QString write(Stream stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written =
            ::write(descriptor(stream), bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        // Seen only where SIGPIPE does not end the program first.
        if (written < 0 && errno == EPIPE)
            return {};
        if (written < 0)
            return QString::fromLocal8Bit(std::strerror(errno));
        // Zero bytes taken sets no errno, so EIO stands in for it; going on could loop forever.
        if (written == 0)
            return QString::fromLocal8Bit(std::strerror(EIO));
        done += written;
    }
    return {};
}

void hold_closed_streams()
{
    // In rising order, because open() takes the lowest free number: with 0 open and 1 closed, it
    // returns 1 itself.
    for (const int number : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(number, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // Read-only: a write to it fails with EBADF, as to the closed one.
        const int held = ::open("/dev/null", O_RDONLY);
        // When open() already gave the wanted number, closing `held` would undo the work.
        if (held >= 0 && held != number) {
            ::dup2(held, number);
            ::close(held);
        }
    }
}

void end_at_once_by_signals()
{
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action {
        };
        // This first call only reads the present handling, so an ignored signal is left untouched.
        if (::sigaction(signal_number, nullptr, &action) != 0 || action.sa_handler == SIG_IGN)
            continue;
        // Clears the flags and mask that the query filled in.
        action = {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal_number, &action, nullptr);
    }
}

} // namespace terminal
