// The map that "vork run --map" draws after a successful run, titled with
// the run's own numbers rather than anything read back from its report.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vork_tool {

struct RunMapNumbers {
    double survey_rms_m;
    std::vector<int64_t> histogram;   // sub-areas per millimetre bin
    int level50, level95;
    std::string survey;             // the job list, or the files given
    std::vector<int32_t> classes;
    double dz_limit_m;
    std::string requirement;        // "QL2"; empty: none
};

// Draws the grid file into `png`. Returns 1, or 0 with the reason.
int draw_run_map(const std::string& grid, const RunMapNumbers& numbers, const std::string& png,
                 double cell_size, std::string* error);

}  // namespace vork_tool
