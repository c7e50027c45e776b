// Windows: a console takes UTF-16 through WriteConsoleW, whatever its code
// page; a pipe or a file takes UTF-8, as the manifest's code page says.

#include "terminal.h"

#include <windows.h>

namespace terminal
{

namespace
{

HANDLE handle(Stream stream)
{
    return GetStdHandle(stream == Stream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

// Why the last write failed; none when its reader has gone.
QString failure()
{
    const DWORD error = GetLastError();
    if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA)
        return {};
    wchar_t *words = nullptr;
    const DWORD size = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t *>(&words), 0, nullptr);
    QString said = size > 0 ? QString::fromWCharArray(words, int(size)).trimmed()
                            : QStringLiteral("system error %1").arg(error);
    LocalFree(words);
    return said;
}

} // namespace

bool is_terminal(Stream stream)
{
    DWORD mode = 0;
    return GetConsoleMode(handle(stream), &mode) != 0;
}

int columns(Stream stream)
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(handle(stream), &info))
        return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

QString write(Stream stream, const QString &text)
{
    const HANDLE to = handle(stream);
    if (to == nullptr || to == INVALID_HANDLE_VALUE)
        return {}; // started without a console or a pipe: nothing can reach one
    if (is_terminal(stream)) {
        const auto *chars = reinterpret_cast<const wchar_t *>(text.utf16());
        qsizetype done = 0;
        while (done < text.size()) {
            DWORD written = 0;
            if (!WriteConsoleW(to, chars + done, DWORD(text.size() - done), &written, nullptr) ||
                written == 0)
                return failure();
            done += written;
        }
        return {};
    }
    const QByteArray bytes = text.toUtf8();
    qsizetype done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        if (!WriteFile(to, bytes.constData() + done, DWORD(bytes.size() - done), &written,
                       nullptr) ||
            written == 0)
            return failure();
        done += written;
    }
    return {};
}

void hold_closed_streams()
{
    // A Windows program's standard handles are not numbers that the next file
    // opened takes.
}

void end_at_once_by_signals()
{
    // No file on Windows waits for its reader as a named pipe does; the
    // console's handler stays.
}

} // namespace terminal
