// Comparison of one square: the strip data are allocated per flightline of
// the file, the points split into strips in the TIN frame, the sub-area
// matrices made, the strip TINs built and measured, and the strip data
// released. The matrices stay for the sub-area output.
#include <cstring>

#include "base/fault.h"
#include "base/numeric.h"
#include "compare/compare.h"
#include "compare/strips.h"
#include "tin/tin.h"

namespace vork {

int32_t sub_area_count(double span, double cell_size) {
    int32_t n = trunc_to_int32(span / cell_size);
    if (n < 0 || n == INT32_MAX) return 0;
    return n + 1;
}

namespace {

int alloc_strip_data(StripData* d, int32_t strip_count) {
    std::memset(d, 0, sizeof *d);
    d->strip_count = strip_count;
    size_t n = static_cast<size_t>(strip_count);
    d->strip_tins = static_cast<Tin*>(vork_calloc(n, sizeof(Tin)));
    if (!d->strip_tins) return 0;
    d->Rmn = static_cast<TinCorner*>(vork_calloc(n, sizeof(TinCorner)));
    if (!d->Rmn) return 0;
    d->Rmx = static_cast<TinCorner*>(vork_calloc(n, sizeof(TinCorner)));
    if (!d->Rmx) return 0;
    d->strip_fill = static_cast<int32_t*>(vork_calloc(n, sizeof(int32_t)));
    return d->strip_fill != nullptr;
}

void free_strip_data(StripData* d) {
    if (d->strip_tins) {
        for (int32_t i = 0; i < d->strip_count; ++i) {
            tin_free(&d->strip_tins[i]);
            tin_block_give(d->strip_tins[i].blocks, d->strip_tins[i].points);
            d->strip_tins[i].points = nullptr;
        }
    }
    vork_free(d->strip_tins);
    vork_free(d->Rmn);
    vork_free(d->Rmx);
    vork_free(d->strip_fill);
    std::memset(d, 0, sizeof *d);
}

// The form of sub-areas the context's paths ask for.
SubAreaForm sub_area_form(uint32_t plain_paths) {
    if (plain_paths & kSparseSubAreas) return SubAreaForm::sparse;
    if (plain_paths & kPlainSubAreas) return SubAreaForm::dense;
    return SubAreaForm::by_size;
}

// The square's sub-areas; only counts that do not fit int32 are refused. A
// measured point adds to the sub-area it lies in, so the square's point
// count bounds the sub-areas that can be observed.
int make_square_matrices(CompareEnv* env, int32_t point_count) {
    SquareState* square = env->square;
    double cell_size = env->settings->cell_size;
    int32_t rows = sub_area_count(square->square_max_u - square->square_min_u, cell_size);
    int32_t columns = sub_area_count(square->square_max_v - square->square_min_v, cell_size);
    square->cell_rows = rows;
    square->cell_columns = columns;
    double cell_m = cell_size / env->settings->header.units_per_metre;
    if (rows == 0 || columns == 0) {
        return set_run_error(env->error, VORK_ERROR_COMPARISON,
                             "the cell size of %g m gives a square more sub-areas than can be held",
                             cell_m);
    }
    if (!alloc_sub_areas(square, rows, columns, point_count, sub_area_form(env->tin->plain_paths)))
        return set_run_error(env->error, VORK_ERROR_COMPARISON,
                             "out of memory for the %d x %d sub-areas of a square (cell size %g m)",
                             rows, columns, cell_m);
    return 1;
}

// Which strips are measured, for the pair reservation at commit: the fill
// counts are no longer needed once the TINs exist, so their array carries
// the flags to the result (no further allocation, so the counted calls stay
// those of a run that reserves while comparing).
void hand_over_measured_strips(SquareResult* result, StripData* strips) {
    for (int32_t s = 0; s < strips->strip_count; ++s)
        strips->strip_fill[s] = strips->strip_tins[s].point_count >= kMinMeasuredPoints;
    result->measured_strips = strips->strip_fill;
    strips->strip_fill = nullptr;
    result->reached_measuring = 1;
    result->calls_before_measuring = fault_scope_calls();
}

}  // namespace

SquareOutcome compare_strips(CompareEnv* env, const PointRecord* points, int32_t count,
                             int32_t class_count, const int32_t* classes) {
    StripData strips;
    if (!alloc_strip_data(&strips, env->settings->strip_count)) {
        free_strip_data(&strips);
        set_run_error(env->error, VORK_ERROR_COMPARISON, "out of memory for the flightlines of a square");
        return SquareOutcome::failed;
    }
    PartitionResult partitioned = partition_square(env, &strips, points, count);
    if (partitioned != PartitionResult::done) {
        free_strip_data(&strips);
        if (partitioned == PartitionResult::unknown_line) return SquareOutcome::dropped;
        set_run_error(env->error, VORK_ERROR_COMPARISON, "out of memory for the points of a square");
        return SquareOutcome::failed;
    }
    if (!make_square_matrices(env, count)) {
        free_strip_data(&strips);
        return SquareOutcome::failed;
    }
    SquareOutcome outcome = SquareOutcome::compared;
    if (!build_strip_tins(env, &strips, class_count, classes)) outcome = SquareOutcome::dropped;
    else {
        hand_over_measured_strips(env->result, &strips);
        if (!measure_strips(env, &strips, class_count, classes)) outcome = SquareOutcome::dropped;
    }
    free_strip_data(&strips);
    return outcome;
}

}  // namespace vork
