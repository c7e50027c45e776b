#pragma once

// Opening a FLAC source for its check without ever blocking on it, and only
// while it is a regular file: a FIFO or device put where the file was must not
// stop the batch.

#include "system_error.h"

#include <QString>

#include <cstdio>

namespace source_file
{

// What tells one state of a file from another: the file itself on its drive,
// its size and when it was last written.
struct Identity {
    quint64 drive = 0, file = 0;
    qint64 size = -1; // -1: nothing could be asked of it
    qint64 written = 0;
    bool operator==(const Identity &other) const
    {
        return drive == other.drive && file == other.file && size == other.size &&
               written == other.written;
    }
    bool operator!=(const Identity &other) const { return !(*this == other); }
};

// The identity of an open file, and of what stands at `path` now.
Identity identity_of(std::FILE *file);
Identity identity_at(const QString &path);

// A source opened for reading, or why it could not be: `file` is then
// nullptr, and `error` is Common::gone where no file has that name (or one the
// system cannot carry), Common::not_regular where it is a folder, device or
// pipe, and otherwise the system's error.
struct Opened {
    std::FILE *file = nullptr;
    qint64 size = 0;
    system_error::Error error;
};
// Opens `path` for reading, unless it is no regular file.
Opened open_regular(const QString &path);

} // namespace source_file
