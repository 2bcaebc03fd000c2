// Comparison of one square: its points split by flightline, one TIN per
// flightline, every selected point measured against every other flightline.
#pragma once
#include <cstdint>

#include "base/point_file.h"
#include "base/progress.h"
#include "base/run_error.h"
#include "stats/file_settings.h"
#include "stats/difference_log.h"
#include "stats/run_totals.h"
#include "stats/square_state.h"

namespace vork {

struct TinContext;

// Squares of fewer points are passed over.
constexpr int32_t kMinComparedPoints = 10;
// Strips of fewer points are not measured (they may still be surfaces).
constexpr int32_t kMinMeasuredPoints = 11;

// Rows (or columns) of sub-areas over a span; 0 when the count is not a
// positive int32 (a cell size so small that the matrices cannot exist).
int32_t sub_area_count(double span, double cell_size);

// How the comparison of a square ended.
enum class SquareOutcome {
    compared,          // measured; the matrices wait for the sub-area output
    too_few_points,    // fewer than 10 points: passed over, no matrices
    failed,            // strip data, points or matrices could not be had; the
                       // reason is in the result's error and the run cannot go on
    dropped,           // the strip TINs could not be built or measuring could
                       // not start (memory): the square contributes nothing,
                       // its empty matrices stay, and the run goes on
};

// A pair of flightlines a square measured: the point's and the surface's,
// as indices of the run's line table.
struct MeasuredPair {
    int32_t point_line;
    int32_t target_line;
};

// What the comparison of one square leaves for its commit: everything the
// sequential run prints and adds for the square, so that squares can be
// compared on any thread while their commit keeps the visit order. Comparing
// writes nothing else.
struct SquareResult {
    SquareOutcome outcome;
    SquareState square;         // bounds and sub-area matrices
    int32_t strip_lines;        // "  Strip" lines to print: the file's strips once measuring began, else 0
    int64_t* outside_matrix;    // per strip: "Error: Outside matrix" messages while measuring it
    DifferenceLog differences;  // every interpolated difference, in measuring order
    void* measure_block;        // owns outside_matrix and the log's entries
    int reached_measuring;      // the strip TINs were built: the square's pairs are to be reserved
    long calls_before_measuring;  // counted calls of the comparison before that (fault-injection builds)
    MeasuredPair* pairs;        // the pairs of the differences, each run of equal ones once, in order
    int64_t pair_count;
    int32_t* measured_strips;   // per strip: 1 when it has the points to be measured; kept apart
                                // from measure_block so that it outlives a failed block
    RunError error;             // the reason when the outcome is failed
};

// An empty result (no matrices, no lines, nothing logged).
void init_square_result(SquareResult* result);

// Releases the matrices and the log; the result is empty again.
void release_square_result(SquareResult* result);

// Prints the square's progress lines in the order measuring met them.
void emit_square_lines(const SquareResult* result, const FileSettings* settings, const ProgressSink* progress);

// What a comparison reads and fills: the current file's settings, the run's
// line table (read only), the triangulation state of the thread doing the
// work, and the square's result with its state and failure reason.
struct CompareEnv {
    const FileSettings* settings;
    const RunTotals* totals;
    TinContext* tin;
    SquareResult* result;
    SquareState* square;        // &result->square
    RunError* error;            // &result->error
    // A slope limit: a point is measured on a triangle only where the
    // upward component of the triangle's unit normal (the cosine of its
    // slope) is at least min_normal_z. Off (0) compares on every slope.
    int slope_limited;
    double min_normal_z;
};

// Sets the slope limit of `env` to `degrees` (above 0, below 90): the
// least upward component of a unit normal is cos(degrees), evaluated with
// basic operations in a fixed order, so every platform draws the line at
// the same triangles.
void set_slope_limit(CompareEnv* env, double degrees);

// Lists in the result the pairs its differences measured (result->pairs),
// so that the commit reserves them without going through the differences.
// Done where the square was compared. 0 when memory is exhausted (the
// caller then drops the square).
int list_square_pairs(SquareResult* result);

// Reserves in the run's pair table the pairs the result lists, so that
// replaying the square's differences needs no memory, and notes its measured
// strips for the pairs' order (see PairOrder). Done in visit order on the
// committing thread: the table is shared. 0 when memory is exhausted (the
// square is then dropped).
int reserve_square_pairs(RunTotals* totals, const FileSettings* settings, const SquareResult* result);

// Drops what measuring put in the result (lines, log, sub-area values): the
// square is dropped as when its measuring could not start.
void drop_measured(SquareResult* result);

// An environment for filling `result`, with no slope limit.
CompareEnv compare_env(const FileSettings* settings, const RunTotals* totals, TinContext* tin,
                       SquareResult* result);

// The gate in front of the comparison: squares of fewer than 10 points are
// passed over, the others compared, and the pairs a measured square needs
// listed in its result.
SquareOutcome compare_square(CompareEnv* env, const PointRecord* points, int32_t count,
                             int32_t class_count, const int32_t* classes);

// Compares the `count` points of one square (the gate's work without the
// gate). With `failed` everything of the call is released and no matrices
// exist.
SquareOutcome compare_strips(CompareEnv* env, const PointRecord* points, int32_t count,
                             int32_t class_count, const int32_t* classes);

}  // namespace vork
