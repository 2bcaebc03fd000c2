// Point-file loader: any format the point sources read (a point file, LAS, LAZ)
// becomes a header and its records, then extents, flightline tables and the
// square grid: in passes over a file that can be read again, straight into
// the squares; otherwise through a records array that lives only until the
// points are binned into their squares.
#include "points/point_load.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "base/file_io.h"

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

// What follows the records, for both ways of building the grid: extents,
// then the strip and line tables.
int scan_records(const PointRecord* records, int32_t count, FileSettings* settings, RunTotals* totals,
                 RunError* error) {
    for (int32_t i = 0; i < count; ++i) update_extents(settings, &records[i], i == 0);
    return register_lines(records, count, settings, totals, error);
}

int take_grid(SquareGridResult built, const SquareGrid* grid, int32_t* stepI, int32_t* stepJ, RunError* error) {
    if (built == SquareGridResult::too_many_squares)
        return set_run_error(error, VORK_ERROR_POINT_FILE,
                             "the points span a grid of more than %d squares of 100 m", INT32_MAX);
    if (built == SquareGridResult::out_of_memory)
        return set_run_error(error, VORK_ERROR_MEMORY, "out of memory building the square grid");
    *stepI = grid->rows;
    *stepJ = grid->columns;
    return 1;
}

}  // namespace

int load_point_records(const PointRecord* records, int32_t count, FileSettings* settings,
                       RunTotals* totals, SquareGrid* grid, int32_t* stepI, int32_t* stepJ,
                       RunError* error) {
    if (!scan_records(records, count, settings, totals, error)) return 0;
    return take_grid(build_square_grid(grid, settings, records, count), grid, stepI, stepJ, error);
}

namespace {

void convert_settings_to_file_units(FileSettings* settings) {
    settings->cell_size = settings->cell_size * settings->header.units_per_metre;
    settings->square_size = settings->square_size * settings->header.units_per_metre;
}

}  // namespace

namespace {

// Records per batch of a pass over the file.
constexpr int32_t kPassBatch = 65536;

enum class Pass {
    scan,    // extents, strip and line tables
    count,   // the squares' points
    place,   // each record into its square
};

struct PassLoad {
    FileSettings* settings;
    RunTotals* totals;
    SquareGridPasses* grid;
    PointRecord* batch;      // kPassBatch records
    int32_t count;           // the file's points
    RunError* error;
};

int file_changed(RunError* error) {
    return set_run_error(error, VORK_ERROR_POINT_FILE, "the file changed while it was read");
}

int take_batch(PassLoad* load, Pass pass, int32_t n, int32_t done) {
    const PointRecord* records = load->batch;
    switch (pass) {
        case Pass::scan:
            for (int32_t i = 0; i < n; ++i) update_extents(load->settings, &records[i], done + i == 0);
            return register_lines(records, n, load->settings, load->totals, load->error);
        case Pass::count:
            if (square_grid_passes_count(load->grid, records, n)) return 1;
            return set_run_error(load->error, VORK_ERROR_MEMORY, "out of memory building the square grid");
        case Pass::place:
            return square_grid_passes_place(load->grid, records, n) || file_changed(load->error);
    }
    return 0;
}

int read_pass(PassLoad* load, PointSource* source, Pass pass) {
    int32_t done = 0;
    while (done < load->count) {
        size_t want = static_cast<size_t>(std::min(kPassBatch, load->count - done));
        size_t got = 0;
        if (!point_source_fill(source, load->batch, want, &got)) return 0;
        if (got == 0)
            return point_source_fail(source, VORK_ERROR_POINT_FILE, "the file ends after %d of its %d points", done,
                                     load->count);
        if (!take_batch(load, pass, static_cast<int32_t>(got), done)) return 0;
        done += static_cast<int32_t>(got);
    }
    return 1;
}

// Back to the file's start for the next pass; the header must read as it
// did.
int reopen(PointSource* source, FILE* stream, const PointFileHeader* header, RunError* error) {
    int64_t start = source->file.start;
    point_source_close(source);
    if (file_seek(stream, start, SEEK_SET) != 0) return file_changed(error);
    std::clearerr(stream);
    if (!point_source_open(source, stream, error)) return 0;
    if (std::memcmp(&source->header.point_header, header, sizeof *header) != 0) return file_changed(error);
    return 1;
}

// The three passes over a file that can be read again; the grid's block is
// the only copy of the points.
int load_in_passes(PassLoad* load, PointSource* source, FILE* stream, SquareGrid* grid, int32_t* stepI,
                   int32_t* stepJ) {
    FileState before, after;
    PointFileHeader header = source->header.point_header;
    if (!file_state(stream, &before)) return file_changed(load->error);
    if (!read_pass(load, source, Pass::scan)) return 0;
    SquareGridResult started = square_grid_passes_start(&load->grid, grid, load->settings, load->count);
    int ok = take_grid(started, grid, stepI, stepJ, load->error) && reopen(source, stream, &header, load->error) &&
             read_pass(load, source, Pass::count);
    if (ok && !square_grid_passes_allocate(load->grid))
        ok = set_run_error(load->error, VORK_ERROR_MEMORY, "out of memory building the square grid");
    ok = ok && reopen(source, stream, &header, load->error) && read_pass(load, source, Pass::place);
    if (ok && (!file_state(stream, &after) || !file_state_equal(&before, &after))) ok = file_changed(load->error);
    if (!square_grid_passes_end(load->grid, ok) && ok) ok = file_changed(load->error);
    return ok;
}

// The records read whole, then binned through a sorted copy: a stream that
// cannot be read twice (a pipe) or a count the file's size does not vouch for.
int load_whole(PointSource* source, FileSettings* settings, RunTotals* totals, SquareGrid* grid, int32_t* stepI,
               int32_t* stepJ, RunError* error, int32_t threads) {
    PointRecord* records = nullptr;
    if (!point_source_read_all(source, &records, threads)) return 0;
    int ok = load_point_records(records, settings->header.record_count, settings, totals, grid, stepI, stepJ, error);
    vork_free(records);
    return ok;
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
    int ok = point_source_open(&source, stream, error);
    if (ok) {
        settings->header = source.header.point_header;
        convert_settings_to_file_units(settings);
        int32_t count = settings->header.record_count;
        PassLoad load = {settings, totals, nullptr, nullptr, count, error};
        // Reading again costs little only where records are read as they
        // stand; a format with a parallel fill of its own decodes blocks.
        int again = source.file.seekable && source.header.count_checked && !source.ops->fill_all && count > 0 &&
                    source.header.point_count == static_cast<uint64_t>(count);
        if (again) load.batch = static_cast<PointRecord*>(vork_malloc(sizeof(PointRecord) * kPassBatch));
        if (again && !load.batch)
            ok = set_run_error(error, VORK_ERROR_MEMORY, "out of memory reading the points");
        else if (again)
            ok = load_in_passes(&load, &source, stream, grid, stepI, stepJ);
        else
            ok = load_whole(&source, settings, totals, grid, stepI, stepJ, error, threads);
        vork_free(load.batch);
    }
    point_source_close(&source);
    return ok;
}

}  // namespace vork
