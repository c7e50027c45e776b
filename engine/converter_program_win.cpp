// On Windows a file that is not a program image is started by the name it ends
// in: a batch file through cmd.exe, which reads "&" and "%" in the arguments as
// its own, whatever the name looks like ("convert.bat." is convert.bat). So the
// converter must be a Windows program by its own header.

#include "converter_program.h"

#include "native_path.h"

#include <windows.h>

namespace converter_program
{

bool startable(const QString &path, QString *why)
{
    // What is not there fails to start, and says so then.
    const std::wstring native = native_path::wide(path);
    if (GetFileAttributesW(native.c_str()) == INVALID_FILE_ATTRIBUTES)
        return true;
    DWORD type = 0;
    if (GetBinaryTypeW(native.c_str(), &type) &&
        (type == SCS_64BIT_BINARY || type == SCS_32BIT_BINARY))
        return true;
    if (why)
        *why = QStringLiteral("the converter is not a Windows program (a batch file or script "
                              "would run through cmd.exe); choose the converter program itself");
    return false;
}

} // namespace converter_program
