// Peak memory and time of loading one point file into the square grid, one
// load per process so that the process's peak resident size is the load's:
//
//   vork_bench_load FILE copy|passes THREADS
//
// `copy` reads the records and bins them through a sorted copy (the records
// and the grid's block both held at the peak); `passes` is the loader's
// way (a counting pass over the file, then a pass that reads every record
// straight into its square: the grid's block is the only copy).
// Prints the points, the file's bytes, load seconds, peak resident bytes,
// bytes per point and peak over file size, on one line.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/fault.h"
#include "points/point_load.h"
#include "points/point_source.h"
#include "points/square_grid.h"
#include "stats/file_settings.h"
#include "stats/run_totals.h"

namespace {

using namespace vork;

int load_through_copy(FILE* stream, FileSettings* settings, RunTotals* totals, SquareGrid* grid, RunError* error) {
    PointSource source;
    PointRecord* records = nullptr;
    int ok = point_source_open(&source, stream, error);
    if (ok) {
        settings->header = source.header.point_header;
        settings->cell_size *= settings->header.units_per_metre;
        settings->square_size *= settings->header.units_per_metre;
        ok = point_source_read_all(&source, &records, 1);
    }
    point_source_close(&source);
    int32_t stepI = 0, stepJ = 0;
    ok = ok && load_point_records(records, settings->header.record_count, settings, totals, grid, &stepI, &stepJ,
                                  error);
    vork_free(records);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || (std::strcmp(argv[2], "copy") != 0 && std::strcmp(argv[2], "passes") != 0)) {
        std::fprintf(stderr, "usage: vork_bench_load FILE copy|passes THREADS\n");
        return 2;
    }
    int in_place = std::strcmp(argv[2], "passes") == 0;
    int32_t threads = std::atoi(argv[3]);
    FILE* stream = std::fopen(argv[1], "rb");
    if (!stream) {
        std::perror(argv[1]);
        return 1;
    }
    FileSettings settings{};
    RunTotals totals{};
    reset_run_totals(&totals);
    reset_file_settings(&settings, 5, 5.0, 0.5f);
    SquareGrid grid{};
    RunError error{};
    int32_t stepI = 0, stepJ = 0;
    auto start = std::chrono::steady_clock::now();
    int ok = in_place ? load_point_file_threads(stream, threads, &settings, &totals, &grid, &stepI, &stepJ, &error)
                      : load_through_copy(stream, &settings, &totals, &grid, &error);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ok) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.text);
        return 1;
    }
    std::fseek(stream, 0, SEEK_END);
    double file_bytes = static_cast<double>(std::ftell(stream));
    std::fclose(stream);
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    double peak = static_cast<double>(usage.ru_maxrss) * 1024.0;
    double points = static_cast<double>(settings.header.record_count);
    std::printf("%12.0f %12.0f %10.3f %14.0f %8.1f %8.2f\n", points, file_bytes, seconds, peak, peak / points,
                peak / file_bytes);
    free_square_grid(&grid);
    free_file_settings(&settings);
    free_run_totals(&totals);
    return 0;
}
