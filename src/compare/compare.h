// Comparison of one square: its points split by flightline, one TIN per
// flightline, every selected point measured against every other flightline.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/run_totals.h"
#include "compare/square_state.h"
#include "points/file_settings.h"
#include "points/point_file.h"

namespace vork {

struct TinContext;

// What a comparison reads and fills: the current file's settings, the run
// totals, the per-square state and the triangulation's shared state.
struct CompareEnv {
    const FileSettings* settings;
    RunTotals* totals;
    SquareState* square;
    TinContext* tin;
    char* error;          // receives the reason when the comparison returns 0
    size_t error_size;
};

// Compares the `count` points of one square. Returns 1 when compared, 0 when
// memory is exhausted (everything of the call released, no matrices), -1 when
// the strip TINs could not be built or a point's flightline is unknown, -2
// when measuring failed; with -1 and -2 the square's matrices (if made) stay
// for the sub-area output.
int compare_strips(CompareEnv* env, const PointRecord* points, int32_t count, int32_t class_count,
                   const int32_t* classes);

}  // namespace vork
