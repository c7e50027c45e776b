#pragma once

// How many processors the system lets this program run on: those of its
// affinity (taskset, a container's cpuset, a job object), not all the machine
// has; and how many converters a batch runs at once on them.

namespace processors
{

int usable();

// Most converter runs at once for a machine with `processors` of them: a
// quarter left for the proofs, the window and the rest of the machine.
int runs_at_once(int processors);

} // namespace processors
