// Partial results of a run split by point file, and their merge. A partial
// holds, per point-file entry of its slice of the job list, what the commit
// of that file consumes: whether it could be opened, its header, settings
// and flightlines in order of first appearance, and per occupied square in
// visit order the square's result (progress lines, every difference with
// its flightlines, the sub-area sums). A merge feeds them back through the
// run's own loop and commit, so one run of the whole list and a merge of
// its slices print the same bytes.
//
// Layout (little-endian): "VORKPART", version, the run's classes, cell size
// and dz limit; records tagged 'M' (an entry that could not be opened), 'F'
// (a point file) followed by its 'S' records (squares), 'Z' (the end); a
// trailer with the slice [from, to), the number of entries of the whole
// job list, a checksum of their paths, and a CRC-32 of all bytes before it.
// From version 2 on an 'F' record ends with the coordinate system the file
// declares (EPSG code, WKT, note), so that a merge's rasters and summary
// name it as a run of the whole list does; version 1 partials still merge,
// without it.
#pragma once
#include <cstdint>
#include <cstdio>

#include "base/run_error.h"
#include "vork.h"

namespace vork {

struct RunState;
struct Square;
struct SquareResult;
struct PartialWriter;
struct PartialReader;

constexpr uint32_t kPartialVersion = 2;
constexpr uint32_t kPartialOldestVersion = 1;   // the oldest a merge reads

// ---- Writing (vork run --partial) ---------------------------------------------

// Starts the partial of a run under a temporary name beside o->partial_path.
// 0 (reason in state->error) when it cannot be created.
int partial_writer_open(RunState* state, const VorkRunOptions* o);

// Notes an entry of the job list, inside the slice or not, for the
// checksum of the list that lets a merge refuse slices of different lists.
void partial_note_entry(PartialWriter* writer, const char* path);

int partial_write_missing(RunState* state, const char* path);
// The coordinate system the point file being read declares, for its 'F'
// record (`wkt` may be null). 0 when it cannot be kept (out of memory).
int partial_note_file_crs(PartialWriter* writer, int32_t epsg, const char* wkt, const char* note);
// The loaded point file (settings, strips, rows) before its squares.
int partial_write_file(RunState* state, const char* path, int32_t stepI);
int partial_write_square(RunState* state, const Square* square, SquareResult* result);

// Writes the trailer and renames the partial to its name. `entry_count` is
// the number of entries of the whole job list.
int partial_writer_finish(RunState* state, int64_t entry_count);

// Removes the unfinished partial (a failed run leaves none).
void partial_writer_discard(RunState* state);

// ---- Merging ------------------------------------------------------------------

// 1 when the options ask for a merge of partials.
int replays_partials(const VorkRunOptions* o);

enum class SplitCheck {
    plain_checks,     // a run of point files, partial or not: the plain checks apply
    merge_accepted,   // a merge of partials whose options are sound
    refused,          // reason in `error`
};

// Checks the options a merge of partials or a partial run takes.
SplitCheck check_split_options(const VorkRunOptions* o, RunError* error);

// Opens the partials of a merge: every file given is checked whole
// (magic, version, sizes, checksum, agreeing settings, slices that follow
// each other and cover the job list) before anything is replayed; blocks
// of the host are checked as they come. Sets the run's classes, cell size
// and dz limit in `o` from the first partial. 0 with the reason.
int partial_reader_open(RunState* state, VorkRunOptions* o);

enum class PartialEntry {
    missing,     // an entry that could not be opened; *path is its path
    file,        // a point file follows; *path is its path
    exhausted,   // the last partial is done
    failed,      // a damaged partial or a host failure (reason in state->error)
};

PartialEntry partial_next_entry(RunState* state, const char** path);

// Sets the file's settings and extends the run's flightline table as
// loading the file did. 0 with the reason.
int partial_read_file(RunState* state, int32_t* stepI, int32_t* square_count);

// Commits the file's squares row by row with the row progress lines,
// through the run's commit. 0 with the reason.
int partial_replay_squares(RunState* state, FILE* grid_stream, int32_t stepI);

void partial_reader_close(RunState* state);

}  // namespace vork
