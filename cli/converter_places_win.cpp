/*
 * Words the failed converter search, naming the working folder alone.
 */
#include "converter_places.h"

namespace converter_places
{

QString said()
{
    return QStringLiteral("no ffmpeg.exe in the working folder");
}

} // namespace converter_places
