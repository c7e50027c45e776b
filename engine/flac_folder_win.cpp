// Windows: every name is carried by Qt's listing, which keeps the file
// system's own order with QDirIterator (QDir would sort).

#include "flac_folder.h"
#include "flac_folder_p.h"

#include <QDirIterator>
#include <QFileInfo>

namespace flac_folder
{

QStringList scan(const QString &folder, bool *readable)
{
    QStringList files;
    const QFileInfo info(folder);
    *readable = info.isDir() && info.isReadable();
    if (!*readable)
        return files;
    const QDir dir(folder);
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        detail::take(dir, it.fileName(), false, &files);
    }
    return files;
}

} // namespace flac_folder
