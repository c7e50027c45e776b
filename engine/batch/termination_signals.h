#pragma once

// How a program that runs a batch ends when it is ended from outside.

#include <functional>

class QObject;

namespace termination_signals
{

// Makes SIGTERM, SIGINT and SIGHUP end the program the way stopping its batch
// does: `stop` runs on `owner`'s thread (it stops the running converters and
// removes their unfinished files, as closing the window does; files already
// converted stay), then anything it could not stop in time is killed with its
// unfinished file. The program then ends by that same signal, so that whoever
// sent it sees it worked. A signal that was ignored when the program started
// (nohup, a background job) stays ignored. On Windows the same goes for the
// end of the session (log-off, shut-down), which is all the system tells a
// program with windows. On Unix a write to a closed socket or pipe (the
// display gone, a reader that went away) does not end the program before that
// clean-up.
void end_on_termination_signals(QObject *owner, std::function<void()> stop);

// As above, and for a program of the console: on Windows, Ctrl+C and
// Ctrl+Break end it with status 130, its console closed, a log-off or a
// shut-down with 143, as the Unix shells say SIGINT and SIGTERM (which, with
// SIGHUP for a terminal closed, are all Unix has to say).
void end_on_console_events(QObject *owner, std::function<void()> stop);

} // namespace termination_signals
