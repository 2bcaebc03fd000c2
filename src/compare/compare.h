// Comparison of one square: its points split by flightline, one TIN per
// flightline, every selected point measured against every other flightline.
#pragma once
#include <cstdint>

#include "base/point_file.h"
#include "base/progress.h"
#include "base/run_error.h"
#include "stats/file_settings.h"
#include "stats/run_totals.h"
#include "stats/square_state.h"

namespace vork {

struct TinContext;

// What a comparison reads and fills: the current file's settings, the run
// totals, the per-square state, the triangulation's shared state, the run's
// failure reason and its progress lines.
struct CompareEnv {
    const FileSettings* settings;
    RunTotals* totals;
    SquareState* square;
    TinContext* tin;
    RunError* error;
    const ProgressSink* progress;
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

// How the comparison of a square ended.
enum class SquareOutcome {
    compared,          // measured; the matrices wait for the sub-area output
    too_few_points,    // fewer than 10 points: passed over, no matrices
    failed,            // strip data, points or matrices could not be had; the
                       // reason is in env->error and the run cannot go on
    dropped,           // the strip TINs could not be built or measuring could
                       // not start (memory): the square contributes nothing,
                       // its empty matrices stay, and the run goes on
};

// The gate in front of the comparison: squares of fewer than 10 points are
// passed over, the others compared.
SquareOutcome compare_square(CompareEnv* env, const PointRecord* points, int32_t count,
                             int32_t class_count, const int32_t* classes);

// Compares the `count` points of one square (the gate's work without the
// gate). With `failed` everything of the call is released and no matrices
// exist.
SquareOutcome compare_strips(CompareEnv* env, const PointRecord* points, int32_t count,
                             int32_t class_count, const int32_t* classes);

}  // namespace vork
