// Unix takes any path as it is; its limits are the file system's.

#include "native_path.h"

namespace native_path
{

QString of(const QString &path)
{
    return path;
}

std::wstring wide(const QString &path)
{
    return path.toStdWString();
}

} // namespace native_path
