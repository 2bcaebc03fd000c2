// The run totals: per-flightline sums of the accepted height differences,
// per flightline pair sums of every difference, and the histogram of
// sub-area RMS values, accumulated over one whole run. The flightline table
// grows as flightlines appear; entries keep the order of first appearance in
// the run.
#pragma once
#include <cmath>
#include <cstdint>

#include "base/numeric.h"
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

// One flightline's accepted sums taken out of the tables, so that a run of
// its differences adds to them in registers; put back with put_line_sums,
// `added` the differences added meanwhile (the run's count grows by it).
// add_to_line_sums adds one accepted difference: the sums and the largest
// |dz| (the first of equal ones stays). Running sums, so the differences
// must come in the order of the sequential visit.
struct LineSums {
    int32_t observations;
    double sum_dz;
    double sum_dz2;
    double max_dz;
};
LineSums take_line_sums(const RunTotals* totals, int32_t L);
void put_line_sums(RunTotals* totals, int32_t L, const LineSums* sums, int64_t added);
inline void add_to_line_sums(LineSums* sums, double dz) {
    if (std::fabs(sums->max_dz) < std::fabs(dz)) sums->max_dz = dz;
    sums->sum_dz += dz;
    sums->sum_dz2 += dz * dz;
    sums->observations = wrap_add(sums->observations, 1);
}

// Makes `mirror` (empty) hold the flightlines of `totals` in tables of the
// same capacity, so that adding lines to it grows its tables exactly when
// adding them to `totals` would; its sums are not kept. 1, or 0 (nothing
// held) when memory is exhausted.
int mirror_line_table(RunTotals* mirror, const RunTotals* totals);

// Releases the tables (the pair table too).
void free_run_totals(RunTotals* totals);

}  // namespace vork
