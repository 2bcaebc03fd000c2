// The state of one run: the options, settings and state of the current point
// file, its square grid, the run totals, the triangulation's shared state,
// the progress sink, the failure reason and what the run passed over. One
// record per call of vork_run.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/progress.h"
#include "base/run_error.h"
#include "compare/compare.h"
#include "output/extra_outputs.h"
#include "output/summary.h"
#include "output/verdict.h"
#include "run/empty_run.h"
#include "run/host_status.h"
#include "run/run_gaps.h"
#include "run/result_raster.h"
#include "run/result_stats.h"
#include "points/point_set.h"
#include "points/square_grid.h"
#include "points/time_lines.h"
#include "stats/file_settings.h"
#include "stats/density.h"
#include "stats/line_bias.h"
#include "stats/precision.h"
#include "stats/scan_fit.h"
#include "output/raster_grid.h"
#include "stats/run_totals.h"
#include "stats/square_state.h"
#include "run/job_points.h"
#include "vork.h"

namespace vork {

struct TinContext;
struct PartialWriter;
struct PartialReader;
struct Square;
struct SquareResult;
struct FilePrefetch;

// Longest kept triangle edge of every run, metres.
constexpr int32_t kMaxEdgeMetres = 5;

// A job-list token: stored up to kMaxTokenLength bytes, the rest of a longer
// token read and dropped, so that no input grows memory without bound.
struct TokenBuffer {
    char* text;
    size_t length;
    size_t capacity;
    int truncated;   // longer than kMaxTokenLength: names no file
};

constexpr size_t kMaxTokenLength = 64 * 1024;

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
    RunTotals totals;
    TinContext* tin;          // the calling thread's
    FilePrefetch* prefetch;   // the read-ahead of the next point file
    TokenBuffer textstring;   // the token under examination
    TokenBuffer binfilename;  // the path of the current point file
    ProgressSink progress;
    RunError error;           // reason of the failure, VORK_OK while none
    RunGaps gaps;
    PipedJobList piped;
    int32_t point_files_read; // point files opened so far
    int32_t thread_count;     // as the host asked, 0 = one per core: squares
                              // are compared and LAZ chunks decoded on these
    ExtraRequest extra;       // the extra outputs and the requirement asked for
    ExtraState extras;        // what they collect during the run
    int keep_file_log;        // the summary file lists the point files
    RunSummary summary;       // the report's numbers, once the files are done
    RunVerdicts verdicts;
    char warning[256];        // for the result record, "" when none
    int want_result_stats;    // the host's result record holds the statistics
    ResultStats result_stats; // prepared for the result record
    int want_result_raster;   // the host's result record holds the raster
    ResultRaster result_raster; // prepared for it, when the host keeps the raster
    int32_t (*cancel)(void* user); // asked after each step the host is told of
    void* cancel_user;
    RunStatus status;
    JobPoints job_points;     // the job's points for the status, when the host takes it
    PartialWriter* partial_out; // a partial run: commits go to the partial
    PartialReader* partial_in;  // a merge: point files come from partials
    PointSelection selection; // which points are read, and their flightlines
    TimeLines time_lines;     // flightlines by GPS time, when asked
    int32_t point_sets_read;  // point sets compared so far: files, or one merged set
    EmptyRunNotes empty_notes; // what the sets held, for a run that measures nothing
    char nothing_measured[256]; // why a completed run measured nothing, "" otherwise
    LineBias line_bias;       // the flightlines' offsets, when asked for (line_bias_asked)
    int line_bias_asked;
    DensityTotals density;    // points per density cell, when asked for (density_asked)
    int density_asked;
    PrecisionTotals precision; // flightlines' smooth surface precision, when asked for
    int precision_asked;
    RasterAccumulator density_raster;    // the density cells, when their GeoTIFF is asked for
    RasterAccumulator precision_raster;  // the precision fits, likewise
    ScanFit scan_fit;         // dz on scan angle per flightline, when asked for
    int scan_fit_asked;
};

enum class JobListRead {
    entry,       // binfilename holds the next path
    exhausted,   // end of the list
    failed,      // a read error, or a token that cannot be stored (reason in state->error)
};

// Next entry of the job list.
JobListRead next_point_file(RunState* state, FILE* joblist);

void free_token_buffer(TokenBuffer* buffer);

// Makes the checks a run of `options` makes before it touches any file (its
// arguments, and its outputs against each other, the job list and every
// point file the list names) and touches nothing itself: for a driver that
// runs the job as a merge of partials made elsewhere, whose own run sees no
// job list. Returns 1 when the run may start, else 0 with the reason in
// `error` (VORK_ERROR_ARGUMENT, or VORK_ERROR_JOB_LIST when the job list
// cannot be read through).
int check_run_files(const VorkRunOptions* options, RunError* error);

// The threads a run works on for a requested count (0: one per core).
int32_t run_thread_count(int32_t requested);

// Compares the occupied squares of the loaded point file and commits them
// in row order, each row with its progress line, on up to
// state->thread_count threads (0: one per core). Output, totals and failure
// are those of visiting the squares one by one on the calling thread. 0
// fails the run (reason in state->error).
int visit_squares(RunState* state, const VorkRunOptions* o, FILE* grid_stream, int32_t stepI);

// Takes one square's result in visit order: its progress lines, its
// differences into the run totals, its sub-area lines and histogram counts
// (or, in a partial run, the result into the partial). 0 fails the run.
int commit_square(RunState* state, FILE* grid_stream, const Square* square, SquareResult* result);

}  // namespace vork
