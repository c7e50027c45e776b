#pragma once

// The FLAC files directly inside a folder, in the order the window lists them.

#include <QString>
#include <QStringList>

namespace flac_folder
{

// The FLAC files directly inside `folder`, in the order the file system lists
// them, with native separators. `readable` tells whether the folder could be
// listed at all.
QStringList scan(const QString &folder, bool *readable);

} // namespace flac_folder
