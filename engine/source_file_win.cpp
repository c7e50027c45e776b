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

std::FILE *open_regular(const QString &path, qint64 *size, OpenFailure *failure)
{
    // A folder does not open this way, and a device or pipe is not a disk file.
    const HANDLE handle = CreateFileW(native_path::wide(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_ACCESS_DENIED && QFileInfo(path).isDir())
            failure->not_regular = true;
        failure->gone = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
        failure->code = code;
        return nullptr;
    }
    LARGE_INTEGER bytes{};
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &bytes)) {
        CloseHandle(handle);
        failure->not_regular = true;
        return nullptr;
    }
    *size = bytes.QuadPart;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        failure->code = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    std::FILE *file = _fdopen(fd, "rb");
    if (!file) {
        _close(fd);
        failure->code = ERROR_NOT_ENOUGH_MEMORY;
    }
    return file;
}

} // namespace source_file
