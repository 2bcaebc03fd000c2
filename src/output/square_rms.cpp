// Sub-area RMS lines of the grid file and the millimetre RMS histogram.
// Centres are evaluated term by term from the left, as the file's values
// depend on the rounding of each step.
#include <cmath>

#include "base/numeric.h"
#include "output/output.h"

namespace vork {

namespace {

constexpr int32_t kGridLineMinPoints = 50;

void write_cell(FILE* grid_stream, const SquareState* state, const FileSettings* settings,
                RunTotals* totals, const SubAreaValue* cell) {
    const double c = settings->cell_size;
    const double upm = settings->header.units_per_metre;
    double rms = std::sqrt(cell->sum_dz2 / cell->obs);
    double y = (static_cast<double>(cell->row) * c + state->square_min_u - settings->header.y_offset + c / 2) / upm;
    double x = -((static_cast<double>(cell->column) * c + state->square_min_v + settings->header.x_offset + c / 2) / upm);
    std::fprintf(grid_stream, "%.3f %.3f %.3f\n", x, y, rms);
    int32_t bin = trunc_to_int32(rms * 1000.0);
    if (bin >= 0 && bin < kHistogramBins) totals->rms_histogram[bin] += 1;
}

}  // namespace

int write_square_rms(FILE* grid_stream, int32_t point_count, SquareState* state,
                     const FileSettings* settings, RunTotals* totals) {
    if (point_count >= kGridLineMinPoints && has_sub_areas(state)) {
        SubAreaCursor cursor;
        SubAreaValue cell;
        begin_sub_areas(state, &cursor);
        while (next_sub_area(state, &cursor, &cell)) write_cell(grid_stream, state, settings, totals, &cell);
    }
    free_square_matrices(state);
    return 1;
}

}  // namespace vork
