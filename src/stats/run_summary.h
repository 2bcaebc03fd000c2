// The numbers of a run's report, computed once from the run totals: the
// global and per-flightline statistics, the histogram with its bar scale and
// the RMS levels. The report prints this record and every other output
// (summary file, verdicts) reads it, so all of them agree to the last bit.
#pragma once
#include <cstdint>

#include "stats/run_totals.h"

namespace vork {

constexpr int kLevelCount = 6;
extern const double kLevelFractions[kLevelCount];  // 0.5, 0.7, 0.8, 0.9, 0.95, 0.98
extern const int kLevelPercents[kLevelCount];      // 50, 70, 80, 90, 95, 98

struct LineSummary {
    int32_t line;           // flightline number
    int32_t observations;   // accepted differences; a line with none has no block
    double sum_dz, sum_dz2;
    double rms;             // 0 without observations
    double mean;            // 0 without observations
    double max_dz;          // signed largest accepted difference
};

struct RunSummary {
    int32_t observations;   // total over the flightlines (int32, wrapping)
    double sum_dz2;         // added in flightline order
    double rms;             // 0 for a run without observations
    double max_dz;          // the first flightline maximum of largest magnitude
    int32_t line_count;
    LineSummary* lines;     // every flightline of the run, in order of first appearance
    int32_t histogram[kHistogramBins];
    int32_t largest_bin;
    int32_t histogram_total;
    int32_t bar_scale;      // largest bin / 60; 0 below 60
    int32_t levels[kLevelCount];  // a bin per level, -1 while none is reached
};

// Fills `summary` from the totals. Returns 1, or 0 when memory for the
// flightline table is exhausted (the summary is then empty and needs no
// release).
int summarize_run(const RunTotals* totals, RunSummary* summary);

void free_run_summary(RunSummary* summary);

}  // namespace vork
