#pragma once

// The FLAC files directly inside a folder, in the order the window lists them.

#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

namespace source_folder
{

// The FLAC files directly inside `folder`, in the order the file system lists
// them, with native separators; no answer when the folder cannot be listed.
std::optional<QStringList> scan(const QString &folder);

// What the sub-folders of `folder` hold, for a folder the scan found no FLAC
// file in: an Artist/Album library chosen at its top. Looks a few levels deep
// and at a bounded number of entries, so that a huge tree answers at once.
struct Below {
    int files = 0;     // FLAC files in the sub-folders
    int folders = 0;   // sub-folders that hold them directly
    bool more = false; // the look stopped before the end: at least this many
    // Each sub-folder directly inside `folder` that holds FLAC files, itself
    // or below it, with how many, in the order they were found.
    QVector<QPair<QString, int>> by_subfolder;
};
Below flac_files_below(const QString &folder);

} // namespace source_folder
