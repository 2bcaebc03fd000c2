// Which flightline is off, and by how much: each flightline's vertical
// offset against the block of lines it overlaps, estimated by weighted least
// squares from the pair table's accepted means. The mean of the points of
// line i measured on the surface of line j observes b_i - b_j, weighted by
// its number of differences; the offsets of a block (lines tied together by
// measured pairs) sum to zero. Pairs the fit leaves a residual above the
// tolerance name their lines: one offset per line does not explain them, a
// sign of roll, pitch or a trajectory error.
#pragma once
#include <cstdint>

#include "stats/run_totals.h"

namespace vork {

// The most lines one block may hold: the normal equations are solved densely.
constexpr int32_t kLineBiasMaxBlock = 2000;

// The default tolerance of a pair's residual, metres.
constexpr double kLineBiasDefaultTolerance = 0.01;

struct LineBiasLine {
    int32_t line;               // flightline number
    int32_t estimated;          // 1 when measured pairs tie the line to another
    int32_t block;              // the line's block, from 0 in order of first line; -1 when not estimated
    int32_t pair_count;         // ordered pairs of the line with accepted differences (either role)
    int64_t observations;       // their accepted differences
    double offset_m;            // against its block; 0 when not estimated
    double std_error_m;
    double worst_residual_m;    // the first residual of largest magnitude among its pairs, signed
    int32_t misfit;             // 1 when one of its pairs misses the fit by more than the tolerance
};

struct LineBias {
    int32_t line_count;         // the run's flightlines, in order of first appearance
    LineBiasLine* lines;
    int32_t pair_count;         // the pair table's entries, in its order
    double* residuals_m;        // per pair: mean - (b_point - b_surface); NaN without accepted differences
    int32_t block_count;
    int64_t degrees_of_freedom; // pair observations minus the offsets they determine
    double sigma_fit_m;         // scatter of the pair means about the fit, per difference; NaN without freedom
    double sigma_points_m;      // scatter of the differences about their pair means; NaN without any
    double sigma_m;             // the larger of the two, behind the standard errors
    double tolerance_m;
    int32_t misfit_count;       // lines named as not fitting one offset
};

enum class LineBiasOutcome {
    estimated,       // *bias filled
    out_of_memory,   // nothing held
    block_too_large, // a block of more than kLineBiasMaxBlock lines; nothing held
};

// Estimates the offsets from the totals' line and pair tables (unmeasured
// pairs dropped beforehand). `tolerance_m` > 0. The arithmetic runs in a
// fixed order, so the figures are the same for every run of the same job.
LineBiasOutcome estimate_line_bias(const RunTotals* totals, double tolerance_m, LineBias* bias);

void free_line_bias(LineBias* bias);

}  // namespace vork
