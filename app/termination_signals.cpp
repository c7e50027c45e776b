// What every platform does when the program is ended from outside; the twins
// know how the system says so.

#include "termination_signals.h"
#include "termination_signals_p.h"

#include "conversion_thread.h"
#include "converter_app.h"

namespace termination_signals
{

void stop_everything(ConverterApp *window)
{
    window->stop_batch();
    ConversionThread::end_all_runs();
}

} // namespace termination_signals
