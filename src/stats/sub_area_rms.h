// The values of each observed sub-area of a compared square, as the grid
// file, the RMS histogram and the rasters all see them: the centre in the
// point file's metres, the RMS and its millimetre bin. Only squares of at
// least 50 points give sub-area values; the sub-areas themselves belong to
// the square's result, which releases them.
#pragma once
#include <cstdint>

#include "stats/file_settings.h"
#include "stats/run_totals.h"
#include "stats/square_state.h"

namespace vork {

constexpr int32_t kGridLineMinPoints = 50;

// One sub-area of a square with data.
struct SubAreaRms {
    int32_t row, column;   // indices in the square's sub-area grid
    double x, y;           // centre in metres, in the point file's axes
    double sum_dz2;        // sum of the squared accepted differences, m²
    double obs;            // their number
    double rms;            // metres
    int32_t bin;           // histogram bin (mm, truncated), -1 when outside the 1000 bins
};

// The values of one observed sub-area of the square (its obs > 0). The
// centre is evaluated term by term from the left, as the grid file's values
// depend on the rounding of each step.
void compute_sub_area_rms(const SquareState* state, const FileSettings* settings, const SubAreaValue* value,
                          SubAreaRms* cell);

// A walk over the sub-area values of one square, in row, column order.
struct SquareRmsWalk {
    SubAreaCursor cursor;
    int active;            // 0: the square gives no values
};

// Starts the walk over the square of `point_count` points; a square of fewer
// than 50 points, or one without sub-areas, gives none.
void begin_square_rms(SquareState* state, int32_t point_count, SquareRmsWalk* walk);

// The next observed sub-area's values; 0 when there is none left.
int next_square_rms(const SquareState* state, const FileSettings* settings, SquareRmsWalk* walk, SubAreaRms* cell);

// Counts the sub-area's RMS in the run's histogram; an RMS of 1 m or more
// has no bin and is not counted.
void count_rms_bin(RunTotals* totals, const SubAreaRms* cell);

}  // namespace vork
