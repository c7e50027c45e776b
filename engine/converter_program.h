#pragma once

// Whether a file is a program that the platform starts as itself: a converter
// that the system would hand to a command interpreter instead would let a file
// name change what runs.

#include <QString>

namespace converter_program
{

// True when `path` may be started as the converter; otherwise false, with the
// reason in `why` when given.
bool startable(const QString &path, QString *why = nullptr);

} // namespace converter_program
