// The per-line regression sums of dz on scan angle, and the least-squares
// line with its standard errors from them.
#include "stats/scan_fit.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "base/fault.h"
#include "base/numeric.h"

namespace vork {

namespace {

int grow_to(ScanFit* fit, int32_t count) {
    if (count <= fit->line_count) return 1;
    if (count > fit->line_capacity) {
        int32_t capacity = fit->line_capacity ? fit->line_capacity : 16;
        while (capacity < count) capacity *= 2;
        void* grown = vork_realloc(fit->lines, sizeof(ScanFitSums) * static_cast<size_t>(capacity));
        if (!grown) return 0;
        fit->lines = static_cast<ScanFitSums*>(grown);
        fit->line_capacity = capacity;
    }
    std::memset(fit->lines + fit->line_count, 0, sizeof(ScanFitSums) * static_cast<size_t>(count - fit->line_count));
    fit->line_count = count;
    return 1;
}

}  // namespace

int add_scan_fit_differences(ScanFit* fit, const DifferenceLog* log) {
    int32_t top = 0;
    for (int64_t i = 0; i < log->count; ++i)
        if (log->entries[i].point_line >= top) top = log->entries[i].point_line + 1;
    if (!grow_to(fit, top)) return 0;
    for (int64_t i = 0; i < log->count; ++i) {
        const Difference* d = &log->entries[i];
        if (!d->accepted) continue;
        ScanFitSums* s = &fit->lines[d->point_line];
        double x = static_cast<double>(d->scan_angle) / 100.0;
        s->n += 1;
        s->sx += x;
        s->sy += d->dz;
        s->sxx += x * x;
        s->sxy += x * d->dz;
        s->syy += d->dz * d->dz;
    }
    return 1;
}

void scan_fit_figures(const ScanFitSums* s, ScanFitFigures* f) {
    double nan = std::numeric_limits<double>::quiet_NaN();
    f->observations = s->n;
    f->slope_mm_per_deg = f->slope_se_mm_per_deg = f->intercept_m = f->intercept_se_m = nan;
    f->mean_angle_deg = s->n > 0 ? s->sx / int64_to_double(s->n) : nan;
    if (s->n < 3) return;
    double n = int64_to_double(s->n);
    double mx = s->sx / n, my = s->sy / n;
    double sxx = s->sxx - n * mx * mx;   // about the means
    double sxy = s->sxy - n * mx * my;
    double syy = s->syy - n * my * my;
    if (!(sxx > 1e-12 * s->sxx) || !(sxx > 0.0)) return;
    double b = sxy / sxx;
    double a = my - b * mx;
    double sse = syy - b * sxy;
    if (sse < 0.0) sse = 0.0;   // rounding on a perfect fit
    double s2 = sse / (n - 2.0);
    f->slope_mm_per_deg = 1000.0 * b;
    f->slope_se_mm_per_deg = 1000.0 * std::sqrt(s2 / sxx);
    f->intercept_m = a;
    f->intercept_se_m = std::sqrt(s2 * (1.0 / n + mx * mx / sxx));
}

void free_scan_fit(ScanFit* fit) {
    vork_free(fit->lines);
    std::memset(fit, 0, sizeof *fit);
}

}  // namespace vork
