// Loading of one point file: header, records, extents, the file's strip table
// and the run's flightline table, then the square grid.
#pragma once
#include <cstdint>
#include <cstdio>

#include "base/run_error.h"
#include "points/las_crs.h"
#include "stats/run_totals.h"
#include "stats/file_settings.h"
#include "points/point_set.h"
#include "points/square_grid.h"

namespace vork {

// Loads the file open on `stream` (binary mode, at the start of the file; a
// pipe works too): a point file or any other format of the point sources,
// told from its first bytes. On success returns 1: the header is in
// settings->header, the settings are in file units, the strip and line
// tables are extended, the grid is built and *stepI, *stepJ hold its rows
// and columns (0 and 0 for a file without points). On failure returns 0
// with the reason in `error` (VORK_ERROR_POINT_FILE, or VORK_ERROR_MEMORY)
// and no grid.
//
// A file that can be read again, in a format of plain records, is read in
// three passes (extents and flightlines, the squares' counts, each record
// straight into its square), so the grid's block is the only copy of the
// points; any other stream (a pipe) or format (compressed blocks) is read
// whole and binned through a sorted copy.
int load_point_file(FILE* stream, FileSettings* settings, RunTotals* totals, SquareGrid* grid,
                    int32_t* stepI, int32_t* stepJ, RunError* error);

// The same, reading on up to `threads` threads (0: one per core) where the
// format decodes in independent blocks (LAZ chunks); the results are the
// same for every thread count. Where `crs` is not null it receives, on
// success, the coordinate system of the file's header (to be released with
// free_las_crs): the way to have it from a file that is read only once.
int load_point_file_threads(FILE* stream, int32_t threads, FileSettings* settings, RunTotals* totals,
                            SquareGrid* grid, int32_t* stepI, int32_t* stepJ, RunError* error,
                            LasCrs* crs = nullptr);
// The same with the loader's speed paths switched by PlainPath bits
// (base/plain_paths.h; kPlainLayers: a LAZ file decoded in every field).
int load_point_file_plain(FILE* stream, int32_t threads, uint32_t plain_paths, FileSettings* settings,
                          RunTotals* totals, SquareGrid* grid, int32_t* stepI, int32_t* stepJ, RunError* error,
                          LasCrs* crs = nullptr);
// The straightforward load the others must match: the records read whole
// on the calling thread, every field decoded, and binned through a sorted
// copy, whatever the stream.
int load_point_file_whole(FILE* stream, FileSettings* settings, RunTotals* totals, SquareGrid* grid,
                          int32_t* stepI, int32_t* stepJ, RunError* error, LasCrs* crs = nullptr);
// Loads opened sources as one point set: set to one frame, read in order
// with `selection` applied, then as load_point_file (settings->header is
// the first source's in the joined frame, with the number of points kept).
// On failure *failed is the index of the source at fault, -1 when none is.
int load_point_set(PointSource* sources, int32_t count, const PointSelection* selection,
                   FileSettings* settings, RunTotals* totals, SquareGrid* grid, int32_t* stepI,
                   int32_t* stepJ, int32_t* failed, RunError* error);

// The part of loading that follows the records: extents, strip and line
// tables and square grid of `count` records in file order. Shared by every
// input format. Same results as load_point_file, through a copy of the
// records sorted into the squares (the records stay the caller's).
int load_point_records(const PointRecord* records, int32_t count, FileSettings* settings,
                       RunTotals* totals, SquareGrid* grid, int32_t* stepI, int32_t* stepJ,
                       RunError* error);

}  // namespace vork
