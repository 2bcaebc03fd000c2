// Each sub-area's values computed once, then counted, printed and collected.
#include "run/sub_area_commit.h"

#include "output/output.h"
#include "stats/sub_area_rms.h"

namespace vork {

void commit_sub_areas(FILE* grid_stream, int32_t point_count, SquareState* state, const FileSettings* settings,
                      RunTotals* totals, RasterAccumulator* raster) {
    SquareRmsWalk walk;
    SubAreaRms cell;
    begin_square_rms(state, point_count, &walk);
    while (next_square_rms(state, settings, &walk, &cell)) {
        count_rms_bin(totals, &cell);
        write_grid_line(grid_stream, &cell);
        if (raster) raster_add_cell(raster, &cell);
    }
}

}  // namespace vork
