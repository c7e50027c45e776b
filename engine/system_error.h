#pragma once

// The system's errors in words for a person: the common ones in one wording of
// the program's own on every platform, the rest as the system words them.

#include <QString>

namespace system_error
{

// `code` is an errno value on Unix and a GetLastError() value on Windows.
QString describe(qint64 code);
// The calling thread's last error, as describe() words it.
QString last();

// "the folder no longer exists", in the wording of the rest.
QString folder_gone();
// "the drive is full": what describe() and from_c_library_text() say for every
// error that means there is no room left.
QString drive_full();

// Words for the errors of file system calls that FFmpeg prints after a path,
// as its C library words them ("No space left on device"): the same wording as
// describe() where the error is a common one, otherwise `text` itself.
QString from_c_library_text(const QString &text);

} // namespace system_error
