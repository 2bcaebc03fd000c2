// Output of a run: the grid-file lines and RMS histogram of each square, and
// the final report.
#pragma once
#include <cstdio>

#include <cstdint>

#include "stats/file_settings.h"
#include "stats/run_totals.h"
#include "stats/square_state.h"

namespace vork {

// Writes one grid line per sub-area with accepted differences of a square of
// at least 50 points (`point_count` is the square's) and counts each RMS in
// the histogram; then releases the square's matrices, whatever its size.
// Always returns 1; write errors show when the stream is closed.
int write_square_rms(FILE* grid_stream, int32_t point_count, SquareState* state,
                     const FileSettings* settings, RunTotals* totals);

// Writes the whole report from the run totals. Always returns 1.
int write_report(FILE* report_stream, const RunTotals* totals);

}  // namespace vork
