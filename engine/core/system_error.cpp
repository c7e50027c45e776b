// The system's errors as values, shared by both platforms.

#include "system_error_p.h"

namespace system_error
{

Error of(qint64 code)
{
    const Common common = detail::common_of(code);
    return {common, common == Common::other ? detail::system_words(code) : QString()};
}

Error last()
{
    return of(detail::last_code());
}

Error from_c_library_text(const QString &text)
{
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
        {"Is a directory", Common::is_folder},
    };
    for (const auto &entry : known) {
        if (text.compare(QLatin1String(entry.text), Qt::CaseInsensitive) == 0)
            return {entry.common, {}};
    }
    return {Common::other, text};
}

} // namespace system_error
