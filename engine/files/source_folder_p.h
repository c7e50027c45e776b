#pragma once

// Between the shared half of the folder scan and its platform twins, which
// each define scan().

#include <QDir>
#include <QString>
#include <QStringList>

namespace source_folder
{

namespace detail
{

// Adds the entry `name` of `dir` to `files` when it is a FLAC file. `regular`
// is true when the listing already says the entry is a regular file; otherwise
// (a link, or a file system that does not say) the file is asked.
// Each platform's scan() hands every entry it lists to this.
void take(const QDir &dir, const QString &name, bool regular, QStringList *files);

} // namespace detail

} // namespace source_folder
