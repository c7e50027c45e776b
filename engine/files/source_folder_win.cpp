// Windows: the folder listed by the system's own call, in its order, and each
// entry judged by what the listing says of it. A name that Windows reads as a
// device or cuts short in a plain path (CON.flac, nul.flac, "name .flac", as
// other systems' shares carry them) is still that file: nothing is asked of it
// through a plain path, so that no FLAC file of the folder is left out.

#include "source_folder.h"
#include "source_folder_p.h"

#include "native_path.h"

#include <QFileInfo>

#include <windows.h>

namespace source_folder
{

namespace
{

// Whether a link's target, followed, is a regular file.
bool link_to_file(const QString &path)
{
    const HANDLE handle = CreateFileW(native_path::wide(path).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool file = GetFileInformationByHandle(handle, &info) &&
                      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                      GetFileType(handle) == FILE_TYPE_DISK;
    CloseHandle(handle);
    return file;
}

} // namespace

std::optional<QStringList> scan(const QString &folder)
{
    QStringList files;
    const QDir dir(folder);
    const std::wstring pattern = native_path::wide(folder + QLatin1String("/*"));
    WIN32_FIND_DATAW entry{};
    const HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry,
                                         FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND)
            return files;
        return std::nullopt;
    }
    do {
        const QString name = QString::fromWCharArray(entry.cFileName);
        if (name == QLatin1String(".") || name == QLatin1String("..") ||
            !name.endsWith(QLatin1String(".flac"), Qt::CaseInsensitive))
            continue;
        const DWORD attributes = entry.dwFileAttributes;
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            if (link_to_file(dir.filePath(name)))
                detail::take(dir, name, true, &files);
        } else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            detail::take(dir, name, true, &files);
        }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return files;
}

} // namespace source_folder
