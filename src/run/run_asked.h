// What a run is asked to do, apart from what it is: read once from the
// options and the host's result record before the run starts, and only
// read after that (the run state holds it as a const pointer), as a
// triangulator keeps its behaviour apart from its mesh.
#pragma once
#include <cstdint>

#include "vork.h"

namespace vork {

struct RunAsked {
    int32_t thread_count;     // as the host asked, 0 = one per core: squares
                              // are compared and LAZ chunks decoded on these
    int keep_file_log;        // the summary file lists the point files
    int want_result_stats;    // the host's result record holds the statistics
    int want_result_raster;   // the host's result record holds the raster
    int32_t (*cancel)(void* user); // asked after each step the host is told of
    void* cancel_user;
    int density;              // points per density cell are counted
    int precision;            // the smooth surface precision is assessed
    int scan_fit;             // dz is fitted on scan angle
};

}  // namespace vork
