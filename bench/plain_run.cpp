// One run of a job list with some speed paths switched to their
// straightforward paths, for benchmarks that time both:
//   vork_plain_run PLAIN_BITS THREADS JOBLIST REPORT GRID
// (PLAIN_BITS: PlainPath bits of src/base/plain_paths.h, 0 = the speed
// paths; classes 2, 5 m cells, dz limit 0.5 m). Exits 0 when the run
// completed.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "run/plain_run.h"

namespace {
void drop_line(void*, const char*) {}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: vork_plain_run PLAIN_BITS THREADS JOBLIST REPORT GRID\n");
        return 2;
    }
    const int32_t classes[] = {2};
    VorkRunOptions o;
    std::memset(&o, 0, sizeof o);
    o.size = sizeof o;
    o.joblist_path = argv[3];
    o.report_path = argv[4];
    o.grid_path = argv[5];
    o.class_count = 1;
    o.classes = classes;
    o.cell_size = 5.0f;
    o.dz_limit = 0.5f;
    o.thread_count = std::atoi(argv[2]);
    o.progress = drop_line;
    int32_t ok = vork::run_with_plain_paths(&o, nullptr, static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 0)));
    if (!ok) std::fprintf(stderr, "vork_plain_run: %s\n", vork_last_error());
    return ok ? 0 : 1;
}
