#pragma once

// Between the shared record of runs and its platform twins: how each platform
// holds a converter so that nothing it starts outlives the program.

#include "system_error.h"

#include <QString>
#include <QtGlobal>

#include <optional>

namespace live_runs
{

namespace detail
{

// What the record holds of one started converter.
struct Hold {
    qint64 pid = 0;
    void *job = nullptr; // Windows: the converter's job object
};

// Once, before the first converter is started.
void contain_program();
// A converter that has just been started, taken hold of: its hold, and the
// error where it could not be contained; it has then been killed.
struct Contained {
    Hold hold;
    system_error::Error error;
};
Contained contain(qint64 pid);
// Lets a contained converter run; the error where it cannot.
system_error::Error let_run(const Hold &hold);
// Kills the converter with every process it started.
void kill(Hold *hold);
// The converter has exited and been waited for: whatever it left running goes.
void reap(Hold *hold);
// The run's entry is forgotten: what the hold still owns is let go.
void drop(Hold *hold);

// A hold on the folder in which a run's unfinished file is about to be made,
// for as long as it takes to make and anchor it: the output folder may be
// renamed or removed in between. On Unix the hold follows the folder wherever
// it goes; on Windows the folder cannot go while it is held. -1 when there is
// none to hold.
qintptr hold_folder(const QString &folder);
void release_folder(qintptr folder);
// A handle on a run's unfinished file, just made in the `folder` held, that
// follows it wherever it goes: the output folder may be renamed under a
// running batch. It never keeps another program from writing, replacing or
// removing the file.
struct Anchored {
    qintptr handle = -1; // -1 when the file cannot be found
    // Why there is no handle: Common::gone only where the file is known to be
    // gone (removed, perhaps with its folder), the folder held answering
    // without it, not only its path, which shows nothing of a drive that went
    // away.
    system_error::Error error;
};
Anchored anchor(qintptr folder, const QString &path);
// Where the anchored file now is; empty once it is gone (removed, perhaps with
// its folder). No answer when the system cannot tell.
std::optional<QString> whereabouts(qintptr anchor);
void release(qintptr anchor);

} // namespace detail

} // namespace live_runs
