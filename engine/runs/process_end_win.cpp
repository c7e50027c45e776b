// Windows: the process ends before the static destructors run.

#include "process_end.h"

#include "live_runs.h"

#include <cstdio>
#include <cstdlib>

#include <windows.h>

namespace process_end
{

int leave(int code)
{
    live_runs::end_all();
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    std::abort();
}

} // namespace process_end
