// The state of one run: the options, settings and state of the current point
// file, its square grid, the per-square state, the run totals, the
// triangulation's shared state, the progress sink, the failure reason and
// what the run passed over. One record per call of vork_run.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/progress.h"
#include "base/run_error.h"
#include "points/point_set.h"
#include "points/square_grid.h"
#include "points/time_lines.h"
#include "stats/file_settings.h"
#include "stats/run_totals.h"
#include "stats/square_state.h"
#include "vork.h"

namespace vork {

struct TinContext;

// A growable text buffer for job-list tokens of any length.
struct TokenBuffer {
    char* text;
    size_t length;
    size_t capacity;
};

// What the run left out, for the result record: the paths of point files
// that could not be opened and the squares dropped for lack of memory. Only
// filled when the host asked for a result (`keep` set); counted always.
struct RunGaps {
    int keep;
    int32_t passed_over_count;
    int32_t passed_over_capacity;
    char** passed_over;
    int32_t dropped_count;
    int32_t dropped_capacity;
    VorkDroppedSquare* dropped;
};

struct RunState {
    FileSettings settings;
    SquareGrid grid;
    SquareState square;
    RunTotals totals;
    TinContext* tin;
    TokenBuffer textstring;   // the token under examination
    TokenBuffer binfilename;  // the path of the current point file
    ProgressSink progress;
    RunError error;           // reason of the failure, VORK_OK while none
    RunGaps gaps;
    int32_t point_files_read; // point files opened so far
    int32_t thread_count;     // as the host asked, 0 = one per core; the run
                              // itself works on the calling thread for now
    PointSelection selection; // which points are read, and their flightlines
    TimeLines time_lines;     // flightlines by GPS time, when asked
    int32_t point_sets_read;  // point sets compared so far: files, or one merged set
};

enum class JobListRead {
    entry,       // binfilename holds the next path
    exhausted,   // end of the list
    failed,      // a read error, or a token that cannot be stored (reason in state->error)
};

// Next entry of the job list.
JobListRead next_point_file(RunState* state, FILE* joblist);

void free_token_buffer(TokenBuffer* buffer);

}  // namespace vork
