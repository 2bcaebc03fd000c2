// The report's numbers, the flightline and pair statistics and the verdicts
// of a completed run, copied into the host's result record. The arrays are
// the library's: release_result_stats frees them (vork_run does so when the
// record is passed again or with null options).
#pragma once
#include "output/summary.h"
#include "output/verdict.h"
#include "stats/pair_table.h"
#include "vork.h"

namespace vork {

// 1 when the host's record is large enough to hold field `member`.
#define VORK_RESULT_HAS(result, member) \
    ((result)->size >= offsetof(VorkRunResult, member) + sizeof((result)->member))

// Fills the fields of the record that its size covers. Returns 1, or 0 when
// memory for the arrays is exhausted (the record then holds no arrays).
int fill_result_stats(const RunSummary* summary, const PairTable* pairs, const Requirement* requirement,
                      const RunVerdicts* verdicts, VorkRunResult* result);

// Frees the arrays fill_result_stats made and clears their fields.
void release_result_stats(VorkRunResult* result);

}  // namespace vork
