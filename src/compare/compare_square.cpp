// The gate in front of the comparison of a square, and the square's result
// record: its making, its progress lines and its release.
#include <cstring>

#include "base/fault.h"
#include "compare/compare.h"

namespace vork {

void init_square_result(SquareResult* result) {
    // Frees nothing, so a filled result must be released first. A zeroed outcome would read as
    // compared, hence the explicit value below.
    std::memset(result, 0, sizeof *result);
    result->outcome = SquareOutcome::too_few_points;
}

void release_square_result(SquareResult* result) {
    free_square_matrices(&result->square);
    vork_free(result->measure_block);
    vork_free(result->measured_strips);
    vork_free(result->pairs);
    init_square_result(result);
}

void emit_square_lines(const SquareResult* result, const FileSettings* settings, const ProgressSink* progress) {
    for (int32_t s = 0; s < result->strip_lines; ++s) {
        emit_progress(progress, "  Strip %d\n", settings->strip_ids[s]);
        for (int64_t k = 0; k < result->outside_matrix[s]; ++k) emit_progress(progress, "Error: Outside matrix");
    }
}

namespace {

// The straightforward path: the pair of every measured strip with every
// other strip of the point set, in that order, measured or not.
int reserve_every_pair(RunTotals* totals, const FileSettings* settings, const SquareResult* result) {
    const int32_t* ids = settings->strip_ids;
    for (int32_t s = 0; s < settings->strip_count; ++s) {
        if (!result->measured_strips[s]) continue;
        for (int32_t t = 0; t < settings->strip_count; ++t)
            if (t != s && reserve_pair(&totals->pairs, ids[s], ids[t]) < 0) return 0;
    }
    return 1;
}

}  // namespace

// The pairs the square measured, and what their place in the order needs;
// a pair that was reserved never fails to take its differences. Linear in
// the square's list of pairs, whatever the number of flightlines.
int reserve_square_pairs(RunTotals* totals, const FileSettings* settings, const SquareResult* result) {
    if (totals->pairs.reserve_all) return reserve_every_pair(totals, settings, result);
    if (!note_measured_strips(&totals->pairs, settings->strip_ids, settings->strip_count, result->measured_strips))
        return 0;
    for (int64_t k = 0; k < result->pair_count; ++k) {
        const MeasuredPair* p = &result->pairs[k];
        if (reserve_pair(&totals->pairs, totals->line_ids[p->point_line], totals->line_ids[p->target_line]) < 0)
            return 0;
    }
    return 1;
}

namespace {

// Counts the runs of equal pairs in the differences, or lists them into
// `pairs` when it is given.
int64_t pair_runs(const DifferenceLog* log, MeasuredPair* pairs) {
    int64_t runs = 0;
    int32_t last_point = -1, last_target = -1;
    for (int64_t k = 0; k < log->count; ++k) {
        const Difference* d = &log->entries[k];
        if (d->point_line == last_point && d->target_line == last_target) continue;
        last_point = d->point_line;
        last_target = d->target_line;
        if (pairs) pairs[runs] = {last_point, last_target};
        runs += 1;
    }
    return runs;
}

}  // namespace

// Linear in the square's differences; the list is allocated at its exact
// size, so a square of one pair of flightlines holds one entry.
int list_square_pairs(SquareResult* result) {
    int64_t runs = pair_runs(&result->differences, nullptr);
    if (runs == 0) return 1;
    if (static_cast<uint64_t>(runs) > SIZE_MAX / sizeof(MeasuredPair)) return 0;
    result->pairs = static_cast<MeasuredPair*>(vork_malloc(static_cast<size_t>(runs) * sizeof(MeasuredPair)));
    if (!result->pairs) return 0;
    result->pair_count = pair_runs(&result->differences, result->pairs);
    return 1;
}

void drop_measured(SquareResult* result) {
    free_square_matrices(&result->square);
    vork_free(result->measure_block);
    result->measure_block = nullptr;
    result->outside_matrix = nullptr;
    result->differences = DifferenceLog{nullptr, 0, 0};
    vork_free(result->pairs);
    result->pairs = nullptr;
    result->pair_count = 0;
    result->strip_lines = 0;
    result->outcome = SquareOutcome::dropped;
}

CompareEnv compare_env(const FileSettings* settings, const RunTotals* totals, TinContext* tin,
                       SquareResult* result) {
    // The environment points into the result, which must stay in place as long as the environment
    // is used.
    return CompareEnv{settings, totals, tin, result, &result->square, &result->error, 0, 0.0};
}

SquareOutcome compare_square(CompareEnv* env, const PointRecord* points, int32_t count,
                             int32_t class_count, const int32_t* classes) {
    SquareOutcome outcome = SquareOutcome::too_few_points;
    if (count >= kMinComparedPoints) outcome = compare_strips(env, points, count, class_count, classes);
    env->result->outcome = outcome;
    // Memory for the list runs out as measuring's would: the square is dropped.
    if (outcome == SquareOutcome::compared && env->result->reached_measuring && !list_square_pairs(env->result)) {
        drop_measured(env->result);
        outcome = SquareOutcome::dropped;
    }
    return outcome;
}

}  // namespace vork
