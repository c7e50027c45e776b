// Unix: the folder read by hand, in the file system's own order, because Qt's
// listing silently drops names that the system's character encoding cannot
// carry. Such a FLAC file is kept under its mangled name, so that the batch
// reports it instead of leaving it out without a word.

#include "source_folder.h"
#include "source_folder_p.h"

#include <QFile>

#include <dirent.h>

namespace source_folder
{

std::optional<QStringList> scan(const QString &folder)
{
    QStringList files;
    const QDir dir(folder);
    DIR *handle = ::opendir(QFile::encodeName(folder).constData());
    if (!handle)
        return std::nullopt;
    while (const dirent *entry = ::readdir(handle)) {
        const QByteArray raw(entry->d_name);
        if (raw == "." || raw == "..")
            continue;
        const QString name = QFile::decodeName(raw);
        if (QFile::encodeName(name) == raw)
            detail::take(dir, name, entry->d_type == DT_REG, &files);
        else if (raw.toLower().endsWith(".flac"))
            files.append(QDir::toNativeSeparators(dir.filePath(name)));
    }
    ::closedir(handle);
    return files;
}

} // namespace source_folder
