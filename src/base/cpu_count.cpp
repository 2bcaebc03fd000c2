// Threads beyond the CPUs a process may use only queue behind each other:
// one thread per core of the machine on the single core taskset gave it ran
// a fifth slower than one thread.
#include "base/cpu_count.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sched.h>
#endif

namespace vork {
namespace {

#if defined(__linux__)
// CPUs granted by the quota "max period" or "quota period" of a cgroup v2
// cpu.max file, rounded up; 0 when there is none.
int32_t quota_cpus_v2(const std::string& dir) {
    FILE* f = std::fopen((dir + "/cpu.max").c_str(), "r");
    if (!f) return 0;
    char quota[32] = {0};
    long long period = 0;
    int got = std::fscanf(f, "%31s %lld", quota, &period);
    std::fclose(f);
    if (got != 2 || std::strcmp(quota, "max") == 0 || period <= 0) return 0;
    long long q = std::atoll(quota);
    if (q <= 0) return 0;
    long long cpus = (q + period - 1) / period;
    return cpus > INT32_MAX ? INT32_MAX : static_cast<int32_t>(cpus);
}

// The smallest quota of this process's cgroup (v2) and its ancestors; 0
// when none is set or the cgroup cannot be read.
int32_t cgroup_quota_cpus() {
    FILE* f = std::fopen("/proc/self/cgroup", "r");
    if (!f) return 0;
    char line[4096];
    std::string path;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "0::", 3) != 0) continue;
        path = line + 3;
        while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    }
    std::fclose(f);
    if (path.empty() || path[0] != '/') return 0;
    int32_t least = 0;
    for (;;) {
        int32_t cpus = quota_cpus_v2("/sys/fs/cgroup" + (path == "/" ? std::string() : path));
        if (cpus > 0 && (least == 0 || cpus < least)) least = cpus;
        if (path == "/") break;
        size_t cut = path.find_last_of('/');
        path = cut == 0 ? "/" : path.substr(0, cut);
    }
    return least;
}
#endif

int32_t affinity_cpus() {
#if defined(_WIN32)
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return 0;
    int32_t n = 0;
    for (; process; process &= process - 1) ++n;
    return n;
#elif defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    return CPU_COUNT(&set);
#else
    return 0;
#endif
}

}  // namespace

int32_t usable_cpu_count() {
    int32_t n = affinity_cpus();
    if (n <= 0) {
        unsigned cores = std::thread::hardware_concurrency();
        n = cores == 0 ? 1 : cores > INT32_MAX ? INT32_MAX : static_cast<int32_t>(cores);
    }
#if defined(__linux__)
    int32_t quota = cgroup_quota_cpus();
    if (quota > 0 && quota < n) n = quota;
#endif
    return n;
}

int32_t threads_to_use(int32_t requested) {
    int32_t n = requested > 0 ? requested : usable_cpu_count();
    return n > kMaxThreads ? kMaxThreads : n < 1 ? 1 : n;
}

int32_t threads_for_items(int32_t requested, int32_t items) {
    int32_t n = threads_to_use(requested);
    if (n > items) n = items;
    return n < 1 ? 1 : n;
}

}  // namespace vork
