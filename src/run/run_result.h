// The host's result record: filled as far as the host's size reaches, the
// gap lists and statistics handed over to it, and released by the next run
// that is given the same record.
#pragma once
#include <cstdint>

#include "vork.h"

namespace vork {

struct RunState;

// Releases what an earlier run handed over in `result` (null: nothing).
void release_result(VorkRunResult* result);

// A result record whose host knows the list fields (every host so far).
int result_holds_lists(const VorkRunResult* result);

// Fills the host's record; the gap lists pass to the record, so the run
// state no longer owns them. `error` is the run's reason, "" after
// success, a buffer of the size of the record's.
void fill_result(VorkRunResult* result, int32_t ok, RunState* state, const char* error);

// The statistics, verdicts and warning of a completed run, as far as the
// host's record reaches.
void fill_result_extras(VorkRunResult* result, RunState* state);

}  // namespace vork
