// Sub-area values of a square: centre, RMS and histogram bin, computed once
// for the grid line, the histogram and the rasters alike.
#include "stats/sub_area_rms.h"

#include <cmath>

#include "base/numeric.h"

namespace vork {

void compute_sub_area_rms(const SquareState* state, const FileSettings* settings, const SubAreaValue* value,
                          SubAreaRms* cell) {
    const double c = settings->cell_size;
    const double upm = settings->header.units_per_metre;
    cell->row = value->row;
    cell->column = value->column;
    cell->sum_dz2 = value->sum_dz2;
    cell->obs = value->obs;
    // Needs obs above 0; a sub-area with no observations would divide zero by zero and give NaN.
    cell->rms = std::sqrt(cell->sum_dz2 / cell->obs);
    // Rows run along u, which is y; c / 2 moves from the cell's low edge to its centre. With c
    // 100, row 3, square_min_u 5000, no offset and upm 100, y is (300 + 5000 + 50) / 100 = 53.5.
    cell->y = (static_cast<double>(value->row) * c + state->square_min_u - settings->header.y_offset + c / 2) / upm;
    // v is -x, so the offset is added here and the whole sum negated.
    cell->x = -((static_cast<double>(value->column) * c + state->square_min_v + settings->header.x_offset + c / 2) /
                upm);
    // An RMS of 0.0237 m gives 23.7, hence bin 23.
    int32_t bin = trunc_to_int32(cell->rms * 1000.0);
    cell->bin = bin >= 0 && bin < kHistogramBins ? bin : -1;
}

void begin_square_rms(SquareState* state, int32_t point_count, SquareRmsWalk* walk) {
    walk->active = point_count >= kGridLineMinPoints && has_sub_areas(state);
    if (walk->active) begin_sub_areas(state, &walk->cursor);
}

int next_square_rms(const SquareState* state, const FileSettings* settings, SquareRmsWalk* walk, SubAreaRms* cell) {
    SubAreaValue value;
    // The active test comes first because begin_square_rms leaves the cursor unset for an inactive
    // walk.
    if (!walk->active || !next_sub_area(state, &walk->cursor, &value)) return 0;
    compute_sub_area_rms(state, settings, &value, cell);
    return 1;
}

void count_rms_bin(RunTotals* totals, const SubAreaRms* cell) {
    if (cell->bin >= 0) totals->rms_histogram[cell->bin] += 1;
}

}  // namespace vork
