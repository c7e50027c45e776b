#pragma once

// Between the shared half of the kept dialog settings and its platform twins:
// where each platform keeps the user's QtProject settings.

namespace dialog_settings
{

namespace detail
{

// Whether the user's QtProject settings are there at all.
bool store_exists();
// Removes them where nothing is left in them.
void remove_store_if_empty();

} // namespace detail

} // namespace dialog_settings
