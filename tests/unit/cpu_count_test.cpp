// The default thread count follows the CPUs the process may use: a process
// pinned to one CPU (as taskset or a batch allocation leaves it) gets one.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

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

TEST(CpuCount, TheAffinityMaskBoundsTheCount) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    EXPECT_GE(vork::usable_cpu_count(), 1);
    EXPECT_LE(vork::usable_cpu_count(), CPU_COUNT(&allowed));
}

}  // namespace
