#pragma once

// The system's errors as values: the errors every platform has, each a kind of
// its own, and the rest as the system words them. reasons.cpp puts the common
// ones into the program's words.

#include <QString>

namespace system_error
{

enum class Common {
    other, // none of these: `Error::words` says what
    in_use,
    access_denied,
    file_gone,
    folder_gone,
    gone,
    read_only_drive,
    read_only_file,
    drive_full,
    path_too_long,
    invalid_name,
    is_folder,  // a folder stands where the file was to go
    not_regular // a folder, device or pipe stands where a file was to be read
};

struct Error {
    Common common = Common::other;
    QString words; // the system's own, for an error of no common kind

    bool failed() const { return common != Common::other || !words.isEmpty(); }
    bool operator==(const Error &other) const
    {
        return common == other.common && words == other.words;
    }
    bool operator!=(const Error &other) const { return !(*this == other); }
};

// `code` is an errno value on Unix and a GetLastError() value on Windows.
Error of(qint64 code);
// The calling thread's last error.
Error last();

// The error of a file system call that FFmpeg prints after a path, as its C
// library words it ("No space left on device"): a common one where the words
// are those of one, otherwise `text` itself.
Error from_c_library_text(const QString &text);

} // namespace system_error
