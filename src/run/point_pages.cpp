#include "run/point_pages.h"

#include <algorithm>
#include <cstddef>
#include <thread>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace vork {

#if defined(__linux__) && defined(MADV_DONTNEED)

namespace {

// Less than this per thread is dropped faster than a thread starts.
constexpr size_t kSliceLeast = size_t{16} << 20;
constexpr int32_t kHelpersMost = 63;

void drop_slice(char* first, size_t bytes) {
    // A refusal leaves the pages to the free: nothing is lost.
    if (bytes > 0) (void)madvise(first, bytes, MADV_DONTNEED);
}

// The end of the points the grid's squares hold in its block.
const char* points_end(const SquareGrid* grid) {
    const char* end = reinterpret_cast<const char*>(grid->storage);
    for (int32_t s = 0; s < grid->square_count; ++s) {
        const Square* square = &grid->squares[s];
        end = std::max(end, reinterpret_cast<const char*>(square->points + square->count));
    }
    return end;
}

}  // namespace

const char* drop_point_range(const char* from, const char* to) {
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    uintptr_t first = (reinterpret_cast<uintptr_t>(from) + page - 1) / page * page;
    uintptr_t end = reinterpret_cast<uintptr_t>(to) / page * page;
    if (end <= first) return from;
    drop_slice(reinterpret_cast<char*>(first), end - first);
    return reinterpret_cast<const char*>(end);
}

void drop_point_pages(const SquareGrid* grid, int32_t threads) {
    if (threads <= 1 || !grid->storage || !grid->squares) return;
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // Whole pages only: the allocator's own words just outside the block
    // stay untouched.
    uintptr_t first = (reinterpret_cast<uintptr_t>(grid->storage) + page - 1) / page * page;
    uintptr_t end = reinterpret_cast<uintptr_t>(points_end(grid)) / page * page;
    if (end <= first) return;
    size_t bytes = end - first;
    size_t most = bytes / kSliceLeast;
    int32_t slices = static_cast<int32_t>(std::min<size_t>({static_cast<size_t>(threads), most, kHelpersMost + 1}));
    if (slices <= 1) return;
    size_t per = (bytes / static_cast<size_t>(slices) + page - 1) / page * page;
    std::thread helpers[kHelpersMost];
    int32_t started = 0;
    char* base = reinterpret_cast<char*>(first);
    for (int32_t i = 1; i < slices; ++i) {
        size_t from = per * static_cast<size_t>(i);
        if (from >= bytes) break;
        size_t length = std::min(per, bytes - from);
        try {
            helpers[started] = std::thread(drop_slice, base + from, length);
            ++started;
        } catch (...) {
            drop_slice(base + from, length);
        }
    }
    drop_slice(base, std::min(per, bytes));
    for (int32_t i = 0; i < started; ++i) helpers[i].join();
}

#else

void drop_point_pages(const SquareGrid*, int32_t) {}

const char* drop_point_range(const char* from, const char*) { return from; }

#endif

}  // namespace vork
