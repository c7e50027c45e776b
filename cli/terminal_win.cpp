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

void write(Stream stream, const QString &text)
{
    const HANDLE to = handle(stream);
    if (to == nullptr || to == INVALID_HANDLE_VALUE)
        return;
    if (is_terminal(stream)) {
        const auto *chars = reinterpret_cast<const wchar_t *>(text.utf16());
        qsizetype done = 0;
        while (done < text.size()) {
            DWORD written = 0;
            if (!WriteConsoleW(to, chars + done, DWORD(text.size() - done), &written, nullptr) ||
                written == 0)
                return;
            done += written;
        }
        return;
    }
    const QByteArray bytes = text.toUtf8();
    qsizetype done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        if (!WriteFile(to, bytes.constData() + done, DWORD(bytes.size() - done), &written,
                       nullptr) ||
            written == 0)
            return;
        done += written;
    }
}

} // namespace terminal
