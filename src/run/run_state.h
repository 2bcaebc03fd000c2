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
#include "stats/run_summary.h"
#include "output/verdict.h"
#include "run/empty_run.h"
#include "run/host_status.h"
#include "run/run_asked.h"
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
    const RunAsked* asked;    // what the run was asked to do
    FileSettings settings;
    SquareGrid grid;
    RunTotals totals;
    TinContext* tin;          // the calling thread's
    // The workers' kept blocks between the point sets of the run, one per
    // worker (null: each set's workers start without); the last set's
    // workers release theirs, the run's end any left.
    struct TinBlocks* worker_blocks;
    int32_t worker_blocks_count;
    int last_set;             // the set being compared is the run's last
    FilePrefetch* prefetch;   // the read-ahead of the next point file
    JobList jobs;             // the job list's entries, read once at the start
    ProgressSink progress;
    RunError error;           // reason of the failure, VORK_OK while none
    RunGaps gaps;
    int32_t point_files_read; // point files opened so far
    ExtraRequest extra;       // the extra outputs and the requirement asked for
    ExtraState extras;        // what they collect during the run
    RunSummary summary;       // the report's numbers, once the files are done
    RunVerdicts verdicts;
    char warning[256];        // for the result record, "" when none
    ResultStats result_stats; // prepared for the result record
    ResultRaster result_raster; // prepared for it, when the host keeps the raster
    RunStatus status;
    JobPoints job_points;     // the job's points for the status, when the host takes it
    PartialWriter* partial_out; // a partial run: commits go to the partial
    PartialReader* partial_in;  // a merge of partials: point files come from partials
    PointSelection selection; // which points are read, and their flightlines
    TimeLines time_lines;     // flightlines by GPS time, when asked
    int32_t point_sets_read;  // point sets compared so far: files, or all of them as one set
    EmptyRunNotes empty_notes; // what the sets held, for a run that measures nothing
    char nothing_measured[256]; // why a completed run measured nothing, "" otherwise
    LineBias line_bias;       // the flightlines' offsets, once estimated (line_bias_estimated)
    int line_bias_estimated;
    DensityTotals density;    // points per density cell, when asked for
    PrecisionTotals precision; // flightlines' smooth surface precision, when asked for
    RasterAccumulator density_raster;    // the density cells, when their GeoTIFF is asked for
    RasterAccumulator precision_raster;  // the precision fits, likewise
    ScanFit scan_fit;         // dz on scan angle per flightline, when asked for
};

}  // namespace vork
