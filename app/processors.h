#pragma once

// How many processors the system lets this program run on: those of its
// affinity (taskset, a container's cpuset, a job object), not all the machine has.

namespace processors
{

int usable();

} // namespace processors
