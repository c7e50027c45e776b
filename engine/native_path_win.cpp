// Windows' older calls stop at 260 characters unless a path comes in the
// "\\?\" form, which they take as it is: absolute, with backslashes, and not
// normalized again. Qt does the same inside its own file classes.

#include "native_path.h"

#include <QDir>
#include <QFileInfo>

namespace native_path
{

namespace
{

// A folder's path must leave room for an 8.3 name after it (MAX_PATH - 12).
constexpr int longest_plain = 248;

} // namespace

QString of(const QString &path)
{
    const QString native = QDir::toNativeSeparators(path);
    if (native.startsWith(QLatin1String("\\\\?\\")) || native.startsWith(QLatin1String("\\\\.\\")))
        return native;
    const QString full =
        QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    if (full.size() < longest_plain)
        return full;
    if (full.startsWith(QLatin1String("\\\\")))
        return QLatin1String("\\\\?\\UNC\\") + full.mid(2);
    return QLatin1String("\\\\?\\") + full;
}

std::wstring wide(const QString &path)
{
    return of(path).toStdWString();
}

} // namespace native_path
