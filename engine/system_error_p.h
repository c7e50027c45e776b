#pragma once

// Between the shared half of system_error and its platform twins.

#include "system_error.h"

namespace system_error
{

namespace detail
{
// The errors every platform has, each with one wording.
enum class Common {
    other,
    in_use,
    access_denied,
    file_gone,
    folder_gone,
    gone,
    read_only_drive,
    drive_full,
    path_too_long,
    invalid_name
};
QString words(Common common);
// The platform's half: which common error `code` is, and its own words for the rest.
Common common_of(qint64 code);
QString system_words(qint64 code);
qint64 last_code();
} // namespace detail

} // namespace system_error
