#pragma once

// A path as the platform's own file calls take it.

#include <QString>

#include <string>

namespace native_path
{

// The path as a program started with it should get it: on Windows in the
// "\\?\" form only where a name in it would otherwise be read as a device or
// cut short, since a program makes long paths its own way; on Unix, as it is.
QString for_program(const QString &path);
// The last name in `path`, whatever it holds: on Windows a name such as
// "a:b.flac" from another system's share is not taken for a drive.
QString name_of(const QString &path);
// The character for which no file in a folder of this system can take `name`,
// or a null one: on Windows one that Windows allows in no name (such as ":",
// which would name a stream of another file, or "?").
QChar name_problem(const QString &name);
// The path as the wide string that Windows' own file calls take: absolute,
// with backslashes, and in the "\\?\" form once it is too long for the
// system's older limit of 260 characters, so that deep music libraries work
// whether or not the system's long-path setting is on, or once a name in it
// would otherwise be read as something else: a device (CON.flac, nul.flac,
// COM1.flac), or a name ending in a dot or a space, as files from other
// systems' shares may be named.
std::wstring wide(const QString &path);

} // namespace native_path
