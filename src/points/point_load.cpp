// Point-file loader. The header is validated against the file's size before
// any count is trusted, so a header that lies about its points fails without
// a large allocation. Records are read in blocks; the records array lives
// only until the points are binned into their squares.
#include "points/point_load.h"

#include <cstring>

#include "base/fault.h"
#include "base/file_io.h"
#include "base/numeric.h"
#include "points/las_read.h"

namespace vork {

namespace {

constexpr int32_t kReadBlockEntries = 16384;

// Bytes from the current position to the end, or -1 when the stream cannot
// tell (a pipe). The stream is back at its position either way.
int64_t bytes_remaining(FILE* stream) {
    int64_t here = file_tell(stream);
    if (here < 0 || file_seek(stream, 0, SEEK_END) != 0) return -1;
    int64_t end = file_tell(stream);
    if (file_seek(stream, here, SEEK_SET) != 0 || end < 0) return -1;
    return end - here;
}

// Checks the header's fields, and its count against the stream's size when
// the stream can tell; *size_checked says whether it could.
int validate_header(const PointFileHeader* header, FILE* stream, int* size_checked, RunError* error) {
    int64_t remaining = bytes_remaining(stream);
    *size_checked = remaining >= 0;
    return check_point_header(header, remaining, error);
}

// Grows the record array to hold at least `needed` records, at most `limit`.
int grow_records(PointRecord** records, int32_t* capacity, int32_t needed, int32_t limit) {
    if (needed <= *capacity) return 1;
    int64_t grown = *capacity ? static_cast<int64_t>(*capacity) * 2 : kReadBlockEntries;
    if (grown < needed) grown = needed;
    if (grown > limit) grown = limit;
    void* block = vork_realloc(*records, sizeof(PointRecord) * static_cast<size_t>(grown));
    if (!block) return 0;
    *records = static_cast<PointRecord*>(block);
    *capacity = static_cast<int32_t>(grown);
    return 1;
}

// Reads record_count entries, dropping the tags, into a new array. When the
// stream's size was checked the array is allocated once at its full size;
// otherwise (a pipe) it grows with the data actually read, so a header that
// lies about its count cannot make the loader take all memory.
int read_records(FILE* stream, const PointFileHeader* header, int size_checked, PointRecord** out,
                 RunError* error) {
    int entry = point_entry_size(header->tag_flag);
    int32_t count = header->record_count;
    PointRecord* records = nullptr;
    int32_t capacity = 0;
    uint8_t* block = static_cast<uint8_t*>(vork_malloc(static_cast<size_t>(kReadBlockEntries) * entry));
    if (!block || !grow_records(&records, &capacity, size_checked ? count : 1, count)) {
        vork_free(block);
        vork_free(records);
        return set_run_error(error, VORK_ERROR_MEMORY, "out of memory for %d points", count);
    }
    int32_t done = 0;
    while (done < count) {
        int32_t want = count - done;
        if (want > kReadBlockEntries) want = kReadBlockEntries;
        size_t got = std::fread(block, static_cast<size_t>(entry), static_cast<size_t>(want), stream);
        if (!grow_records(&records, &capacity, done + static_cast<int32_t>(got), count)) {
            vork_free(block);
            vork_free(records);
            return set_run_error(error, VORK_ERROR_MEMORY, "out of memory for %d points", count);
        }
        for (size_t i = 0; i < got; ++i)
            std::memcpy(&records[done + static_cast<int32_t>(i)], block + i * entry, sizeof(PointRecord));
        done += static_cast<int32_t>(got);
        if (static_cast<int32_t>(got) < want) {
            vork_free(block);
            vork_free(records);
            return set_run_error(error, VORK_ERROR_POINT_FILE,
                                 "point file ends after %d of its %d points", done, count);
        }
    }
    vork_free(block);
    *out = records;
    return 1;
}

void update_extents(FileSettings* settings, const PointRecord* record, int first) {
    double u = static_cast<double>(record->y);
    double v = -static_cast<double>(record->x);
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

int check_point_header(const PointFileHeader* header, int64_t remaining, RunError* error) {
    if (header->record_count < 0)
        return set_run_error(error, VORK_ERROR_POINT_FILE,
                             "negative record count %d in point file header", header->record_count);
    if (header->units_per_metre <= 0)
        return set_run_error(error, VORK_ERROR_POINT_FILE,
                             "units per metre %d in point file header is not positive",
                             header->units_per_metre);
    int64_t needed = static_cast<int64_t>(header->record_count) * point_entry_size(header->tag_flag);
    if (remaining >= 0 && remaining < needed)
        return set_run_error(error, VORK_ERROR_POINT_FILE,
                    "point file holds %lld bytes of points, its header promises %d points (%lld bytes)",
                    static_cast<long long>(remaining), header->record_count,
                    static_cast<long long>(needed));
    return 1;
}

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

// A LAS file becomes the header and records a point file of the same points
// would hold; from there on loading is the same.
int load_las_file(FILE* stream, FileSettings* settings, RunTotals* totals, SquareGrid* grid,
                  int32_t* stepI, int32_t* stepJ, RunError* error) {
    PointRecord* records = nullptr;
    // The LAS reader writes its reason straight into the run's error text.
    if (!las_read_file(stream, &settings->header, &records, error->text, sizeof error->text)) {
        error->code = VORK_ERROR_POINT_FILE;
        return 0;
    }
    convert_settings_to_file_units(settings);
    int ok = load_point_records(records, settings->header.record_count, settings, totals, grid, stepI,
                                stepJ, error);
    vork_free(records);
    return ok;
}

}  // namespace

int load_point_file(FILE* stream, FileSettings* settings, RunTotals* totals, SquareGrid* grid,
                    int32_t* stepI, int32_t* stepJ, RunError* error) {
    if (las_has_signature(stream))
        return load_las_file(stream, settings, totals, grid, stepI, stepJ, error);
    PointFileHeader* header = &settings->header;
    if (std::fread(header, 1, sizeof *header, stream) != sizeof *header)
        return set_run_error(error, VORK_ERROR_POINT_FILE,
                             "point file header is shorter than 56 bytes");
    int size_checked = 0;
    if (!validate_header(header, stream, &size_checked, error)) return 0;
    convert_settings_to_file_units(settings);

    PointRecord* records = nullptr;
    if (header->record_count > 0 &&
        !read_records(stream, header, size_checked, &records, error))
        return 0;
    int ok = load_point_records(records, header->record_count, settings, totals, grid, stepI, stepJ,
                                error);
    vork_free(records);
    return ok;
}

}  // namespace vork
