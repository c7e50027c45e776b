// Which Windows error codes are the common errors, and the system's own message
// table for the rest.

#include "system_error_p.h"

#include <windows.h>

namespace system_error::detail
{

Common common_of(qint64 code)
{
    switch (code) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
        return Common::in_use;
    case ERROR_ACCESS_DENIED:
        return Common::access_denied;
    case ERROR_FILE_NOT_FOUND:
        return Common::file_gone;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY:
        return Common::folder_gone;
    case ERROR_WRITE_PROTECT:
        return Common::read_only_drive;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return Common::drive_full;
    case ERROR_FILENAME_EXCED_RANGE:
        return Common::path_too_long;
    case ERROR_INVALID_NAME:
        return Common::invalid_name;
    default:
        return Common::other;
    }
}

QString system_words(qint64 code)
{
    wchar_t *text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    QString words;
    if (length > 0 && text)
        words = QString::fromWCharArray(text, static_cast<int>(length)).trimmed();
    LocalFree(text);
    // The table's sentences end in a full stop; ours sit inside a sentence.
    if (words.endsWith(QLatin1Char('.')))
        words.chop(1);
    if (words.isEmpty())
        words = QStringLiteral("Windows error %1").arg(code);
    return words;
}

qint64 last_code()
{
    return static_cast<qint64>(GetLastError());
}

} // namespace system_error::detail
