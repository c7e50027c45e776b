#pragma once

// Between the shared half of the output folder and its platform twins.

#include "system_error.h"

#include <QString>
#include <QtGlobal>

#include <optional>

namespace outputs
{

namespace detail
{

// The host part of temporary names: only characters every file system takes.
QString temp_host();
// What follows the pid in temporary names, to tell this process from an earlier
// one of that pid: nothing on Unix, where pids are long in coming round again;
// "." and its start time on Windows.
QString process_mark(qint64 pid);
// The pattern of temporary names: host, pid and the mark's number (perhaps
// empty) captured.
QString temp_name_pattern();
// Whether the process that wrote a temporary file named after `pid` (and its
// mark's number `start`) has ended. When it cannot tell, it is not.
bool process_gone(qint64 pid, quint64 start);
// A real folder, not a link to one, that belongs to this user.
bool is_own_folder(const QString &path);
// Makes the folder at `path`, hidden and for this user alone. The error where
// it cannot be made; none where it was, or something stands there already
// (which is_own_folder() then tells apart).
system_error::Error make_own_folder(const QString &path);
// Unix: how many times replace_file() has synced a new file to its drive before
// it replaced an earlier one, for the suite, which cannot see a sync.
quint64 replacements_synced();

} // namespace detail

} // namespace outputs
