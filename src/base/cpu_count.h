// The number of CPUs this process may run on: those of its affinity mask (as
// taskset, a batch scheduler's allocation or a container's CPU set leave
// it), further bounded by a CPU quota of its control group where one is set.
#pragma once
#include <cstdint>

namespace vork {

// At least 1.
int32_t usable_cpu_count();

}  // namespace vork
