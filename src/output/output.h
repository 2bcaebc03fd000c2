// Output of a run: the grid-file lines and RMS histogram of each square, and
// the final report.
#pragma once
#include <cstdio>

#include "base/run_totals.h"
#include "compare/square_state.h"
#include "points/file_settings.h"
#include "points/square_grid.h"

namespace vork {

// Writes one grid line per sub-area with accepted differences of a square of
// at least 50 points and counts each RMS in the histogram; then releases the
// square's matrices, whatever its size. Always returns 1; write errors show
// when the stream is closed.
int write_square_rms(FILE* grid_stream, const Square* square, SquareState* state,
                     const FileSettings* settings, RunTotals* totals);

// Writes the whole report from the run totals. Always returns 1.
int write_report(FILE* report_stream, const RunTotals* totals);

}  // namespace vork
