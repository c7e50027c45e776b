// On Windows a file that is not a program image is started by the name it ends
// in: a batch file through cmd.exe, which reads "&" and "%" in the arguments as
// its own, whatever the name looks like ("convert.bat." is convert.bat). So the
// converter must be a Windows program by its own header.

#include "converter_program.h"

#include "native_path.h"

#include <windows.h>

#include <cstring>

namespace converter_program
{

namespace
{

// A shell link (.lnk) by what the file holds, whatever its name: its header's
// size and class id.
bool shortcut(const std::wstring &path)
{
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    unsigned char head[20] = {};
    DWORD read = 0;
    const bool got = ReadFile(file, head, sizeof head, &read, nullptr) && read == sizeof head;
    CloseHandle(file);
    static const unsigned char link_header[20] = {0x4c, 0x00, 0x00, 0x00, 0x01, 0x14, 0x02,
                                                  0x00, 0x00, 0x00, 0x00, 0x00, 0xc0, 0x00,
                                                  0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
    return got && std::memcmp(head, link_header, sizeof head) == 0;
}

} // namespace

Reason refusal(const QString &path)
{
    // What is not there fails to start, and says so then.
    const std::wstring native = native_path::wide(path);
    if (GetFileAttributesW(native.c_str()) == INVALID_FILE_ATTRIBUTES)
        return {};
    DWORD type = 0;
    if (GetBinaryTypeW(native.c_str(), &type) &&
        (type == SCS_64BIT_BINARY || type == SCS_32BIT_BINARY))
        return {};
    return Reason::of(shortcut(native) ? Reason::What::converter_shortcut
                                       : Reason::What::converter_not_windows_program);
}

} // namespace converter_program
