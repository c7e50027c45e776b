#pragma once

// Between the shared record of runs and its platform twins: how each platform
// holds a converter so that nothing it starts outlives the program.

#include <QString>
#include <QtGlobal>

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
// Takes the converter `pid` that has just been started into `hold`. False, with
// `error` set, when it could not be contained; it has then been killed.
bool contain(Hold *hold, qint64 pid, QString *error);
// Lets a contained converter run; false, with `error` set, when it cannot.
bool let_run(const Hold &hold, QString *error);
// Kills the converter with every process it started.
void kill(Hold *hold);
// The converter has exited and been waited for: whatever it left running goes.
void reap(Hold *hold);
// The run's entry is forgotten: what the hold still owns is let go.
void drop(Hold *hold);

// A handle on a run's unfinished file that follows it wherever it goes: the
// output folder may be renamed under a running batch. It never keeps another
// program from writing, replacing or removing the file.
qintptr anchor(const QString &path);
// Where the anchored file now is; empty once it is gone (removed, perhaps with
// its folder). `unknown` is set when the system cannot tell.
QString whereabouts(qintptr anchor, bool *unknown);
void release(qintptr anchor);

} // namespace detail

} // namespace live_runs
