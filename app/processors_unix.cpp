// Qt reads the affinity the program was started with (sched_getaffinity) here.

#include "processors.h"

#include <QThread>

namespace processors
{

int usable()
{
    return qMax(1, QThread::idealThreadCount());
}

} // namespace processors
