#pragma once

// Whether a file is a program that the platform starts as itself: a converter
// that the system would hand to a command interpreter instead would let a file
// name change what runs.

#include "reasons.h"

#include <QString>

namespace converter_program
{

// Why `path` may not be started as the converter; none when it may.
Reason refusal(const QString &path);

} // namespace converter_program
