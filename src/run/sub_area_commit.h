// A compared square's sub-areas taken into the run, in visit order: each
// observed sub-area of a square of at least 50 points is counted in the RMS
// histogram, printed as its grid-file line and handed to the raster when one
// is collected. The sub-areas stay with the square's result, which releases
// them.
#pragma once
#include <cstdint>
#include <cstdio>

#include "output/raster_grid.h"
#include "stats/file_settings.h"
#include "stats/run_totals.h"
#include "stats/square_state.h"

namespace vork {

// `point_count` is the square's; `raster` may be null. A raster that runs
// out of memory records it itself.
void commit_sub_areas(FILE* grid_stream, int32_t point_count, SquareState* state, const FileSettings* settings,
                      RunTotals* totals, RasterAccumulator* raster);

}  // namespace vork
