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
#include "output/extra_outputs.h"
#include "output/summary.h"
#include "output/verdict.h"
#include "run/result_stats.h"
#include "points/point_set.h"
#include "points/square_grid.h"
#include "points/time_lines.h"
#include "stats/file_settings.h"
#include "stats/run_totals.h"
#include "stats/square_state.h"
#include "vork.h"

namespace vork {

struct TinContext;

// A job-list token: stored up to kMaxTokenLength bytes, the rest of a longer
// token read and dropped, so that no input grows memory without bound.
struct TokenBuffer {
    char* text;
    size_t length;
    size_t capacity;
    int truncated;   // longer than kMaxTokenLength: names no file
};

constexpr size_t kMaxTokenLength = 64 * 1024;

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

// The entries of a job list that cannot be read twice (a pipe): kept from
// the check of the outputs for the run, up to kMaxPipedJobListBytes of paths.
struct PipedEntry {
    char* text;
    int names_file;   // 0: too long or holding a NUL byte, passed over
};

struct PipedJobList {
    int active;
    PipedEntry* entries;
    int32_t count;
    int32_t capacity;
    size_t bytes;
};

constexpr size_t kMaxPipedJobListBytes = size_t{64} << 20;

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
    PipedJobList piped;
    int32_t point_files_read; // point files opened so far
    int32_t thread_count;     // as the host asked, 0 = one per core: LAZ chunks
                              // decode on these; the rest of the run works on
                              // the calling thread for now
    ExtraRequest extra;       // the extra outputs and the requirement asked for
    ExtraState extras;        // what they collect during the run
    int keep_file_log;        // the summary file lists the point files
    RunSummary summary;       // the report's numbers, once the files are done
    RunVerdicts verdicts;
    char warning[256];        // for the result record, "" when none
    int want_result_stats;    // the host's result record holds the statistics
    ResultStats result_stats; // prepared for the result record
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
