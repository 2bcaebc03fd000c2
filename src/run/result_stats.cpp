// Copies of the run's statistics for the host. The histogram is copied too,
// so that the record stays valid after the run's state is gone.
#include "run/result_stats.h"

#include <cmath>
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

int result_holds_stats(const VorkRunResult* result) { return result && VORK_RESULT_HAS(result, warning); }

int prepare_result_stats(const RunSummary* summary, const PairTable* pairs, const Requirement* requirement,
                         const RunVerdicts* verdicts, ResultStats* stats) {
    std::memset(stats, 0, sizeof *stats);
    stats->histogram = alloc_array<int32_t>(kHistogramBins);
    stats->lines = stats->histogram ? alloc_array<VorkLineStats>(summary->line_count) : nullptr;
    stats->pairs = stats->lines ? alloc_array<VorkPairStats>(pairs->count) : nullptr;
    if (!stats->pairs) {
        free_result_stats(stats);
        return 0;
    }
    std::memcpy(stats->histogram, summary->histogram, sizeof summary->histogram);
    stats->line_count = summary->line_count;
    for (int32_t L = 0; L < summary->line_count; ++L) {
        const LineSummary* s = &summary->lines[L];
        stats->lines[L] = {s->line, {s->observations, s->mean, s->rms, s->max_dz},
                           static_cast<int32_t>(verdicts->lines[L])};
    }
    stats->pair_count = pairs->count;
    for (int32_t p = 0; p < pairs->count; ++p) {
        const PairEntry* e = &pairs->entries[p];
        stats->pairs[p] = {e->point_line, e->surface_line, dz_stats(&e->all), dz_stats(&e->accepted),
                           static_cast<int32_t>(verdicts->pairs[p])};
    }
    stats->rms = summary->rms;
    stats->max_dz = summary->max_dz;
    std::memcpy(stats->levels, summary->levels, sizeof stats->levels);
    stats->verdict = static_cast<int32_t>(verdicts->overall);
    stats->global_verdict = static_cast<int32_t>(verdicts->global);
    stats->required_rms = requirement->active ? public_limit(requirement->max_rms_m) : 0.0;
    stats->required_abs = requirement->active ? public_limit(requirement->max_abs_m) : 0.0;
    return 1;
}

int prepare_result_line_bias(const LineBias* bias, ResultStats* stats) {
    stats->line_bias = alloc_array<VorkLineBias>(bias->line_count);
    stats->pair_residuals = stats->line_bias ? alloc_array<double>(bias->pair_count) : nullptr;
    if (!stats->pair_residuals) {
        vork_free(stats->line_bias);
        stats->line_bias = nullptr;
        return 0;
    }
    stats->line_bias_count = bias->line_count;
    for (int32_t L = 0; L < bias->line_count; ++L) {
        const LineBiasLine* b = &bias->lines[L];
        stats->line_bias[L] = {b->line,        b->estimated,   b->block,           b->pair_count,
                               b->offset_m,    b->std_error_m, b->worst_residual_m, b->misfit};
    }
    for (int32_t p = 0; p < bias->pair_count; ++p) stats->pair_residuals[p] = bias->residuals_m[p];
    stats->line_bias_sigma = bias->sigma_m;
    return 1;
}

int prepare_result_density(const DensityTotals* density, ResultStats* stats) {
    stats->density_lines = alloc_array<VorkLineDensity>(density->line_count);
    if (!stats->density_lines) return 0;
    stats->density_asked = 1;
    density_figures(density, &stats->density);
    stats->density_cell = density->cell_m;
    stats->density_points = density->points;
    stats->density_cells = density->cells;
    stats->density_line_count = density->line_count;
    for (int32_t L = 0; L < density->line_count; ++L) {
        const DensityLine* d = &density->lines[L];
        double anpd = density_line_anpd(density, d);
        stats->density_lines[L] = {d->line, d->points, d->cells, anpd, 1.0 / std::sqrt(anpd)};
    }
    return 1;
}

// The density part of the record, for hosts whose record holds it.
void hand_over_result_density(ResultStats* stats, VorkRunResult* result) {
    if (!VORK_RESULT_HAS(result, density_lines)) {
        vork_free(stats->density_lines);
        return;
    }
    result->density_asked = stats->density_asked;
    result->density_cell = stats->density_cell;
    result->density_points = stats->density_points;
    result->density_cells = stats->density_cells;
    result->density = stats->density.anpd;
    result->density_spacing = stats->density.anps;
    for (int32_t q = 0; q < kDensityLevels; ++q) {
        result->density_share[q] = stats->density.share_meeting[q];
        result->density_passes[q] = stats->density.passes[q];
    }
    result->density_line_count = stats->density_line_count;
    result->density_lines = stats->density_lines;
}

