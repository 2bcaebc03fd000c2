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
inline void* vork_malloc(size_t size) { return std::malloc(size ? size : 1); }
inline void* vork_calloc(size_t count, size_t size) { return std::calloc(count ? count : 1, size ? size : 1); }
inline void* vork_realloc(void* block, size_t size) { return std::realloc(block, size ? size : 1); }
inline FILE* vork_fopen(const char* path, const char* mode) { return std::fopen(path, mode); }
inline int vork_fclose(FILE* stream) { return std::fclose(stream); }
#endif

inline void vork_free(void* block) { std::free(block); }

}  // namespace vork
