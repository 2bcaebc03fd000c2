// Fault injection for tests: a counter over the library's allocations and
// file opens that fails one chosen call. Compiled to nothing in builds
// without VORK_FAULT_INJECTION.
#include "base/fault.h"

#ifdef VORK_FAULT_INJECTION
#include <atomic>
#include <cerrno>

namespace vork {
namespace {
std::atomic<long> g_armed_at{0};
std::atomic<long> g_calls{0};
std::atomic<int> g_fired{0};
std::atomic<long> g_close_armed_at{0};
std::atomic<long> g_closes{0};

// 1 when this call is the one chosen to fail.
int should_fail() {
    long n = ++g_calls;
    long armed = g_armed_at.load();
    if (armed > 0 && n == armed) {
        g_fired = 1;
        errno = ENOMEM;
        return 1;
    }
    return 0;
}
}  // namespace

void fault_arm(long n) {
    g_calls = 0;
    g_fired = 0;
    g_armed_at = n;
}
long fault_calls() { return g_calls.load(); }
int fault_fired() { return g_fired.load(); }

void* fault_malloc(size_t size) {
    if (should_fail()) return nullptr;
    return std::malloc(size ? size : 1);
}
void* fault_calloc(size_t count, size_t size) {
    if (should_fail()) return nullptr;
    return std::calloc(count ? count : 1, size ? size : 1);
}
void* fault_realloc(void* block, size_t size) {
    if (should_fail()) return nullptr;
    return std::realloc(block, size ? size : 1);
}
FILE* fault_fopen(const char* path, const char* mode) {
    if (should_fail()) return nullptr;
    return std::fopen(path, mode);
}

int fault_fclose(FILE* stream) {
    int closed = std::fclose(stream);
    long n = ++g_closes;
    long armed = g_close_armed_at.load();
    if (armed > 0 && n == armed) {
        errno = ENOSPC;
        return EOF;
    }
    return closed;
}
void fault_arm_close(long n) {
    g_closes = 0;
    g_close_armed_at = n;
}
long fault_close_calls() { return g_closes.load(); }

}  // namespace vork
#endif
