// The map that "vork run --map" draws after a successful run.
#include <string>

#ifdef VORK_HAVE_MAP
#include "map_draw.h"
#endif

namespace vork_tool {

int draw_run_map(const std::string& grid, const std::string& report, const std::string& png,
                 double cell_size, std::string* error) {
#ifdef VORK_HAVE_MAP
    MapOptions options;
    map_default_options(&options);
    options.cell_size_m = cell_size;
    options.report_path = report;
    return draw_grid_map(&options, grid.c_str(), png.c_str(), error);
#else
    *error = "this build of vork cannot draw maps";
    return 0;
#endif
}

}  // namespace vork_tool
