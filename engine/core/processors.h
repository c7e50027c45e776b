#pragma once

// How many processors the system lets this program run on: those of its
// affinity (taskset, a container's cpuset, a job object), not all the machine
// has; how many converters a batch runs at once on them; and the share of
// them each of the batch's threads takes.

namespace processors
{

int usable();

// Most converter runs at once for a machine with `processors` of them: a
// quarter left for the proofs, the window and the rest of the machine.
int runs_at_once(int processors);

// How far below the window a thread of the batch runs: the threads that start
// converters (whose converters inherit it) one step, the proofs another, so
// that the person at the machine comes first, the converters second and the
// proofs take what is left until they are all that is left. The followers of
// outputs being written idle: they take only a processor no other thread
// wants, so that they never slow the converter they follow.
enum class Lowered { converters, proofs, followers };
// Lowers the calling thread so, once. On Windows the converters also start
// below normal of their own.
void lower_this_thread(Lowered level);

} // namespace processors
