// One way in for every point format. A point source reads one file through
// its SourceFile: it is chosen by the file's first bytes (no seeking back,
// so a pipe works like a file), says what the header holds, hands out the
// points as PointRecords in file order, and releases what it took. The
// loader, `vork info` and `vork convert` read every format through this;
// a new format is one new PointSourceOps in the table of point_source.cpp.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/point_file.h"
#include "base/run_error.h"
#include "points/las_crs.h"
#include "points/point_source_file.h"

namespace vork {

// What some formats carry per point beside the record: the return numbering
// and the GPS time, used to select returns and to number flightlines by
// time. The flags say which of them a source hands out.
enum PointExtraFlags { kPointExtraReturns = 1, kPointExtraGpsTime = 2, kPointExtraScanAngle = 4 };

struct PointExtras {
    double gps_time;
    uint8_t return_number;   // 1 for the first return of a pulse
    uint8_t return_count;    // returns of the pulse
    int16_t scan_angle;      // hundredths of a degree, signed as the format stores it
};

// What a file's header says, in terms every format shares.
struct PointSourceHeader {
    const char* format_name;      // "point file", "LAS"
    char description[256];        // one line for a summary: version, record layout
    uint64_t point_count;         // the number of points the header promises
    // 1 when the file vouches for point_count (its size holds that many
    // plain records, or a compressed format's block table counts them), so
    // an array of point_count records may be allocated at once.
    int count_checked;
    // The header a point file of these points has: units per metre and the
    // x, y, z offsets in file units. For a point file, its own header.
    PointFileHeader point_header;
    int has_extent;               // 1 when the header records the extent
    double extent_min[3];         // x, y, z in metres, as the header records them
    double extent_max[3];
    int extras;                   // PointExtraFlags the source hands out
    uint32_t record_bytes;        // bytes of one record in the file, for read_at
    // Empty, or why a run refuses the file's coordinates (a scale that is not
    // 1/n metre, geographic coordinates, an offset out of range). Only a
    // source opened with point_source_open_any_units gets this far with such
    // a file; it then hands out no points (units_per_metre is 0).
    RunError run_refusal;
    // The coordinate system the file declares, taken while its header and
    // records were read (so a file from a pipe keeps it too); a note says
    // why none is known. The source owns the WKT text until it is closed.
    LasCrs crs;
};

struct PointSource;

// A format's operations. `matches` and `open` are required, the rest are
// called only on an opened source.
struct PointSourceOps {
    const char* format_name;
    // 1 when the file's first bytes (`length` of them, fewer than
    // kSourceHeadBytes only for a short file) are this format's.
    int (*matches)(const uint8_t* head, size_t length);
    // Reads and checks the header from source->file, fills source->header
    // and prepares to hand out points. Returns 1, or 0 with the reason in
    // source->error and nothing left allocated.
    int (*open)(PointSource* source);
    // Converts up to `capacity` next points into `records`; *count says how
    // many, 0 once every promised point is out. Returns 1, or 0 with the
    // reason (a short file, a point that does not convert).
    int (*fill)(PointSource* source, PointRecord* records, size_t capacity, size_t* count);
    // Optional (null when the format has none): every remaining point into
    // `records` (room for `count`, the remaining number), each at its file
    // position, on up to `threads` threads, counted in points_done. For
    // formats whose blocks decode independently; the records equal what
    // `fill` gives, whatever the thread count.
    int (*fill_all)(PointSource* source, PointRecord* records, uint64_t count, int32_t threads);
    // Optional (null when the format cannot): before the first fill, hand
    // out the points and describe the header in another integer frame,
    // stored' = stored × factor + shift[axis] (see point_source_frame.h).
    // Returns 1, or 0 with the reason.
    int (*set_frame)(PointSource* source, int32_t units_per_metre, const double offset[3],
                     int64_t factor, const int64_t shift[3]);
    // Releases the format's state; the stream stays with the caller.
    void (*close)(PointSource* source);
    // Optional (null when the format carries no extras): `fill` that also
    // writes each record's extras into `extras`, the same count.
    int (*fill_extras)(PointSource* source, PointRecord* records, PointExtras* extras, size_t capacity,
                       size_t* count);
    // Optional (null when the format cannot): the points first ...
    // first + n - 1 read from their place in the file into `records`, through
    // `scratch` (room for n × header.record_bytes), without moving the source,
    // so that several threads may read one source at once. Only on a stream
    // that can seek; the records equal what `fill` gives. Returns 1, or 0 with
    // the reason in `error` (the caller's, one per thread).
    int (*read_at)(const PointSource* source, uint64_t first, size_t n, uint8_t* scratch, PointRecord* records,
                   RunError* error);
};

struct PointSource {
    const PointSourceOps* ops;
    SourceFile file;
    PointSourceHeader header;
    uint64_t points_done;         // points handed out so far
    void* state;                  // the format's own, vork_malloc'ed by open
    RunError* error;              // the caller's record, where failures are set
    int any_units;                // opened by point_source_open_any_units
};

// Reads the first bytes of `stream` (standing at the start of its file),
// picks the first format of the table whose signature they carry (a point
// file, which has none, last) and opens it. Every failure of the source,
// here and later, is set in `error` (VORK_ERROR_POINT_FILE for the file's
// faults, VORK_ERROR_MEMORY). Returns 1, or 0 with nothing allocated.
// Close the source either way.
int point_source_open(PointSource* source, FILE* stream, RunError* error);

// point_source_open for a caller that does not convert the points into a
// run's units (`vork info`, a LAZ file's plain LAS copy): a LAS or LAZ file
// whose coordinates a run refuses opens too, with the reason in
// header.run_refusal, and refuses every fill with that reason.
int point_source_open_any_units(PointSource* source, FILE* stream, RunError* error);

// Opens `stream` as the given format, whatever its first bytes say (the
// format's open refuses a file that is not its own). Same results.
int point_source_open_format(PointSource* source, FILE* stream, const PointSourceOps* ops,
                             RunError* error);

// Up to `capacity` next points in file order; *count is 0 at the end.
// Returns 1, or 0 with the reason in source->error.
int point_source_fill(PointSource* source, PointRecord* records, size_t capacity, size_t* count);

// `fill` with each record's extras in `extras` (null: plain `fill`). A
// format without extras refuses a non-null `extras` with the reason.
int point_source_fill_extras(PointSource* source, PointRecord* records, PointExtras* extras,
                             size_t capacity, size_t* count);

// Every remaining point into `records` (room for `count`, which must be the
// remaining number): the format's parallel fill where it has one, batches
// of `fill` otherwise. Returns 1, or 0 with the reason.
int point_source_fill_all(PointSource* source, PointRecord* records, uint64_t count, int32_t threads);

// Every promised point into a new vork_malloc'ed array (*records; nullptr
// for no points). A count checked against the file's size is allocated at
// once; an unchecked one (a pipe) grows with the points actually read, so a
// header that lies cannot make the reader take all memory. Returns 1, or 0
// with the reason and nothing allocated.
int point_source_read_all(PointSource* source, PointRecord** records, int32_t threads);

// Releases what the format took and the coordinate system's text; safe on a
// source whose open failed.
void point_source_close(PointSource* source);

// Moves the source's coordinate system to `crs` (released with free_las_crs
// by the caller); the source keeps none. Nothing when `crs` is null.
void point_source_take_crs(PointSource* source, LasCrs* crs);

// The number of points the header of the file open on `stream` promises
// (opened as point_source_open_any_units opens it); 0 when the file is no
// point, LAS or LAZ file, or its header cannot be read or held in memory.
// The stream stays with the caller, not wound back.
uint64_t point_source_header_count(FILE* stream);

// Sets the code and reason in source->error; returns 0, so a failing step
// can `return` it.
int point_source_fail(PointSource* source, VorkErrorCode code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The same for a fault of the point file where no source is at hand (header
// checks, record conversion, frames): VORK_ERROR_POINT_FILE in `error`.
int point_file_fail(RunError* error, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace vork
