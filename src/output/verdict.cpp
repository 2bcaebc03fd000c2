// Verdicts from the summary and the pair table: the same numbers the report
// and the summary file print, so a verdict never disagrees with them.
#include "output/verdict.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/fault.h"

namespace vork {

namespace {

struct ClassLimits {
    const char* name;
    double max_rms_m, max_abs_m;
};

const ClassLimits kClasses[] = {{"QL0", 0.04, 0.08}, {"QL1", 0.08, 0.16}, {"QL2", 0.08, 0.16}, {"QL3", 0.16, 0.32}};

Verdict* alloc_verdicts(int32_t count) {
    return static_cast<Verdict*>(vork_malloc(sizeof(Verdict) * static_cast<size_t>(count > 0 ? count : 1)));
}

int fails(Verdict v) { return v == Verdict::kFail; }

}  // namespace

int requirement_for_class(const char* name, Requirement* requirement) {
    std::memset(requirement, 0, sizeof *requirement);
    for (const ClassLimits& c : kClasses) {
        if (std::strcmp(name, c.name) != 0) continue;
        requirement->active = 1;
        std::snprintf(requirement->class_name, sizeof requirement->class_name, "%s", c.name);
        requirement->max_rms_m = c.max_rms_m;
        requirement->max_abs_m = c.max_abs_m;
        return 1;
    }
    return 0;
}

void requirement_for_limits(double max_rms_m, double max_abs_m, Requirement* requirement) {
    std::memset(requirement, 0, sizeof *requirement);
    requirement->active = 1;
    requirement->max_rms_m = max_rms_m > 0 && std::isfinite(max_rms_m) ? max_rms_m : INFINITY;
    requirement->max_abs_m = max_abs_m > 0 && std::isfinite(max_abs_m) ? max_abs_m : INFINITY;
}

Verdict judge(const Requirement* requirement, int64_t observations, double rms, double max_dz) {
    if (!requirement->active) return Verdict::kNotJudged;
    if (observations <= 0) return Verdict::kNoData;
    return rms <= requirement->max_rms_m && std::fabs(max_dz) <= requirement->max_abs_m ? Verdict::kPass
                                                                                       : Verdict::kFail;
}

int judge_run(const Requirement* requirement, const RunSummary* summary, const PairTable* pairs,
              RunVerdicts* verdicts) {
    std::memset(verdicts, 0, sizeof *verdicts);
    verdicts->lines = alloc_verdicts(summary->line_count);
    verdicts->pairs = verdicts->lines ? alloc_verdicts(pairs->count) : nullptr;
    if (!verdicts->pairs) {
        free_run_verdicts(verdicts);
        return 0;
    }
    verdicts->line_count = summary->line_count;
    verdicts->pair_count = pairs->count;
    verdicts->global = judge(requirement, summary->observations, summary->rms, summary->max_dz);
    int any_failed = fails(verdicts->global);
    for (int32_t L = 0; L < summary->line_count; ++L) {
        const LineSummary* line = &summary->lines[L];
        verdicts->lines[L] = judge(requirement, line->observations, line->rms, line->max_dz);
        any_failed = any_failed || fails(verdicts->lines[L]);
    }
    for (int32_t p = 0; p < pairs->count; ++p) {
        const PairSums* sums = &pairs->entries[p].accepted;
        verdicts->pairs[p] = judge(requirement, sums->observations, pair_rms(sums), sums->max_dz);
        any_failed = any_failed || fails(verdicts->pairs[p]);
    }
    if (!requirement->active) verdicts->overall = Verdict::kNotJudged;
    else if (any_failed) verdicts->overall = Verdict::kFail;
    else if (verdicts->global == Verdict::kNoData) verdicts->overall = Verdict::kNoData;
    else verdicts->overall = Verdict::kPass;
    return 1;
}

void free_run_verdicts(RunVerdicts* verdicts) {
    vork_free(verdicts->lines);
    vork_free(verdicts->pairs);
    verdicts->lines = verdicts->pairs = nullptr;
    verdicts->line_count = verdicts->pair_count = 0;
}

const char* verdict_name(Verdict verdict) {
    switch (verdict) {
        case Verdict::kPass: return "pass";
        case Verdict::kFail: return "fail";
        case Verdict::kNoData: return "no data";
        case Verdict::kNotJudged: break;
    }
    return "not judged";
}

}  // namespace vork
