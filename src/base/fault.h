// The allocation and file-opening layer of the library. Every heap block and
// every stream of the library goes through these calls, so that a test build
// can make the n-th call fail and prove that each failure path releases what
// it took. Without VORK_FAULT_INJECTION they are the plain C calls.
#pragma once
#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace vork {

#ifdef VORK_FAULT_INJECTION
void* fault_malloc(size_t size);
void* fault_calloc(size_t count, size_t size);
void* fault_realloc(void* block, size_t size);
FILE* fault_fopen(const char* path, const char* mode);

// Counting and failing: after fault_arm(n), the n-th counted call (1-based)
// fails and every later one succeeds; fault_arm(0) disarms. fault_calls()
// is the number of calls counted since the last fault_arm.
void fault_arm(long n);
long fault_calls();
int fault_fired();

// Counted calls of work done on another thread than the run's (one square
// compared by a worker) are counted apart in a scope, not in the run's
// count, so that the n-th call stays the n-th call of the one-thread run:
// when the work is taken in sequence, fault_claim_calls says whether the
// armed call falls within its calls, and the work is then done again alone
// in a scope that fails that call.
struct FaultScope {
    long calls;         // counted calls made in the scope
    long fail_at;       // the call of the scope (1-based) that fails; 0: none
    int beside_others;  // the work may run while other work is in flight
};
// Memory that runs out only while several squares are in flight: after
// fault_arm_beside_others(n) the n-th call of every scope marked
// beside_others fails (0 disarms); the run's count is not touched.
void fault_arm_beside_others(long n);
// Makes this thread count into `scope` until fault_scope_leave.
void fault_scope_enter(FaultScope* scope);
void fault_scope_leave();
// Counted calls made so far in this thread's scope (0 outside one).
long fault_scope_calls();
// Takes `calls` calls made in a scope into the run's count. Returns 0 when
// none of them is the armed one (they are counted then), else the armed
// call's place among them (nothing counted: the work is to be redone with
// that call failing and its calls then given to fault_add_calls).
long fault_claim_calls(long calls);
void fault_add_calls(long calls);
// Closes of written streams are counted apart, so that arming a failing close
// leaves the numbering of allocations and opens as it is: after
// fault_arm_close(n) the n-th close closes the stream but reports a failed
// write (a full disk); fault_arm_close(0) disarms.
int fault_fclose(FILE* stream);
void fault_arm_close(long n);
long fault_close_calls();

inline void* vork_malloc(size_t size) { return fault_malloc(size); }
inline void* vork_calloc(size_t count, size_t size) { return fault_calloc(count, size); }
inline void* vork_realloc(void* block, size_t size) { return fault_realloc(block, size); }
inline FILE* vork_fopen(const char* path, const char* mode) { return fault_fopen(path, mode); }
inline int vork_fclose(FILE* stream) { return fault_fclose(stream); }
#else
struct FaultScope {
    long calls;
    long fail_at;
    int beside_others;
};
inline void fault_scope_enter(FaultScope*) {}
inline void fault_scope_leave() {}
inline long fault_scope_calls() { return 0; }
inline long fault_claim_calls(long) { return 0; }
inline void fault_add_calls(long) {}

inline void* vork_malloc(size_t size) { return std::malloc(size ? size : 1); }
inline void* vork_calloc(size_t count, size_t size) { return std::calloc(count ? count : 1, size ? size : 1); }
inline void* vork_realloc(void* block, size_t size) { return std::realloc(block, size ? size : 1); }
inline FILE* vork_fopen(const char* path, const char* mode) { return std::fopen(path, mode); }
inline int vork_fclose(FILE* stream) { return std::fclose(stream); }
#endif

inline void vork_free(void* block) { std::free(block); }

}  // namespace vork
