// Output of a run: the grid-file lines and RMS histogram of each square, and
// the final report printed from the run's summary.
#pragma once
#include <cstdint>
#include <cstdio>

#include "output/summary.h"
#include "stats/file_settings.h"
#include "stats/run_totals.h"
#include "stats/square_state.h"

namespace vork {

struct RasterAccumulator;

// One sub-area of a square with data, as the grid line, the histogram and
// the rasters all see it.
struct SubAreaOutput {
    int32_t row, column;   // indices in the square's sub-area grid
    double x, y;           // centre in metres, in the point file's axes
    double sum_dz2;        // sum of the squared accepted differences, m²
    double obs;            // their number
    double rms;            // metres
    int32_t bin;           // histogram bin (mm, truncated), -1 when outside the 1000 bins
};

// The values of one observed sub-area of the square (its obs > 0). The
// centre is evaluated term by term from the left, as the grid file's values
// depend on the rounding of each step.
void sub_area_output(const SquareState* state, const FileSettings* settings, const SubAreaValue* value,
                     SubAreaOutput* cell);

// Writes one grid line per sub-area with accepted differences of a square of
// at least 50 points (`point_count` is the square's) and counts each RMS in
// the histogram; hands each such sub-area to `raster` too when it is given;
// then releases the square's sub-areas, whatever its size. Always returns 1: write errors show when the
// stream is closed, and a raster that runs out of memory records it itself.
int write_square_rms(FILE* grid_stream, int32_t point_count, SquareState* state,
                     const FileSettings* settings, RunTotals* totals,
                     RasterAccumulator* raster = nullptr);

// Prints the whole report from the run's summary. Always returns 1.
int write_report_summary(FILE* report_stream, const RunSummary* summary);

// Summarizes the totals and prints the report. Returns 1, or 0 (nothing
// written) when memory for the summary is exhausted.
int write_report(FILE* report_stream, const RunTotals* totals);

}  // namespace vork
