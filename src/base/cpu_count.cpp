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
int32_t cpus_of_quota(long long quota, long long period) {
    if (quota <= 0 || period <= 0) return 0;
    long long cpus = (quota + period - 1) / period;
    return cpus > INT32_MAX ? INT32_MAX : static_cast<int32_t>(cpus);
}

// CPUs granted by a cgroup v2 cpu.max file ("max period" or "quota
// period"), rounded up; 0 when there is none.
int32_t quota_cpus_v2(const std::string& dir) {
    FILE* f = std::fopen((dir + "/cpu.max").c_str(), "r");
    if (!f) return 0;
    char quota[32] = {0};
    long long period = 0;
    int got = std::fscanf(f, "%31s %lld", quota, &period);
    std::fclose(f);
    if (got != 2 || std::strcmp(quota, "max") == 0) return 0;
    return cpus_of_quota(std::atoll(quota), period);
}

long long read_number_file(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return 0;
    long long value = 0;
    if (std::fscanf(f, "%lld", &value) != 1) value = 0;
    std::fclose(f);
    return value;
}

// The same for cgroup v1's cpu.cfs_quota_us and cpu.cfs_period_us (a quota
// of -1: none).
int32_t quota_cpus_v1(const std::string& dir) {
    return cpus_of_quota(read_number_file(dir + "/cpu.cfs_quota_us"),
                         read_number_file(dir + "/cpu.cfs_period_us"));
}

bool lists_cpu_controller(const std::string& controllers) {
    size_t from = 0;
    for (;;) {
        size_t comma = controllers.find(',', from);
        std::string one = controllers.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        if (one == "cpu") return true;
        if (comma == std::string::npos) return false;
        from = comma + 1;
    }
}

// The smallest quota met walking from `path` up to the root of the
// hierarchy mounted at `mount`.
int32_t least_quota_upwards(const std::string& mount, std::string path, bool v1) {
    if (path.empty() || path[0] != '/') return 0;
    int32_t least = 0;
    for (;;) {
        std::string dir = mount + (path == "/" ? std::string() : path);
        int32_t cpus = v1 ? quota_cpus_v1(dir) : quota_cpus_v2(dir);
        if (cpus > 0 && (least == 0 || cpus < least)) least = cpus;
        if (path == "/") break;
        size_t cut = path.find_last_of('/');
        path = cut == 0 ? "/" : path.substr(0, cut);
    }
    return least;
}
#endif

}  // namespace

#if defined(__linux__)
int32_t cgroup_quota_cpus_in(const std::string& proc_cgroup_file, const std::string& cgroup_root) {
    FILE* f = std::fopen(proc_cgroup_file.c_str(), "r");
    if (!f) return 0;
    char line[4096];
    int32_t least = 0;
    while (std::fgets(line, sizeof line, f)) {
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        size_t first = text.find(':');
        size_t second = first == std::string::npos ? first : text.find(':', first + 1);
        if (second == std::string::npos) continue;
        std::string controllers = text.substr(first + 1, second - first - 1);
        std::string path = text.substr(second + 1);
        int32_t cpus = 0;
        if (text.compare(0, 3, "0::") == 0) {
            cpus = least_quota_upwards(cgroup_root, path, false);
        } else if (lists_cpu_controller(controllers)) {
            cpus = least_quota_upwards(cgroup_root + "/" + controllers, path, true);
        }
        if (cpus > 0 && (least == 0 || cpus < least)) least = cpus;
    }
    std::fclose(f);
    return least;
}
#endif

namespace {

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
    int32_t quota = cgroup_quota_cpus_in("/proc/self/cgroup", "/sys/fs/cgroup");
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
