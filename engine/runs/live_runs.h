#pragma once

// The process-wide record of every running converter and its unfinished output,
// so that whatever ends the program can still stop them and remove the files;
// and the containment that lets it: how a converter's process, prepared as it
// starts (converter_process), is taken hold of once it has.

#include "reasons.h"

#include <QString>

#include <functional>

namespace live_runs
{

// Kills every recorded converter with the processes it started and removes
// their unfinished outputs; nothing is started afterwards. Registered to run
// at exit, and called by the handler of termination signals.
void end_all();

// Whether a running converter of this process is writing a file of that name.
bool temp_name_in_use(const QString &name);

// How many bytes the removal of unfinished outputs has freed, in all, since
// the program started: a drive's free room asked after the fact includes what
// other runs gave back meanwhile.
qint64 bytes_released();

// One converter run's entry in the record, for as long as the object lives. Its
// temporary file is removed with it, unless it was kept.
class TrackedRun
{
public:
    TrackedRun() = default;
    TrackedRun(const TrackedRun &) = delete;
    TrackedRun &operator=(const TrackedRun &) = delete;
    ~TrackedRun();

    // Records `temp_path`, the file that the run is about to write:
    // `make_folder` makes the folder it goes in, and `make_file` the file, in
    // one step as far as end_all() is concerned, so that nothing is made once
    // the program is ending. Why not where either could not be made (what it
    // said), or cancelled where the program is ending.
    Reason track(const QString &temp_path, const std::function<Reason()> &make_folder,
                 const std::function<Reason()> &make_file);
    // The temporary file has taken its final name: nothing to remove.
    void keep() { kept = true; }
    // Removes the temporary file, wherever it now is (the output folder may
    // have been renamed meanwhile). Returns where it lies when it could not be
    // removed, otherwise an empty string.
    QString discard();
    // Records the started converter, takes hold of it (on Windows: into a job
    // object of its own) and lets it run. Cancelled where the program is
    // ending, or why the converter could not be contained; it has then been
    // killed.
    Reason started(qint64 pid);
    // Kills the converter with every process it started: its process group on
    // Unix, its job object on Windows.
    void kill();
    // The converter has exited and been waited for: whatever it left running
    // (a wrapper script's background job) is killed, and the entry forgets it.
    void finished();

private:
    quint64 id = 0;
    QString path;
    bool kept = false;
    qintptr anchor = -1;
    bool vanished = false; // gone before it could be anchored: removed, perhaps with its folder
};

} // namespace live_runs
