// The gate in front of the comparison of a square, and the square's result
// record: its making, its progress lines and its release.
#include <cstring>

#include "base/fault.h"
#include "compare/compare.h"

namespace vork {

void init_square_result(SquareResult* result) {
    std::memset(result, 0, sizeof *result);
    result->outcome = SquareOutcome::too_few_points;
}

void release_square_result(SquareResult* result) {
    free_square_matrices(&result->square);
    vork_free(result->measure_block);
    vork_free(result->measured_strips);
    init_square_result(result);
}

void emit_square_lines(const SquareResult* result, const FileSettings* settings, const ProgressSink* progress) {
    for (int32_t s = 0; s < result->strip_lines; ++s) {
        emit_progress(progress, "  Strip %d\n", settings->strip_ids[s]);
        for (int64_t k = 0; k < result->outside_matrix[s]; ++k) emit_progress(progress, "Error: Outside matrix");
    }
}

int reserve_square_pairs(RunTotals* totals, const FileSettings* settings, const SquareResult* result) {
    const int32_t* ids = settings->strip_ids;
    for (int32_t s = 0; s < settings->strip_count; ++s) {
        if (!result->measured_strips[s]) continue;
        for (int32_t t = 0; t < settings->strip_count; ++t)
            if (t != s && reserve_pair(&totals->pairs, ids[s], ids[t]) < 0) return 0;
    }
    return 1;
}

void drop_measured(SquareResult* result) {
    free_square_matrices(&result->square);
    vork_free(result->measure_block);
    result->measure_block = nullptr;
    result->outside_matrix = nullptr;
    result->differences = DifferenceLog{nullptr, 0, 0};
    result->strip_lines = 0;
    result->outcome = SquareOutcome::dropped;
}

CompareEnv compare_env(const FileSettings* settings, const RunTotals* totals, TinContext* tin,
                       SquareResult* result) {
    return CompareEnv{settings, totals, tin, result, &result->square, &result->error, 0, 0.0};
}

SquareOutcome compare_square(CompareEnv* env, const PointRecord* points, int32_t count,
                             int32_t class_count, const int32_t* classes) {
    SquareOutcome outcome = SquareOutcome::too_few_points;
    if (count >= kMinComparedPoints) outcome = compare_strips(env, points, count, class_count, classes);
    env->result->outcome = outcome;
    return outcome;
}

}  // namespace vork
