#pragma once

// The allocator's free memory, given back to the system where the platform
// lets a program ask: a batch's buffers are freed once its files are proven,
// and the window should shrink back towards its size at rest.

namespace heap
{

// Large blocks straight from the system and back to it when freed, and
// threads' heaps trimmed of what they no longer use; called before a batch.
void keep_small();

// What the allocator holds free, back to the system; called after a batch.
void give_back();

} // namespace heap
