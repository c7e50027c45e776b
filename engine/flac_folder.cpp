// Which entries of the FLAC folder are converted: regular files with the
// ".flac" ending in any letter case.

#include "flac_folder_p.h"

#include <QFileInfo>

namespace flac_folder
{

namespace detail
{

void take(const QDir &dir, const QString &name, bool regular, QStringList *files)
{
    if (!name.endsWith(QLatin1String(".flac"), Qt::CaseInsensitive))
        return;
    const QString path = QDir::toNativeSeparators(dir.filePath(name));
    // A listing that already settled the matter skips the query. Otherwise isFile() follows a link
    // to its target, so a folder named "x.flac" is left out.
    if (regular || QFileInfo(path).isFile())
        files->append(path);
}

} // namespace detail

} // namespace flac_folder
