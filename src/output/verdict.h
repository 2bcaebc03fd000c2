// Pass or fail against an accuracy requirement: a largest RMS of the
// accepted differences and a largest magnitude of any accepted difference,
// judged for the run as a whole, for every flightline and for every
// flightline pair.
#pragma once
#include <cstdint>

#include "stats/pair_table.h"
#include "stats/run_summary.h"

namespace vork {

enum class Verdict : int32_t {
    kNotJudged = 0,   // no requirement was given
    kPass = 1,
    kFail = 2,
    kNoData = 3,      // nothing to judge: no accepted difference
};

struct Requirement {
    int active;              // 0: nothing is judged
    char class_name[8];      // "QL0" ... "QL3", or "" for explicit limits
    double max_rms_m;        // +inf when not limited
    double max_abs_m;        // +inf when not limited
};

// The limits of a quality level's swath-overlap requirement (QL0: 0.04 and
// 0.08 m; QL1 and QL2: 0.08 and 0.16 m; QL3: 0.16 and 0.32 m). Returns 1, or
// 0 for an unknown name (the requirement is then inactive).
int requirement_for_class(const char* name, Requirement* requirement);

// Explicit limits; a limit that is not positive and finite is not checked.
void requirement_for_limits(double max_rms_m, double max_abs_m, Requirement* requirement);

// The verdict on one set of differences.
Verdict judge(const Requirement* requirement, int64_t observations, double rms, double max_dz);

// Every verdict of a run. The whole run passes when its global statistics,
// every flightline with data and every pair with data pass.
struct RunVerdicts {
    Verdict overall;
    Verdict global;
    int32_t line_count;
    Verdict* lines;          // per entry of the summary's flightlines
    int32_t pair_count;
    Verdict* pairs;          // per entry of the pair table (accepted sums)
};

// Returns 1, or 0 when memory is exhausted (nothing allocated).
int judge_run(const Requirement* requirement, const RunSummary* summary, const PairTable* pairs,
              RunVerdicts* verdicts);

void free_run_verdicts(RunVerdicts* verdicts);

// "pass", "fail", "no data" or "not judged".
const char* verdict_name(Verdict verdict);

}  // namespace vork
