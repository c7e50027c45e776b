// The processors of the affinity the program was started with
// (sched_getaffinity), which Qt 5's count leaves out.

#include "processors.h"

#include <QThread>

#include <sched.h>

namespace processors
{

int usable()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return CPU_COUNT(&allowed);
    return qMax(1, QThread::idealThreadCount());
}

} // namespace processors
