// The run totals: per-flightline sums of the accepted height differences,
// per flightline pair sums of every difference, and the histogram of
// sub-area RMS values, accumulated over one whole run. The flightline table
// grows as flightlines appear; entries keep the order of first appearance in
// the run.
#pragma once
#include <cstdint>

#include "stats/pair_table.h"

namespace vork {

constexpr int kHistogramBins = 1000;

struct RunTotals {
    int32_t line_count;       // distinct flightlines met so far in the run
    int32_t line_capacity;    // allocated entries of the five tables
    int32_t* line_ids;
    int32_t* line_obs;
    double* line_sum_dz;
    double* line_sum_dz2;
    double* line_max_dz;
    int32_t rms_histogram[kHistogramBins];
    int64_t observations;     // accepted height differences of the run, never wrapped
    PairTable pairs;          // added by the measurement with add_pair_difference
};

// Clears every total (keeping the tables' memory) and returns 1.
int reset_run_totals(RunTotals* totals);

// Index of `line` in line_ids, or -1.
int32_t line_index(const RunTotals* totals, int32_t line);

// Appends `line` with zero totals. Returns its index, or -1 when the tables
// cannot grow (memory exhausted).
int32_t add_line(RunTotals* totals, int32_t line);

// Releases the tables (the pair table too).
void free_run_totals(RunTotals* totals);

}  // namespace vork
