// Growth of the run's small lists (gap lists, the files read as one
// point set, job-list entries): doubled from 8, the count kept in int32 and the byte size checked.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/fault.h"

namespace vork {

// Makes room for one more entry of a list of `count` entries of `size`
// bytes; 0 when memory is exhausted (the list is then unchanged).
inline int reserve_list_entry(void** items, int32_t count, int32_t* capacity, size_t size) {
    if (count < *capacity) return 1;
    if (*capacity > INT32_MAX / 2) return 0;
    int32_t grown = *capacity ? *capacity * 2 : 8;
    if (static_cast<size_t>(grown) > SIZE_MAX / size) return 0;
    void* block = vork_realloc(*items, static_cast<size_t>(grown) * size);
    if (!block) return 0;
    *items = block;
    *capacity = grown;
    return 1;
}

}  // namespace vork
