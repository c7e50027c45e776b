#pragma once

// The folder that receives outputs: how unfinished files are named and swept up,
// how the folder compares names, and how a finished file takes its place.

#include <QFileDevice>
#include <QString>

#include <optional>

namespace outputs
{

// Unfinished outputs are named ".tarnwick-<host>-<pid>-XXXXXX.m4a", after the
// machine and the process that writes them. This is the part before the random
// letters, for `pid` on this machine.
QString temp_file_prefix(qint64 pid);
// A temporary file of this process's naming in `folder`, for QTemporaryFile.
QString temp_template(const QString &folder);
// Removes from `folder` the unfinished outputs that a run of this program on
// this machine left when it was killed: files of the naming above whose
// process no longer runs. Returns how many were removed.
int remove_stale_temp_files(const QString &folder);

// Asks `folder` whether it takes names that differ only in letter case for one
// name; no answer when it cannot tell.
std::optional<bool> folds_case(const QString &folder);
// What the platform's file systems usually do, for a folder that cannot be asked.
bool platform_folds_case();
// Two outputs with one key are one file in the output folder.
QString output_key(const QString &path, bool folds_case);

// The temporary file is created owner-only; the finished output gets the
// permissions a freshly created file would have.
QFileDevice::Permissions new_file_permissions();
// Moves `from` over `to`, replacing an existing file in one step. Returns why it
// could not, or an empty string.
QString replace_file(const QString &from, const QString &to);

} // namespace outputs
