// Copies of the run's statistics for the host. The histogram is copied too,
// so that the record stays valid after the run's state is gone.
#include "run/result_stats.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "base/fault.h"

namespace vork {

namespace {

VorkDzStats dz_stats(const PairSums* s) { return {s->observations, pair_mean(s), pair_rms(s), s->max_dz}; }

double public_limit(double limit) { return std::isfinite(limit) ? limit : 0.0; }

template <typename T>
T* alloc_array(int32_t count) {
    return static_cast<T*>(vork_malloc(sizeof(T) * static_cast<size_t>(count > 0 ? count : 1)));
}

}  // namespace

int fill_result_stats(const RunSummary* summary, const PairTable* pairs, const Requirement* requirement,
                      const RunVerdicts* verdicts, VorkRunResult* result) {
    if (!VORK_RESULT_HAS(result, required_abs)) return 1;
    release_result_stats(result);
    int32_t* histogram = alloc_array<int32_t>(kHistogramBins);
    VorkLineStats* lines = histogram ? alloc_array<VorkLineStats>(summary->line_count) : nullptr;
    VorkPairStats* pair_stats = lines ? alloc_array<VorkPairStats>(pairs->count) : nullptr;
    if (!pair_stats) {
        vork_free(histogram);
        vork_free(lines);
        return 0;
    }
    std::memcpy(histogram, summary->histogram, sizeof summary->histogram);
    for (int32_t L = 0; L < summary->line_count; ++L) {
        const LineSummary* s = &summary->lines[L];
        lines[L] = {s->line, {s->observations, s->mean, s->rms, s->max_dz}, static_cast<int32_t>(verdicts->lines[L])};
    }
    for (int32_t p = 0; p < pairs->count; ++p) {
        const PairEntry* e = &pairs->entries[p];
        pair_stats[p] = {e->point_line, e->surface_line, dz_stats(&e->all), dz_stats(&e->accepted),
                         static_cast<int32_t>(verdicts->pairs[p])};
    }
    result->rms = summary->rms;
    result->max_dz = summary->max_dz;
    std::memcpy(result->levels, summary->levels, sizeof result->levels);
    result->rms_histogram = histogram;
    result->line_count = summary->line_count;
    result->lines = lines;
    result->pair_count = pairs->count;
    result->pairs = pair_stats;
    result->verdict = static_cast<int32_t>(verdicts->overall);
    result->global_verdict = static_cast<int32_t>(verdicts->global);
    result->required_rms = requirement->active ? public_limit(requirement->max_rms_m) : 0.0;
    result->required_abs = requirement->active ? public_limit(requirement->max_abs_m) : 0.0;
    return 1;
}

void release_result_stats(VorkRunResult* result) {
    if (!VORK_RESULT_HAS(result, required_abs)) return;
    vork_free(const_cast<int32_t*>(result->rms_histogram));
    vork_free(result->lines);
    vork_free(result->pairs);
    result->rms_histogram = nullptr;
    result->lines = nullptr;
    result->pairs = nullptr;
    result->line_count = result->pair_count = 0;
}

}  // namespace vork
