// Which errno values are the common errors, and strerror's words for the rest.

#include "system_error_p.h"

#include <cerrno>
#include <cstring>

namespace system_error::detail
{

// Sorts an errno value into a common kind; `of` asks `system_words` for text only where this gives
// `other`.
Common common_of(qint64 code)
{
    switch (code) {
    case EBUSY:
    case ETXTBSY:
        return Common::in_use;
    case EACCES:
    case EPERM:
        return Common::access_denied;
    case ENOENT:
        // ENOENT is the same for a missing file and a missing folder on its path, so neither
        // `file_gone` nor `folder_gone` can be told.
        return Common::gone;
    case EROFS:
        return Common::read_only_drive;
    case ENOSPC:
    case EDQUOT:
        return Common::drive_full;
    case ENAMETOOLONG:
        return Common::path_too_long;
    case EISDIR:
        return Common::is_folder;
    default:
        return Common::other;
    }
}

QString system_words(qint64 code)
{
    // strerror may reuse its buffer on a later call, so the text is copied into a QString at once.
    return QString::fromLocal8Bit(std::strerror(static_cast<int>(code)));
}

qint64 last_code()
{
    // Any later library call may overwrite errno, so read it straight after the call that failed.
    return errno;
}

} // namespace system_error::detail
