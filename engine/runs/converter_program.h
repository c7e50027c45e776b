#pragma once

// Whether a file is a program that the platform starts as itself: a converter
// that the system would hand to a command interpreter instead would let a file
// name change what runs.

#include "reasons.h"

#include <QString>

namespace converter_program
{

// Why `path` may not be started as the converter; none when it may, or when
// nothing stands there (which says so when it fails to start).
Reason refusal(const QString &path);

// The converter the program takes at start: ffmpeg.exe in the working folder,
// or where the platform keeps programs for a user to run by name.
QString default_path();

} // namespace converter_program
