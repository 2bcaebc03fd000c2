// The report's numbers, the flightline and pair statistics and the verdicts
// of a completed run, for the host's result record. They are copied before
// the report is written (so that a lack of memory fails the run while its
// report is still empty) and handed to the record at the end. The arrays
// are then the record's: release_result_stats frees them (vork_run does so
// when the record is passed again or with null options).
#pragma once
#include <cstddef>

#include "output/verdict.h"
#include "stats/density.h"
#include "stats/line_bias.h"
#include "stats/pair_table.h"
#include "stats/precision.h"
#include "stats/run_summary.h"
#include "stats/scan_fit.h"
#include "vork.h"

namespace vork {

// 1 when the host's record is large enough to hold field `member`.
#define VORK_RESULT_HAS(result, member) \
    ((result)->size >= offsetof(VorkRunResult, member) + sizeof((result)->member))

struct ResultStats {
    int32_t* histogram;         // kHistogramBins
    int32_t line_count;
    VorkLineStats* lines;
    int32_t pair_count;
    VorkPairStats* pairs;
    double rms, max_dz;
    int32_t levels[kLevelCount];
    int32_t verdict, global_verdict;
    double required_rms, required_abs;
    int32_t line_bias_count;    // with the line bias asked for
    VorkLineBias* line_bias;
    double* pair_residuals;     // pair_count
    double line_bias_sigma;
    int32_t density_asked;      // with the density asked for
    DensityFigures density;
    double density_cell;
    int64_t density_points, density_cells;
    int32_t density_line_count;
    VorkLineDensity* density_lines;
    int32_t precision_asked;
    double precision_cell, precision_slope;
    int32_t precision_line_count;
    VorkLinePrecision* precision_lines;
    int32_t scan_fit_count;
    VorkLineScanFit* scan_fit;
};

// 1 when the record holds the statistics fields.
int result_holds_stats(const VorkRunResult* result);

// Copies the run's statistics. Returns 1, or 0 when memory is exhausted
// (nothing allocated).
int prepare_result_stats(const RunSummary* summary, const PairTable* pairs, const Requirement* requirement,
                         const RunVerdicts* verdicts, ResultStats* stats);

// Copies the line bias (after prepare_result_stats, whose pairs the
// residuals follow). Returns 1, or 0 when memory is exhausted (the line
// bias arrays are then not held).
int prepare_result_line_bias(const LineBias* bias, ResultStats* stats);

// Copies the density figures and the lines' densities. Returns 1, or 0
// when memory is exhausted (no density held).
int prepare_result_density(const DensityTotals* density, ResultStats* stats);

// Copies every line's precision figures. Returns 1, or 0 when memory is
// exhausted (no precision held).
int prepare_result_precision(const PrecisionTotals* precision, ResultStats* stats);

// Copies every run line's scan-angle fit, in the order of the line table.
// Returns 1, or 0 when memory is exhausted (no fit held).
int prepare_result_scan_fit(const ScanFit* fit, const RunTotals* totals, ResultStats* stats);

// Moves the copies into the record; *stats is then empty.
void hand_over_result_stats(ResultStats* stats, VorkRunResult* result);

void free_result_stats(ResultStats* stats);

// Frees the arrays a record received and clears their fields.
void release_result_stats(VorkRunResult* result);

}  // namespace vork
