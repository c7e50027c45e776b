// Windows gives a process the processors of its affinity mask, which a parent,
// a job object or the user (start /affinity) may have narrowed.

#include "processors.h"

#include <QThread>

#include <windows.h>

#include <bitset>

namespace processors
{

int usable()
{
    DWORD_PTR process_mask = 0, system_mask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) &&
        process_mask != 0)
        return int(std::bitset<sizeof(DWORD_PTR) * 8>(process_mask).count());
    return qMax(1, QThread::idealThreadCount());
}

void lower_this_thread(Lowered level)
{
    SetThreadPriority(GetCurrentThread(), level == Lowered::followers ? THREAD_PRIORITY_IDLE
                                          : level == Lowered::proofs
                                              ? THREAD_PRIORITY_LOWEST
                                              : THREAD_PRIORITY_BELOW_NORMAL);
}

} // namespace processors
