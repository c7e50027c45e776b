#pragma once

// A file read while another program writes it: opened so that the writer may
// go on writing, and the file be renamed or removed, while it is open; asked
// its size as often as it grows.

#include "system_error.h"

#include <QString>
#include <QtGlobal>

#include <optional>

class FileBeside
{
public:
    FileBeside() = default;
    ~FileBeside() { close(); }
    FileBeside(const FileBeside &) = delete;
    FileBeside &operator=(const FileBeside &) = delete;

    // Opens `path`, a regular file only: none once it is open, otherwise the
    // system's error, or Common::not_regular.
    system_error::Error open(const QString &path);
    void close();
    // What the file holds now; nothing when it cannot be asked.
    std::optional<qint64> size() const;
    // Reads up to `count` bytes from `offset`: how many it read, fewer only
    // where the file ends; nothing when it cannot be read.
    std::optional<qint64> read_at(quint64 offset, char *into, qint64 count) const;

private:
    qintptr handle = -1;
};
