// The tables "vork run" prints after a run: the flightline pair statistics
// (--pairs) and the verdicts of a requirement (--require, --max-rms,
// --max-abs), both from the run's result record.
#pragma once
#include <cstdio>

#include "vork.h"

namespace vork_tool {

// One line per ordered pair, sorted by the two flightline numbers: the
// accepted differences, then all of them. A NaN dz limit (a merge, which
// takes it from the partials) is named without its value.
void print_pair_table(FILE* out, const VorkRunResult* result, float dz_limit);

// The requirement, the survey's verdict, each flightline's and every pair
// that did not pass; the last line is "Verdict: PASS" (or FAIL, NO DATA).
void print_verdicts(FILE* out, const VorkRunResult* result, const char* require_class);

// Each flightline's offset against its block ("line 2: +0.023 m ± 0.001
// above the block"), sorted by line number, the residual of every pair and
// the lines whose pairs do not fit one offset.
void print_line_bias_table(FILE* out, const VorkRunResult* result);

// The density figures: aggregate density and spacing, the verdict and the
// share of the area at each quality level, every line's single-swath
// density sorted by line number.
void print_density_table(FILE* out, const VorkRunResult* result);

// Every line's smooth surface precision sorted by line number: cells
// assessed, RMSDz, mean and largest slope-corrected range, the verdicts.
void print_precision_table(FILE* out, const VorkRunResult* result);

// Every line's dz on scan angle sorted by line number: slope in mm per
// degree and intercept with their standard errors.
void print_scan_fit_table(FILE* out, const VorkRunResult* result);

// "pass", "fail", "no data", "not judged".
const char* verdict_text(int32_t verdict);

}  // namespace vork_tool
