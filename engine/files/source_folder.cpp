// Which entries of the FLAC folder are converted: regular files with the
// ".flac" ending in any letter case.

#include "source_folder.h"
#include "source_folder_p.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
#include <QSet>

namespace source_folder
{

namespace detail
{

// Picks out FLAC files in two independent ways. take() judges one listed entry, testing the ending
// first so that the disk is asked only about a matching name not known to be regular.
// flac_files_below() walks the sub-folders once, tallying files, their distinct folders and each
// top sub-folder's share.
void take(const QDir &dir, const QString &name, bool regular, QStringList *files)
{
    if (!name.endsWith(QLatin1String(".flac"), Qt::CaseInsensitive))
        return;
    const QString path = QDir::toNativeSeparators(dir.filePath(name));
    if (regular || QFileInfo(path).isFile())
        files->append(path);
}

} // namespace detail

Below flac_files_below(const QString &folder)
{
    // Deep enough for Artist/Album/Disc, small enough to stay instant.
    constexpr int deepest = 4;
    constexpr int most_entries = 50000;
    Below below;
    const QString root = QDir(folder).absolutePath();
    const int root_depth = root.count(QLatin1Char('/'));
    QSet<QString> holding;
    QHash<QString, int> position;
    // Without FollowSymlinks, linked folders are not entered, so a link cycle cannot trap the
    // walk.
    QDirIterator it(root, {QStringLiteral("*")},
                    QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    int seen = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        // Counts folders, other files and entries too deep as well, since each costs time.
        if (++seen > most_entries) {
            below.more = true;
            break;
        }
        const QFileInfo info = it.fileInfo();
        const int depth = path.count(QLatin1Char('/')) - root_depth;
        // For root /m, /m/x.flac has depth 1 and is skipped; /m/A/B/x.flac has depth 3 and counts.
        if (depth < 2 || depth > deepest + 1 || !info.isFile() ||
            !info.fileName().endsWith(QLatin1String(".flac"), Qt::CaseInsensitive))
            continue;
        ++below.files;
        holding.insert(info.absolutePath());
        const QString top = path.mid(root.size() + 1).section(QLatin1Char('/'), 0, 0);
        const auto known = position.constFind(top);
        if (known == position.constEnd()) {
            // The index stays valid because by_subfolder only grows.
            position.insert(top, below.by_subfolder.size());
            below.by_subfolder.append({top, 1});
        } else {
            ++below.by_subfolder[known.value()].second;
        }
    }
    below.folders = holding.size();
    return below;
}

} // namespace source_folder
