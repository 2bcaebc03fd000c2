// The map that "vork run --map" draws after a successful run.
#include "run_map.h"

#ifdef VORK_HAVE_MAP
#include "map_draw.h"
#endif

namespace vork_tool {

int draw_run_map(const std::string& grid, const RunMapNumbers& numbers, const std::string& png,
                 double cell_size, std::string* error) {
#ifdef VORK_HAVE_MAP
    MapOptions options;
    map_default_options(&options);
    options.cell_size_m = cell_size;
    options.have_numbers = 1;
    options.survey_rms_m = numbers.survey_rms_m;
    options.histogram = numbers.histogram;
    options.level50 = numbers.level50;
    options.level95 = numbers.level95;
    options.survey = numbers.survey;
    options.detail = map_detail(numbers.classes, numbers.dz_limit_m, numbers.requirement);
    return draw_grid_map(&options, grid.c_str(), png.c_str(), error);
#else
    (void)grid, (void)numbers, (void)png, (void)cell_size;
    *error = "this build of vork cannot draw maps";
    return 0;
#endif
}

}  // namespace vork_tool
