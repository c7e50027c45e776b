// The processors of the affinity the program was started with
// (sched_getaffinity), which Qt 5's count leaves out; a thread lowered by its
// nice value, and the followers by the idle class.

#include "processors.h"

#include <QThread>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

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

void lower_this_thread(Lowered level)
{
    static thread_local bool lowered = false;
    if (lowered)
        return;
    lowered = true;
#ifdef Q_OS_LINUX
    // A nice value is the thread's own on Linux, and what it starts inherits
    // it: the steps count from the main thread's, the window's, since a
    // thread made by a lowered one starts lowered already.
    static const int window = ::getpriority(PRIO_PROCESS, id_t(::getpid()));
    const id_t self = id_t(::syscall(SYS_gettid));
    ::setpriority(PRIO_PROCESS, self, qMin(window + (level == Lowered::converters ? 5 : 15), 19));
    if (level == Lowered::followers) {
        // A nice value is a weight that still takes a share of a busy
        // processor; the idle class takes none.
        sched_param none{};
        ::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &none);
    }
#else
    Q_UNUSED(level);
#endif
}

} // namespace processors
