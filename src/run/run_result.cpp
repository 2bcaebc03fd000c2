// Filling and releasing the host's result record. A record is read and
// written only as far as its size field says, so a host built against an
// older header keeps working.
#include "run/run_result.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "base/fault.h"
#include "run/result_raster.h"
#include "run/result_stats.h"
#include "run/run_state.h"

namespace vork {

namespace {

// Moves a run's outcome into the host's result record and frees what an earlier run left there.
// The order matters: release_result must come before fill_result, which overwrites the record's
// pointers, and fill_result_extras after it, since fill_result zeroes the fields the extras go
// into. Lists change owner by moving the pointer.
void release_result_lists(VorkRunResult* result) {
    if (!result_holds_lists(result)) return;
    for (int32_t i = 0; result->passed_over && i < result->passed_over_count; ++i)
        vork_free(result->passed_over[i]);
    vork_free(result->passed_over);
    vork_free(result->dropped_squares);
    // Cleared so that a second release of the same record frees nothing twice.
    result->passed_over = nullptr;
    result->passed_over_count = 0;
    result->dropped_squares = nullptr;
    result->dropped_square_count = 0;
}

}  // namespace

int result_holds_lists(const VorkRunResult* result) {
    return result && result->size >= offsetof(VorkRunResult, internal);
}

// The record must hold zeroes or an earlier run's values, as its pointers are freed.
void release_result(VorkRunResult* result) {
    release_result_lists(result);
    if (result) release_result_stats(result);
    release_result_raster(result);
}

void fill_result(VorkRunResult* result, int32_t ok, RunState* state, const char* error) {
    VorkRunResult r;
    std::memset(&r, 0, sizeof r);
    r.size = result->size;
    int gaps = state->gaps.passed_over_count > 0 || state->gaps.dropped_count > 0;
    // Failure outranks gaps: a failed run that dropped squares reports VORK_FAILED, with the
    // counts still filled in.
    r.outcome = !ok ? VORK_FAILED : gaps ? VORK_COMPLETED_WITH_GAPS : VORK_COMPLETED;
    r.error_code = ok ? VORK_OK : state->error.code;
    std::memcpy(r.error, error, sizeof r.error);
    r.point_files_read = state->point_files_read;
    r.observations = state->totals.observations;
    r.passed_over_count = state->gaps.passed_over_count;
    r.dropped_square_count = state->gaps.dropped_count;
    if (state->gaps.keep) {
        r.passed_over = state->gaps.passed_over;
        r.dropped_squares = state->gaps.dropped;
        // The record owns the lists now; nulling these keeps free_run_gaps from freeing them.
        state->gaps.passed_over = nullptr;
        state->gaps.dropped = nullptr;
    }
    size_t n = result->size < sizeof r ? result->size : sizeof r;
    std::memcpy(result, &r, n);
}

void fill_result_extras(VorkRunResult* result, RunState* state) {
    if (!result_holds_stats(result)) return;
    std::memcpy(result->warning, state->warning, sizeof result->warning);
    // A record may reach the statistics yet end before this field, so it is tested separately.
    if (VORK_RESULT_HAS(result, nothing_measured))
        std::memcpy(result->nothing_measured, state->nothing_measured, sizeof result->nothing_measured);
    hand_over_result_stats(&state->result_stats, result);
    if (result_holds_raster(result)) hand_over_result_raster(&state->result_raster, result);
}

}  // namespace vork
