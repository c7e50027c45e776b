// Unix takes any path as it is; its limits are the file system's.

#include "native_path.h"

namespace native_path
{

QString for_program(const QString &path)
{
    return path;
}

QString name_of(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QChar name_problem(const QString &)
{
    return {};
}

std::wstring wide(const QString &path)
{
    return path.toStdWString();
}

} // namespace native_path
