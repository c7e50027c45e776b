/*
 * Words the failed converter search where the search path counts too.
 */
#include "converter_places.h"

namespace converter_places
{

QString said()
{
    return QStringLiteral("no ffmpeg.exe in the working folder and no ffmpeg on the search path "
                          "(PATH)");
}

} // namespace converter_places
