#pragma once

class ConverterApp;

namespace termination_signals
{

// What the program does before it ends by a signal or with the session: the
// batch is stopped as closing the window would, and anything it could not
// stop in time is killed with its unfinished file.
void stop_everything(ConverterApp *window);

} // namespace termination_signals
