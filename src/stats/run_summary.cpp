// The report's numbers from the run totals, each formed as the report has
// always formed it: sums in flightline order, quotients in double from the
// integer count and the double sum, strict comparisons for every maximum and
// for the level tests.
#include "stats/run_summary.h"

#include <cmath>
#include <cstring>

#include "base/fault.h"
#include "base/numeric.h"

namespace vork {

const double kLevelFractions[kLevelCount] = {0.5, 0.7, 0.8, 0.9, 0.95, 0.98};
const int kLevelPercents[kLevelCount] = {50, 70, 80, 90, 95, 98};

namespace {

constexpr int32_t kBarUnit = 60;

void summarize_line(const RunTotals* totals, int32_t L, LineSummary* s) {
    s->line = totals->line_ids[L];
    s->observations = totals->line_obs[L];
    s->sum_dz = totals->line_sum_dz[L];
    s->sum_dz2 = totals->line_sum_dz2[L];
    s->max_dz = totals->line_max_dz[L];
    int with_data = s->observations > 0;
    s->rms = with_data ? std::sqrt(s->sum_dz2 / s->observations) : 0.0;
    s->mean = with_data ? s->sum_dz / s->observations : 0.0;
}

void summarize_global(RunSummary* s) {
    s->observations = 0;
    s->sum_dz2 = 0.0;
    s->max_dz = 0.0;
    for (int32_t L = 0; L < s->line_count; ++L) {
        const LineSummary* line = &s->lines[L];
        s->sum_dz2 += line->sum_dz2;
        s->observations = wrap_add(s->observations, line->observations);
        if (std::fabs(s->max_dz) < std::fabs(line->max_dz)) s->max_dz = line->max_dz;
    }
    // A run without observations has no RMS; it is shown as 0.
    s->rms = s->observations != 0 ? std::sqrt(s->sum_dz2 / s->observations) : 0.0;
}

void summarize_histogram(const RunTotals* totals, RunSummary* s) {
    std::memcpy(s->histogram, totals->rms_histogram, sizeof s->histogram);
    s->largest_bin = 0;
    s->histogram_total = 0;
    for (int b = 0; b < kHistogramBins; ++b) {
        if (s->histogram[b] > s->largest_bin) s->largest_bin = s->histogram[b];
        s->histogram_total = wrap_add(s->histogram_total, s->histogram[b]);
    }
    s->bar_scale = s->largest_bin / kBarUnit;
}

// The first bin at which the cumulative count exceeds each share of the
// total; the share is the product rounded to double, so equality at an exact
// share passes or fails as that rounding says.
void find_levels(RunSummary* s) {
    for (int k = 0; k < kLevelCount; ++k) s->levels[k] = -1;
    double cumulative = 0.0;
    for (int b = 0; b < kHistogramBins; ++b) {
        cumulative += s->histogram[b];
        for (int k = 0; k < kLevelCount; ++k) {
            if (s->levels[k] != -1) continue;
            double share = static_cast<double>(s->histogram_total) * kLevelFractions[k];
            if (cumulative > share) s->levels[k] = b;
        }
    }
}

}  // namespace

int summarize_run(const RunTotals* totals, RunSummary* summary) {
    std::memset(summary, 0, sizeof *summary);
    int32_t n = totals->line_count;
    if (n > 0) {
        uint64_t bytes;
        if (!mul_size(static_cast<uint64_t>(n), sizeof(LineSummary), &bytes) || bytes > SIZE_MAX) return 0;
        summary->lines = static_cast<LineSummary*>(vork_malloc(static_cast<size_t>(bytes)));
        if (!summary->lines) return 0;
    }
    summary->line_count = n;
    for (int32_t L = 0; L < n; ++L) summarize_line(totals, L, &summary->lines[L]);
    summarize_global(summary);
    summarize_histogram(totals, summary);
    find_levels(summary);
    return 1;
}

void free_run_summary(RunSummary* summary) {
    vork_free(summary->lines);
    summary->lines = nullptr;
    summary->line_count = 0;
}

}  // namespace vork
