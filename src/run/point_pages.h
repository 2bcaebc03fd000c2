// The pages of a point file's block, given back on several threads before
// the block is freed. Freeing a block of hundreds of megabytes tears down
// its pages on the one calling thread, which a run on many threads waits
// for while its other cores are idle: on 14 threads a twentieth of the run
// on 10 million points. Many threads each dropping a slice of the block
// first leave the free nothing to tear down. The points are not read
// again, so no output changes.
#pragma once
#include <cstdint>

#include "points/square_grid.h"

namespace vork {

// Drops the pages wholly inside the grid's point block on up to `threads`
// threads (fewer for a block too small to share out; none on one thread,
// or where the system has no such call). The block stays allocated, its
// contents undefined: only free_square_grid may follow.
void drop_point_pages(const SquareGrid* grid, int32_t threads);

// Drops the pages wholly inside [from, to) of the grid's point block, on the
// calling thread; returns the end of the pages dropped (`from` when none),
// where the next range is to start. The points there are not to be read
// again.
const char* drop_point_range(const char* from, const char* to);

}  // namespace vork
