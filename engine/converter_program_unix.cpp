// On Unix the system starts a file by what it is, and never through a shell
// that reads the arguments: any file that can be executed may be the converter.

#include "converter_program.h"

namespace converter_program
{

bool startable(const QString &, QString *)
{
    return true;
}

} // namespace converter_program
