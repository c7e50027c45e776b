#pragma once

// Opening a FLAC source for its check without ever blocking on it, and only
// while it is a regular file: a FIFO or device put where the file was must not
// stop the batch.

#include <QString>

#include <cstdio>

namespace source_file
{

// Why a source could not be opened.
struct OpenFailure {
    bool gone = false;        // no file of that name (or a name the system cannot carry)
    bool not_regular = false; // a folder, device or pipe
    qint64 code = 0;          // otherwise the system's error, for system_error::describe()
};

// Opens `path` for reading; `size` is its size. nullptr, with `failure` set,
// when it cannot be opened or is no regular file.
std::FILE *open_regular(const QString &path, qint64 *size, OpenFailure *failure);

} // namespace source_file
