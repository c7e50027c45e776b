// Windows: opened shared, as a plain open would be, so that the converter can
// read it too; a disk file only.

#include "source_file.h"

#include "native_path.h"

#include <QFileInfo>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace source_file
{

namespace
{

Identity identity(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info))
        return {};
    Identity made;
    made.drive = info.dwVolumeSerialNumber;
    made.file = (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    made.size = (qint64(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    made.written =
        (qint64(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
    return made;
}

} // namespace

Identity identity_of(std::FILE *file)
{
    return file ? identity(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)))) : Identity();
}

Identity identity_at(const QString &path)
{
    // Its attributes alone, shared every way: a file held by another program
    // is still asked.
    const HANDLE handle = CreateFileW(native_path::wide(path).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const Identity made = identity(handle);
    if (handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    return made;
}

Opened open_regular(const QString &path)
{
    Opened opened;
    using system_error::Common;
    // A folder does not open this way, and a device or pipe is not a disk file.
    const HANDLE handle = CreateFileW(native_path::wide(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_ACCESS_DENIED && QFileInfo(path).isDir())
            opened.error = {Common::not_regular, {}};
        else if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            opened.error = {Common::gone, {}}; // the file, or a folder on its way
        else
            opened.error = system_error::of(code);
        return opened;
    }
    LARGE_INTEGER bytes{};
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &bytes)) {
        CloseHandle(handle);
        opened.error = {Common::not_regular, {}};
        return opened;
    }
    opened.size = bytes.QuadPart;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        opened.error = system_error::of(ERROR_NOT_ENOUGH_MEMORY);
        return opened;
    }
    opened.file = _fdopen(fd, "rb");
    if (!opened.file) {
        _close(fd);
        opened.error = system_error::of(ERROR_NOT_ENOUGH_MEMORY);
    }
    return opened;
}

} // namespace source_file
