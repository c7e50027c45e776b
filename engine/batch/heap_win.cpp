// Windows: the C runtime's heap compacted; it has no thresholds to set.

#include "heap.h"

#include <malloc.h>

namespace heap
{

void keep_small() {}

void give_back()
{
    _heapmin();
}

} // namespace heap
