#pragma once

// Between the shared half of the folder scan and its platform twins.

#include <QDir>
#include <QString>
#include <QStringList>

namespace flac_folder
{

namespace detail
{

// Adds the entry `name` of `dir` to `files` when it is a FLAC file. `regular`
// is true when the listing already says the entry is a regular file; otherwise
// (a link, or a file system that does not say) the file is asked.
void take(const QDir &dir, const QString &name, bool regular, QStringList *files);
// The platform's listing of `folder`, each entry handed to take().
QStringList list(const QString &folder, bool *readable);

} // namespace detail

} // namespace flac_folder