int prepare_result_precision(const PrecisionTotals* precision, ResultStats* stats) {
    stats->precision_lines = alloc_array<VorkLinePrecision>(precision->line_count);
    if (!stats->precision_lines) return 0;
    stats->precision_asked = 1;
    stats->precision_cell = precision->cell_m;
    stats->precision_slope = precision->max_slope_deg;
    stats->precision_line_count = precision->line_count;
    for (int32_t L = 0; L < precision->line_count; ++L) {
        const PrecisionLine* l = &precision->lines[L];
        PrecisionFigures f;
        precision_figures(l, &f);
        VorkLinePrecision* out = &stats->precision_lines[L];
        *out = {l->line, l->cells, l->points, l->steep_cells, f.rmsdz, f.mean_range, l->max_range, {}, {}};
        for (int32_t q = 0; q < kPrecisionLevels; ++q) {
            out->share_within[q] = f.share_within[q];
            out->passes[q] = f.passes[q];
        }
    }
    return 1;
}

void hand_over_result_precision(ResultStats* stats, VorkRunResult* result) {
    if (!VORK_RESULT_HAS(result, precision_lines)) {
        vork_free(stats->precision_lines);
        return;
    }
    result->precision_asked = stats->precision_asked;
    result->precision_cell = stats->precision_cell;
    result->precision_slope = stats->precision_slope;
    result->precision_line_count = stats->precision_line_count;
    result->precision_lines = stats->precision_lines;
}

int prepare_result_scan_fit(const ScanFit* fit, const RunTotals* totals, ResultStats* stats) {
    stats->scan_fit = alloc_array<VorkLineScanFit>(totals->line_count);
    if (!stats->scan_fit) return 0;
    stats->scan_fit_count = totals->line_count;
    ScanFitSums none = {};
    for (int32_t L = 0; L < totals->line_count; ++L) {
        ScanFitFigures f;
        scan_fit_figures(L < fit->line_count ? &fit->lines[L] : &none, &f);
        stats->scan_fit[L] = {totals->line_ids[L], f.observations,    f.slope_mm_per_deg, f.slope_se_mm_per_deg,
                              f.intercept_m,       f.intercept_se_m, f.mean_angle_deg};
    }
    return 1;
}

void hand_over_result_stats(ResultStats* stats, VorkRunResult* result) {
    result->rms = stats->rms;
    result->max_dz = stats->max_dz;
    std::memcpy(result->levels, stats->levels, sizeof result->levels);
    result->rms_histogram = stats->histogram;
    result->line_count = stats->line_count;
    result->lines = stats->lines;
    result->pair_count = stats->pair_count;
    result->pairs = stats->pairs;
    result->verdict = stats->verdict;
    result->global_verdict = stats->global_verdict;
    result->required_rms = stats->required_rms;
    result->required_abs = stats->required_abs;
    if (VORK_RESULT_HAS(result, line_bias_sigma)) {
        result->line_bias_count = stats->line_bias_count;
        result->line_bias = stats->line_bias;
        result->pair_residuals = stats->pair_residuals;
        result->line_bias_sigma = stats->line_bias_sigma;
    } else {
        vork_free(stats->line_bias);
        vork_free(stats->pair_residuals);
    }
    hand_over_result_density(stats, result);
    hand_over_result_precision(stats, result);
    if (VORK_RESULT_HAS(result, scan_fit)) {
        result->scan_fit_count = stats->scan_fit_count;
        result->scan_fit = stats->scan_fit;
    } else {
        vork_free(stats->scan_fit);
    }
    std::memset(stats, 0, sizeof *stats);
}

void free_result_stats(ResultStats* stats) {
    vork_free(stats->histogram);
    vork_free(stats->lines);
    vork_free(stats->pairs);
    vork_free(stats->line_bias);
    vork_free(stats->pair_residuals);
    vork_free(stats->density_lines);
    vork_free(stats->precision_lines);
    vork_free(stats->scan_fit);
    std::memset(stats, 0, sizeof *stats);
}

void release_result_stats(VorkRunResult* result) {
    if (!result_holds_stats(result)) return;
    vork_free(const_cast<int32_t*>(result->rms_histogram));
    vork_free(result->lines);
    vork_free(result->pairs);
    result->rms_histogram = nullptr;
    result->lines = nullptr;
    result->pairs = nullptr;
    result->line_count = result->pair_count = 0;
    if (!VORK_RESULT_HAS(result, line_bias_sigma)) return;
    vork_free(result->line_bias);
    vork_free(const_cast<double*>(result->pair_residuals));
    result->line_bias = nullptr;
    result->pair_residuals = nullptr;
    result->line_bias_count = 0;
    if (!VORK_RESULT_HAS(result, density_lines)) return;
    vork_free(result->density_lines);
    result->density_lines = nullptr;
    result->density_line_count = 0;
    result->density_asked = 0;
    if (!VORK_RESULT_HAS(result, precision_lines)) return;
    vork_free(result->precision_lines);
    result->precision_lines = nullptr;
    result->precision_line_count = 0;
    result->precision_asked = 0;
    if (!VORK_RESULT_HAS(result, scan_fit)) return;
    vork_free(result->scan_fit);
    result->scan_fit = nullptr;
    result->scan_fit_count = 0;
}

}  // namespace vork
