// The grid file's line of one sub-area.
#include "output/output.h"

namespace vork {

void write_grid_line(FILE* grid_stream, const SubAreaRms* cell) {
    std::fprintf(grid_stream, "%.3f %.3f %.3f\n", cell->x, cell->y, cell->rms);
}

}  // namespace vork
