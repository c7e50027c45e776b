#pragma once

class ConverterApp;

namespace termination_signals
{

// Makes SIGTERM, SIGINT and SIGHUP end the program the way closing `window`
// during a batch does: the running converters are stopped and their unfinished
// files removed, files already converted stay, and no box is shown. The program
// then ends by that same signal, so that whoever sent it sees it worked. A
// signal that was ignored when the program started (nohup, a background job)
// stays ignored. On Windows the same goes for the end of the session (log-off,
// shut-down), which is all the system tells a program with windows. On Unix a
// write to a closed socket (the display gone) does not end the program before
// that clean-up.
void end_on_termination_signals(ConverterApp *window);

} // namespace termination_signals
