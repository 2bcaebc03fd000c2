// The default thread count follows the CPUs the process may use: a process
// pinned to one CPU (as taskset or a batch allocation leaves it) gets one.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/cpu_count.h"
#include "run/square_engine.h"

namespace {

// What `count` gives in a child process pinned to the first CPU the test
// may use.
int count_when_pinned(int32_t (*count)()) {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return -1;
    int first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &allowed)) ++first;
    pid_t child = fork();
    if (child == 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(200);
        int32_t n = count();
        _exit(n > 100 ? 100 : n);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

int32_t default_run_threads() { return vork::run_thread_count(0); }

TEST(CpuCount, OnePinnedCpuGivesOneThreadByDefault) {
    EXPECT_EQ(count_when_pinned(vork::usable_cpu_count), 1);
    EXPECT_EQ(count_when_pinned(default_run_threads), 1);
}

TEST(CpuCount, AnExplicitCountIsKeptWhateverTheCpus) {
    EXPECT_EQ(count_when_pinned([]() { return vork::run_thread_count(3); }), 3);
}

// The check's squares once took one thread per core of the machine, not per
// CPU the process may use; every task now follows the affinity mask.
TEST(CpuCount, EveryTaskTakesOneThreadPerPinnedCpuByDefault) {
    EXPECT_EQ(count_when_pinned([]() { return vork::threads_for_items(0, 1000); }), 1);
    EXPECT_EQ(count_when_pinned([]() { return vork::threads_to_use(0); }), 1);
}

TEST(CpuCount, ARequestIsBoundedByTheCapAndTheWork) {
    struct Case {
        const char* what;
        int32_t requested;
        int32_t items;
        int32_t threads;
    } cases[] = {
        {"an explicit count below both bounds", 3, 10, 3},
        {"no more threads than pieces of work", 8, 2, 2},
        {"no work still gets one thread", 8, 0, 1},
        {"the cap holds for a large request", vork::kMaxThreadRequest, 1 << 20, vork::kMaxThreads},
        {"one past the cap", vork::kMaxThreads + 1, 1 << 20, vork::kMaxThreads},
        {"a negative request is the default, at least one", -5, 1, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(vork::threads_for_items(c.requested, c.items), c.threads) << c.what;
    int32_t cpus = vork::usable_cpu_count();
    EXPECT_EQ(vork::threads_to_use(0), cpus > vork::kMaxThreads ? vork::kMaxThreads : cpus);
    EXPECT_EQ(vork::threads_to_use(vork::kMaxThreadRequest), vork::kMaxThreads);
}

TEST(CpuCount, TheAffinityMaskBoundsTheCount) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    EXPECT_GE(vork::usable_cpu_count(), 1);
    EXPECT_LE(vork::usable_cpu_count(), CPU_COUNT(&allowed));
}

// A cgroup tree written under a temporary folder: the v2 and v1 quota files
// of a group and its parent, and the /proc/self/cgroup lines naming them.
struct QuotaCase {
    const char* name;
    const char* proc_cgroup;
    std::vector<std::pair<const char*, const char*>> files;  // path under the root, contents
    int32_t cpus;
};

void write_file(const std::filesystem::path& path, const char* text) {
    std::filesystem::create_directories(path.parent_path());
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text, f);
    std::fclose(f);
}

TEST(CpuCount, ACgroupQuotaOfEitherVersionBoundsTheCount) {
    const QuotaCase cases[] = {
        {"v2 quota", "0::/job\n", {{"job/cpu.max", "200000 100000\n"}}, 2},
        {"v2 quota rounded up", "0::/job\n", {{"job/cpu.max", "150000 100000\n"}}, 2},
        {"v2 without a quota", "0::/job\n", {{"job/cpu.max", "max 100000\n"}}, 0},
        {"v2 parent's smaller quota", "0::/a/b\n",
         {{"a/cpu.max", "100000 100000\n"}, {"a/b/cpu.max", "400000 100000\n"}}, 1},
        {"v1 quota", "4:memory:/x\n1:cpu,cpuacct:/job\n0::/\n",
         {{"cpu,cpuacct/job/cpu.cfs_quota_us", "300000\n"}, {"cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}}, 3},
        {"v1 quota of -1", "2:cpu:/job\n",
         {{"cpu/job/cpu.cfs_quota_us", "-1\n"}, {"cpu/job/cpu.cfs_period_us", "100000\n"}}, 0},
        {"v1 cpuset only", "3:cpuset:/job\n", {{"cpuset/job/cpu.cfs_quota_us", "100000\n"},
                                              {"cpuset/job/cpu.cfs_period_us", "100000\n"}}, 0},
        {"no quota files", "0::/job\n1:cpu:/job\n", {}, 0},
    };
    auto base = std::filesystem::temp_directory_path() / ("vork_cgroup_" + std::to_string(getpid()));
    for (const QuotaCase& c : cases) {
        std::filesystem::remove_all(base);
        for (const auto& [path, text] : c.files) write_file(base / "root" / path, text);
        write_file(base / "cgroup", c.proc_cgroup);
        EXPECT_EQ(vork::cgroup_quota_cpus_in((base / "cgroup").string(), (base / "root").string()), c.cpus)
            << c.name;
    }
    std::filesystem::remove_all(base);
    EXPECT_EQ(vork::cgroup_quota_cpus_in((base / "none").string(), "/nonexistent"), 0);
}

}  // namespace
