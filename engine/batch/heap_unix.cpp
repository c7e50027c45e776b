// Linux: glibc's thresholds fixed, and its free memory trimmed.

#include "heap.h"

#include <cstdlib> // which says whether this is glibc

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace heap
{

void keep_small()
{
#ifdef __GLIBC__
    // glibc raises the size above which a block is mapped on its own to the
    // largest such block freed, and the top a thread's heap may keep unused
    // to twice that: after the proofs' stretches of a megabyte, every thread
    // that proved an output kept about two megabytes it no longer used.
    // Setting both fixes them where they start.
    constexpr int threshold = 128 * 1024;
    mallopt(M_MMAP_THRESHOLD, threshold);
    mallopt(M_TRIM_THRESHOLD, threshold);
#endif
}

void give_back()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

} // namespace heap
