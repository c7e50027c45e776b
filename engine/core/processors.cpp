// What every platform does with the processors it may use; the twins ask the
// system how many there are.

#include "processors.h"

#include <QtGlobal>

namespace processors
{

int runs_at_once(int processors)
{
    return qMax(1, processors * 3 / 4);
}

} // namespace processors
