// What every platform does when the program is ended from outside; the twins
// know how the system says so.

#include "termination_signals.h"
#include "termination_signals_p.h"

#include "conversion_thread.h"

namespace termination_signals
{

void stop_everything(const std::function<void()> &stop)
{
    if (stop)
        stop();
    ConversionThread::end_all_runs();
}

} // namespace termination_signals
