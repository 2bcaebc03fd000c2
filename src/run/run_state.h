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
#include "run/job_list.h"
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

struct RunState {
    FileSettings settings;
    SquareGrid grid;
    RunTotals totals;
    TinContext* tin;          // the calling thread's
    FilePrefetch* prefetch;   // the read-ahead of the next point file
    JobList jobs;             // the job list's entries, read once at the start
    ProgressSink progress;
    RunError error;           // reason of the failure, VORK_OK while none
    RunGaps gaps;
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
    PartialReader* partial_in;  // a merge of partials: point files come from partials
    PointSelection selection; // which points are read, and their flightlines
    TimeLines time_lines;     // flightlines by GPS time, when asked
    int32_t point_sets_read;  // point sets compared so far: files, or all of them as one set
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

}  // namespace vork
