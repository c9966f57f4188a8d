#pragma once
// How many processors this process may run on.

namespace qelvok::support {

// The processors of the process's affinity mask (what a container or `taskset` leaves it); the
// machine's count when the mask cannot be read; at least 1.
unsigned available_parallelism();

}  // namespace qelvok::support
