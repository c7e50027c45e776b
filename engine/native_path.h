#pragma once

// A path as the platform's own file calls take it.

#include <QString>

#include <string>

namespace native_path
{

// On Windows: absolute, with backslashes, and in the "\\?\" form once it is too
// long for the system's older limit of 260 characters, so that deep music
// libraries work whether or not the system's long-path setting is on. On Unix,
// the path itself.
QString of(const QString &path);
// The same, as the wide string that Windows' calls take.
std::wstring wide(const QString &path);

} // namespace native_path
