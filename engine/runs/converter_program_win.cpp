// On Windows a file that is not a program image is started by the name it ends
// in: a batch file through cmd.exe, which reads "&" and "%" in the arguments as
// its own, whatever the name looks like ("convert.bat." is convert.bat). So the
// converter must be a Windows program by its own header.

#include "converter_program.h"

#include "native_path.h"
#include "system_error.h"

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
    const DWORD attributes = GetFileAttributesW(native.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return {};
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return Reason::of(Reason::What::converter_is_folder);
    DWORD type = 0;
    if (GetBinaryTypeW(native.c_str(), &type)) {
        if (type == SCS_64BIT_BINARY || type == SCS_32BIT_BINARY)
            return {};
    } else if (system_error::last().common == system_error::Common::in_use) {
        // Being written, or held by a virus scanner: what it is cannot be told
        // now, and its start waits for it and says so if it stays held.
        return {};
    }
    if (shortcut(native))
        return Reason::of(Reason::What::converter_shortcut);
    // The system starts a batch file by its name's ending, which it reads
    // without the dots and spaces a name may end in ("ffmpeg.bat ." is one).
    QString name = path;
    while (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        name.chop(1);
    if (name.endsWith(QLatin1String(".bat"), Qt::CaseInsensitive) ||
        name.endsWith(QLatin1String(".cmd"), Qt::CaseInsensitive))
        return Reason::of(Reason::What::converter_batch_file);
    return Reason::of(Reason::What::converter_not_windows_program);
}

QString default_path()
{
    // Windows starts a program found beside the user's folder; the program
    // takes only the one in its working folder, which the Start menu entry
    // makes the program's own.
    return QStringLiteral("ffmpeg.exe");
}

} // namespace converter_program
