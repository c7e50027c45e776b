#pragma once

// The folder that receives outputs: how unfinished files are named, reserved
// and swept up, how the folder compares names, and how a finished file takes
// its place. The hidden folder and its names are this room's alone; it asks
// the record of live runs which names a running converter still writes.

#include "reasons.h"

#include <QString>

namespace live_runs
{
class TrackedRun;
}

#include <optional>

namespace outputs
{

// Unfinished outputs are written into a hidden folder of the program's own
// inside the output folder, on the same file system, and renamed into place once
// complete. No output can ever be in there: outputs are the folder's own entries.
constexpr char temp_folder_name[] = ".tarnwick-partial";
QString temp_folder(const QString &folder);
// Makes the hidden folder if it is not there yet; why not when it cannot be
// made or what is there is not this user's own folder.
Reason make_temp_folder(const QString &folder);
// Creates a new empty unfinished file in the hidden folder, making the folder
// (again, if another batch has just removed it), and records it in `run`,
// which removes it unless kept. Its path, with native separators; or why it
// cannot be made, cancelled when the program is ending. The converter then
// writes into that file, and the folder stays while it does.
Made<QString> reserve_temp_file(const QString &folder, live_runs::TrackedRun &run);
// Removes the hidden folder once nothing is left in it.
void remove_temp_folder(const QString &folder);
// Whether `folder` is itself such a hidden folder, or a link to one: it takes
// no outputs.
bool is_temp_folder(const QString &folder);

// In the hidden folder an unfinished output is named "<host>-<pid>-XXXXXX.m4a",
// after the machine and the process that writes it; on Windows, which soon hands
// an ended process's pid to another, "<host>-<pid>.<start time>-XXXXXX.m4a".
// This is the part before the random letters, for `pid` on this machine.
QString temp_file_prefix(qint64 pid);
// A new name for a temporary file of this process's naming for `folder`.
QString temp_path(const QString &folder);
// Removes what a run of this program on this machine left in the hidden folder
// of `folder` when it was killed: files of the naming above whose process no
// longer runs. Returns how many were removed.
int remove_stale_temp_files(const QString &folder);

// Asks `folder` whether it takes names that differ only in letter case for one
// name; no answer when it cannot tell.
std::optional<bool> folds_case(const QString &folder);
// What the platform's file systems usually do, for a folder that cannot be asked.
bool platform_folds_case();
// Two outputs with one key are one file in the output folder.
QString output_key(const QString &path, bool folds_case);

// How many bytes this user may still write on the drive that holds `folder`;
// none when the system cannot tell.
std::optional<qint64> bytes_free(const QString &folder);

// Moves `from` over `to`, replacing an existing file in one step. Returns why it
// could not, or no error.
system_error::Error replace_file(const QString &from, const QString &to);

} // namespace outputs
