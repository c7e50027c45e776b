#pragma once

// Between the shared half of system_error and its platform twins.

#include "system_error.h"

namespace system_error
{

namespace detail
{
// The platform's half: which common error `code` is, and its own words for the rest.
Common common_of(qint64 code);
QString system_words(qint64 code);
qint64 last_code();
} // namespace detail

} // namespace system_error
