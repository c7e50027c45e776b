// One wording for each common system error, shared by both platforms.

#include "system_error_p.h"

namespace system_error
{

namespace detail
{

// Gives an empty string for Common::other, so a caller has to catch that value first, as
// describe() does, or the person reads no reason at all.
QString words(Common common)
{
    // Without a default branch, a compiler that checks switches over enums can point out a new
    // enumerator that has no wording yet.
    switch (common) {
    case Common::in_use:
        return QStringLiteral("it is in use by another program");
    case Common::access_denied:
        return QStringLiteral("access is denied");
    case Common::file_gone:
        return QStringLiteral("the file no longer exists");
    case Common::folder_gone:
        return QStringLiteral("the folder no longer exists");
    case Common::gone:
        return QStringLiteral("the file or its folder no longer exists");
    case Common::read_only_drive:
        return QStringLiteral("the drive is read-only");
    case Common::drive_full:
        return QStringLiteral("the drive is full");
    case Common::path_too_long:
        return QStringLiteral("the path is too long");
    case Common::invalid_name:
        return QStringLiteral("its name holds a character that Windows does not allow");
    case Common::other:
        break;
    }
    return {};
}

} // namespace detail

QString describe(qint64 code)
{
    // The platform's own words are asked for with the original code, because Common::other no
    // longer tells which error it was.
    const detail::Common common = detail::common_of(code);
    return common == detail::Common::other ? detail::system_words(code) : detail::words(common);
}

QString folder_gone()
{
    return detail::words(detail::Common::folder_gone);
}

QString drive_full()
{
    return detail::words(detail::Common::drive_full);
}

QString last()
{
    // Call this straight after the call that failed: another system call in between can replace
    // the thread's last error.
    return describe(detail::last_code());
}

// The whole text has to match, in any case: "no space left on device" becomes "the drive is full",
// while the same words with a path before them come back unchanged. A missing file and a missing
// folder read alike here, so both become Common::gone, whose wording covers either.
QString from_c_library_text(const QString &text)
{
    using detail::Common;
    // What both C libraries FFmpeg is built with (glibc, and msvcrt under
    // mingw-w64) say for these.
    static const struct {
        const char *text;
        Common common;
    } known[] = {
        {"No space left on device", Common::drive_full},
        {"Disk quota exceeded", Common::drive_full},
        {"Permission denied", Common::access_denied},
        {"Operation not permitted", Common::access_denied},
        {"No such file or directory", Common::gone},
        {"Read-only file system", Common::read_only_drive},
        {"Device or resource busy", Common::in_use},
        {"File name too long", Common::path_too_long},
        {"Filename too long", Common::path_too_long},
    };
    for (const auto &entry : known) {
        if (text.compare(QLatin1String(entry.text), Qt::CaseInsensitive) == 0)
            return detail::words(entry.common);
    }
    return text;
}

} // namespace system_error
