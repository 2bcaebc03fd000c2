// The number of CPUs this process may run on: those of its affinity mask (as
// taskset, a batch scheduler's allocation or a container's CPU set leave
// it), further bounded by a CPU quota of its control group where one is set;
// and the one policy every threaded task follows to turn a requested thread
// count into the threads it starts.
#pragma once
#include <cstdint>
#include <string>

namespace vork {

// At least 1.
int32_t usable_cpu_count();

#if defined(__linux__)
// The smallest CPU quota (rounded up) of the control groups named in a
// /proc/PID/cgroup file and their ancestors, v2 (cpu.max) and v1
// (cpu.cfs_quota_us in the hierarchy of the cpu controller), under the
// cgroup file system mounted at `cgroup_root`; 0 when none is set.
int32_t cgroup_quota_cpus_in(const std::string& proc_cgroup_file, const std::string& cgroup_root);
#endif

// More threads than this gain nothing on any machine in view and would only
// multiply the memory of the results in flight.
constexpr int32_t kMaxThreads = 256;
// The largest thread count a command line takes; a larger one is a mistake
// worth refusing rather than a wish for kMaxThreads.
constexpr int32_t kMaxThreadRequest = 4096;

// The threads a task uses when `requested` were asked for (0 or less: one
// per usable CPU): at most kMaxThreads, at least 1.
int32_t threads_to_use(int32_t requested);

// The same for a task of `items` independent pieces of work: no more
// threads than pieces, and 1 when there are none.
int32_t threads_for_items(int32_t requested, int32_t items);

}  // namespace vork
