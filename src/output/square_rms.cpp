// Sub-area RMS lines of the grid file and the millimetre RMS histogram, both
// from one computation of each sub-area's values.
#include <cmath>

#include "base/numeric.h"
#include "output/output.h"
#include "output/raster_grid.h"

namespace vork {

namespace {

// Squares with fewer points add nothing to the grid file, the histogram or the raster.
constexpr int32_t kGridLineMinPoints = 50;

void write_cell(FILE* grid_stream, const SubAreaOutput* cell, RunTotals* totals) {
    std::fprintf(grid_stream, "%.3f %.3f %.3f\n", cell->x, cell->y, cell->rms);
    // A bin of -1 lies outside the histogram: the sub-area still gets its line but is not counted.
    if (cell->bin >= 0) totals->rms_histogram[cell->bin] += 1;
}

}  // namespace

void sub_area_output(const SquareState* state, const FileSettings* settings, const SubAreaValue* value,
                     SubAreaOutput* cell) {
    const double c = settings->cell_size;
    const double upm = settings->header.units_per_metre;
    cell->row = value->row;
    cell->column = value->column;
    cell->sum_dz2 = value->sum_dz2;
    cell->obs = value->obs;
    // Needs obs above 0; the quotient is otherwise not a usable mean.
    cell->rms = std::sqrt(cell->sum_dz2 / cell->obs);
    // c / 2 moves from the cell's lower edge to its centre, and the division by upm comes last to
    // give metres. Row 2 with c 10, square_min_u 100, no offset and upm 1 gives 20 + 100 + 5 =
    // 125.
    cell->y = (static_cast<double>(value->row) * c + state->square_min_u - settings->header.y_offset + c / 2) / upm;
    // The v axis runs against map x, hence the negation; x_offset is added inside it and so ends
    // up subtracted.
    cell->x = -((static_cast<double>(value->column) * c + state->square_min_v + settings->header.x_offset + c / 2) /
                upm);
    // Truncates to whole millimetres: an RMS of 0.0237 m goes to bin 23.
    int32_t bin = trunc_to_int32(cell->rms * 1000.0);
    cell->bin = bin >= 0 && bin < kHistogramBins ? bin : -1;
}

int write_square_rms(FILE* grid_stream, int32_t point_count, SquareState* state,
                     const FileSettings* settings, RunTotals* totals, RasterAccumulator* raster) {
    if (point_count >= kGridLineMinPoints && has_sub_areas(state)) {
        SubAreaCursor cursor;
        SubAreaValue value;
        begin_sub_areas(state, &cursor);
        while (next_sub_area(state, &cursor, &value)) {
            SubAreaOutput cell;
            sub_area_output(state, settings, &value, &cell);
            write_cell(grid_stream, &cell, totals);
            // The result can be ignored because the accumulator records the failure and
            // build_raster_grid reports it. A null raster means none is wanted.
            if (raster) raster_add_cell(raster, &cell);
        }
    }
    // Runs for skipped squares too, and only after the cursor has finished reading from state.
    free_square_matrices(state);
    return 1;
}

}  // namespace vork
