// Roll from scan angles: per flightline, the straight line dz = a + b·θ
// fitted by least squares to the accepted differences of its points
// (measured on the other lines' surfaces) against the points' scan angle θ
// in degrees. A roll (boresight) misalignment tilts a swath across track,
// so its dz grows with the scan angle: b, in mm per degree, is its sign and
// a the line's height offset at nadir. The sums are taken difference by
// difference in the order of the sequential visit, so every thread count
// gives the same figures.
#pragma once
#include <cstdint>

#include "stats/difference_log.h"

namespace vork {

struct ScanFitSums {
    int64_t n;
    double sx, sy, sxx, sxy, syy;   // θ in degrees, dz in metres
};

struct ScanFit {
    int32_t line_count, line_capacity;   // indexed as the run's line table
    ScanFitSums* lines;
};

// Adds the accepted differences of a square's log, in log order. Returns
// 1, or 0 when the table cannot grow (memory exhausted).
int add_scan_fit_differences(ScanFit* fit, const DifferenceLog* log);

// One line's fit. NaN where there are fewer than 3 differences or the scan
// angles do not vary.
struct ScanFitFigures {
    int64_t observations;
    double slope_mm_per_deg;
    double slope_se_mm_per_deg;
    double intercept_m;
    double intercept_se_m;
    double mean_angle_deg;
};

void scan_fit_figures(const ScanFitSums* sums, ScanFitFigures* figures);

void free_scan_fit(ScanFit* fit);

}  // namespace vork
