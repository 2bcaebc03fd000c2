// Point-file loader: any format the point sources read (a point file, LAS, LAZ)
// becomes a header and its records, then extents, flightline tables and the
// square grid. The records array lives only until the points are binned
// into their squares.
#include "points/point_load.h"

#include <cstring>
#include <thread>

#include "base/fault.h"
#include "base/numeric.h"
#include "points/point_source.h"

namespace vork {

namespace {

void update_extents(FileSettings* settings, const PointRecord* record, int first) {
    // v = -x wraps as in the strip TINs (-INT_MIN is INT_MIN), so a point
    // is binned where its TIN puts it.
    double u = static_cast<double>(record->y);
    double v = static_cast<double>(wrap_neg(record->x));
    if (first) {
        settings->file_min_u = settings->file_max_u = u;
        settings->file_min_v = settings->file_max_v = v;
        return;
    }
    if (u < settings->file_min_u) settings->file_min_u = u;
    if (u > settings->file_max_u) settings->file_max_u = u;
    if (v < settings->file_min_v) settings->file_min_v = v;
    if (v > settings->file_max_v) settings->file_max_v = v;
}

// Enters every record's flightline in the strip and line tables, in order of
// first appearance. Consecutive points mostly share a flightline, so the
// last one is remembered; the tables come out as a scan per point gives.
int register_lines(const PointRecord* records, int32_t count, FileSettings* settings,
                   RunTotals* totals, RunError* error) {
    int32_t last_line = -1;
    for (int32_t i = 0; i < count; ++i) {
        int32_t line = records[i].line;
        if (line == last_line) continue;
        last_line = line;
        if (strip_index(settings, line) < 0 && add_strip(settings, line) < 0)
            return set_run_error(error, VORK_ERROR_MEMORY, "out of memory for the flightline table");
        if (line_index(totals, line) < 0 && add_line(totals, line) < 0)
            return set_run_error(error, VORK_ERROR_MEMORY, "out of memory for the flightline table");
    }
    return 1;
}

}  // namespace

int load_point_records(const PointRecord* records, int32_t count, FileSettings* settings,
                       RunTotals* totals, SquareGrid* grid, int32_t* stepI, int32_t* stepJ,
                       RunError* error) {
    for (int32_t i = 0; i < count; ++i) update_extents(settings, &records[i], i == 0);
    if (!register_lines(records, count, settings, totals, error)) return 0;
    SquareGridResult built = build_square_grid(grid, settings, records, count);
    if (built == SquareGridResult::too_many_squares)
        return set_run_error(error, VORK_ERROR_POINT_FILE,
                             "the points span a grid of more than %d squares of 100 m", INT32_MAX);
    if (built == SquareGridResult::out_of_memory)
        return set_run_error(error, VORK_ERROR_MEMORY, "out of memory building the square grid");
    *stepI = grid->rows;
    *stepJ = grid->columns;
    return 1;
}

namespace {

void convert_settings_to_file_units(FileSettings* settings) {
    settings->cell_size = settings->cell_size * settings->header.units_per_metre;
    settings->square_size = settings->square_size * settings->header.units_per_metre;
}

}  // namespace

int load_point_set(PointSource* sources, int32_t count, const PointSelection* selection,
                   FileSettings* settings, RunTotals* totals, SquareGrid* grid, int32_t* stepI,
                   int32_t* stepJ, int32_t* failed, RunError* error) {
    if (!point_set_join_frames(sources, count, failed, error)) return 0;
    settings->header = sources[0].header.point_header;
    convert_settings_to_file_units(settings);
    PointRecord* records = nullptr;
    int32_t kept = 0;
    if (!point_set_read(sources, count, selection, &records, &kept, failed, error)) return 0;
    settings->header.record_count = kept;
    int ok = load_point_records(records, kept, settings, totals, grid, stepI, stepJ, error);
    vork_free(records);
    return ok;
}

int load_point_file(FILE* stream, FileSettings* settings, RunTotals* totals, SquareGrid* grid,
                    int32_t* stepI, int32_t* stepJ, RunError* error) {
    return load_point_file_threads(stream, 1, settings, totals, grid, stepI, stepJ, error);
}

int load_point_file_threads(FILE* stream, int32_t threads, FileSettings* settings, RunTotals* totals,
                            SquareGrid* grid, int32_t* stepI, int32_t* stepJ, RunError* error) {
    if (threads == 0) {
        unsigned cores = std::thread::hardware_concurrency();
        threads = cores ? static_cast<int32_t>(cores) : 1;
    }
    // Every format arrives as the header a point file of its points has and
    // its records in file order; from there on loading is the same.
    PointSource source;
    PointRecord* records = nullptr;
    int ok = point_source_open(&source, stream, error);
    if (ok) {
        settings->header = source.header.point_header;
        convert_settings_to_file_units(settings);
        ok = point_source_read_all(&source, &records, threads);
    }
    point_source_close(&source);
    if (!ok) return 0;
    ok = load_point_records(records, settings->header.record_count, settings, totals, grid, stepI, stepJ,
                            error);
    vork_free(records);
    return ok;
}

}  // namespace vork
