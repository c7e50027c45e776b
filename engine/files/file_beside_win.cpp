// Reading beside the writer on Windows: every sharing flag, so that the
// converter, which opens its output to be read and written by others, may
// write on, and the finished file take its name or be removed.

#include "file_beside.h"

#include "native_path.h"

#include <windows.h>

system_error::Error FileBeside::open(const QString &path)
{
    close();
    const HANDLE file = CreateFileW(native_path::wide(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return system_error::last();
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return {system_error::Common::not_regular, {}};
    }
    handle = reinterpret_cast<qintptr>(file);
    return {};
}

void FileBeside::close()
{
    if (handle != -1)
        CloseHandle(reinterpret_cast<HANDLE>(handle));
    handle = -1;
}

std::optional<qint64> FileBeside::size() const
{
    LARGE_INTEGER size{};
    if (handle == -1 || !GetFileSizeEx(reinterpret_cast<HANDLE>(handle), &size))
        return std::nullopt;
    return qint64(size.QuadPart);
}

std::optional<qint64> FileBeside::read_at(quint64 offset, char *into, qint64 count) const
{
    if (handle == -1)
        return std::nullopt;
    qint64 got = 0;
    while (got < count) {
        OVERLAPPED at{};
        const quint64 from = offset + quint64(got);
        at.Offset = DWORD(from & 0xffffffffu);
        at.OffsetHigh = DWORD(from >> 32);
        DWORD n = 0;
        const DWORD ask = DWORD(qMin<qint64>(count - got, 1 << 30));
        if (!ReadFile(reinterpret_cast<HANDLE>(handle), into + got, ask, &n, &at)) {
            if (GetLastError() == ERROR_HANDLE_EOF)
                break;
            return std::nullopt;
        }
        if (n == 0)
            break;
        got += n;
    }
    return got;
}
