// Windows' older calls stop at 260 characters unless a path comes in the
// "\\?\" form, which they take as it is: absolute, with backslashes, and not
// normalized again. Qt does the same inside its own file classes.

#include "immortal.h"
#include "native_path.h"

#include <QDir>
#include <QFileInfo>

namespace native_path
{

namespace
{

// A folder's path must leave room for an 8.3 name after it (MAX_PATH - 12).
constexpr int longest_plain = 248;

// Whether Windows would read `name` as something else than a file of that
// name in the plain form of a path: a device whatever its extension, or a name
// whose trailing dots and spaces it would cut off.
bool misread(const QString &name)
{
    if (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        return name != QLatin1String(".") && name != QLatin1String("..");
    QString base = name.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    static const Immortal<QStringList> devices(
        QStringList{QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                    QStringLiteral("NUL"), QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")});
    if (devices.get().contains(base))
        return true;
    // COM1 to COM9 and LPT1 to LPT9, with the superscript digits too.
    if (base.size() == 4 &&
        (base.startsWith(QLatin1String("COM")) || base.startsWith(QLatin1String("LPT")))) {
        const QChar digit = base.at(3);
        return (digit >= QLatin1Char('1') && digit <= QLatin1Char('9')) || digit == QChar(0xb9) ||
               digit == QChar(0xb2) || digit == QChar(0xb3);
    }
    return false;
}

QString extended(const QString &full)
{
    if (full.startsWith(QLatin1String("\\\\")))
        return QLatin1String("\\\\?\\UNC\\") + full.mid(2);
    return QLatin1String("\\\\?\\") + full;
}

bool already_raw(const QString &native)
{
    return native.startsWith(QLatin1String("\\\\?\\")) ||
           native.startsWith(QLatin1String("\\\\.\\"));
}

QString full_path(const QString &path)
{
    return QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
}

bool any_misread(const QString &full)
{
    const QStringList names = full.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    // The first is the drive or the server: never a file's name.
    for (int i = 1; i < names.size(); ++i) {
        if (misread(names.at(i)))
            return true;
    }
    return false;
}

QString for_system(const QString &path)
{
    const QString native = QDir::toNativeSeparators(path);
    if (already_raw(native))
        return native;
    const QString full = full_path(path);
    if (full.size() < longest_plain && !any_misread(full))
        return full;
    return extended(full);
}

} // namespace

QString for_program(const QString &path)
{
    const QString native = QDir::toNativeSeparators(path);
    if (already_raw(native))
        return native;
    const QString full = full_path(path);
    return any_misread(full) ? extended(full) : native;
}

QString name_of(const QString &path)
{
    return path.mid(qMax(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\'))) +
                    1);
}

QChar name_problem(const QString &name)
{
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || QStringLiteral("<>:\"/\\|?*").contains(c))
            return c;
    }
    return {};
}

std::wstring wide(const QString &path)
{
    return for_system(path).toStdWString();
}

} // namespace native_path
