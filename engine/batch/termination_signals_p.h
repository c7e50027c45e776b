#pragma once

#include <functional>

namespace termination_signals
{

// What the program does before it ends by a signal or with the session: the
// batch is stopped as the program's own `stop` does, and anything it could not
// stop in time is killed with its unfinished file.
void stop_everything(const std::function<void()> &stop);

} // namespace termination_signals
