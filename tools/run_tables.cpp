// Printing of the pair and verdict tables: fixed-width columns, metres with
// three decimals as in the report, signed means and maxima.
#include "run_tables.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace vork_tool {

namespace {

void print_pair(FILE* out, const VorkPairStats* p) {
    std::fprintf(out, "  %6d %6d %10lld %+8.3f %7.3f %+8.3f  | %10lld %7.3f %+8.3f\n", p->point_line,
                 p->surface_line, static_cast<long long>(p->accepted.observations), p->accepted.mean,
                 p->accepted.rms, p->accepted.max_dz, static_cast<long long>(p->all.observations), p->all.rms,
                 p->all.max_dz);
}

void print_limit(FILE* out, const char* name, double limit) {
    if (limit > 0 && std::isfinite(limit)) std::fprintf(out, "%s %.3f m", name, limit);
    else std::fprintf(out, "%s not limited", name);
}

void print_judged(FILE* out, const char* what, const VorkDzStats* s, int32_t verdict) {
    std::fprintf(out, "  %-22s %-8s", what, verdict_text(verdict));
    if (s->observations > 0) std::fprintf(out, " RMS %.3f m, max %+.3f m", s->rms, s->max_dz);
    std::fputc('\n', out);
}

}  // namespace

const char* verdict_text(int32_t verdict) {
    switch (verdict) {
        case VORK_PASS: return "pass";
        case VORK_FAIL: return "fail";
        case VORK_NO_DATA: return "no data";
        default: return "not judged";
    }
}

void print_pair_table(FILE* out, const VorkRunResult* result, float dz_limit) {
    std::fprintf(out, "Flightline pairs: points of LINE on the surface of ON (metres)\n");
    std::fprintf(out, "  %6s %6s %10s %8s %7s %8s  | %10s %7s %8s\n", "LINE", "ON", "accepted", "mean", "RMS",
                 "max", "all", "RMS", "max");
    // Sorted by the two flightline numbers, so that a line's pairs stand together.
    std::vector<const VorkPairStats*> sorted;
    for (int32_t k = 0; k < result->pair_count; ++k) sorted.push_back(&result->pairs[k]);
    std::sort(sorted.begin(), sorted.end(), [](const VorkPairStats* a, const VorkPairStats* b) {
        return a->point_line != b->point_line ? a->point_line < b->point_line : a->surface_line < b->surface_line;
    });
    for (const VorkPairStats* p : sorted) print_pair(out, p);
    if (std::isnan(dz_limit))
        std::fprintf(out, "  (accepted: |dz| below the dz limit of the runs; all: every interpolated difference)\n");
    else
        std::fprintf(out, "  (accepted: |dz| < %g m; all: every interpolated difference)\n",
                     static_cast<double>(dz_limit));
}

void print_line_bias_table(FILE* out, const VorkRunResult* result) {
    std::vector<const VorkLineBias*> lines;
    int32_t blocks = 0;
    for (int32_t k = 0; k < result->line_bias_count; ++k) {
        lines.push_back(&result->line_bias[k]);
        if (result->line_bias[k].block + 1 > blocks) blocks = result->line_bias[k].block + 1;
    }
    std::sort(lines.begin(), lines.end(), [](const VorkLineBias* a, const VorkLineBias* b) { return a->line < b->line; });
    std::fprintf(out, "Line bias: each flightline's height offset against the block of lines it overlaps\n");
    for (const VorkLineBias* b : lines) {
        if (!b->estimated) {
            std::fprintf(out, "  line %d: not estimated (no measured pair with another line)\n", b->line);
            continue;
        }
        std::fprintf(out, "  line %d: %+.3f m \u00b1 %.3f %s the block", b->line, b->offset, b->std_error,
                     b->offset < 0.0 ? "below" : "above");
        if (blocks > 1) std::fprintf(out, " %d", b->block + 1);
        std::fprintf(out, "%s\n", b->misfit ? "  (its pairs do not fit one offset)" : "");
    }
    std::vector<int32_t> order;
    for (int32_t k = 0; k < result->pair_count; ++k) order.push_back(k);
    std::sort(order.begin(), order.end(), [result](int32_t a, int32_t b) {
        const VorkPairStats *p = &result->pairs[a], *q = &result->pairs[b];
        return p->point_line != q->point_line ? p->point_line < q->point_line : p->surface_line < q->surface_line;
    });
    std::fprintf(out, "  Pair residuals: mean dz of LINE on ON minus the offsets' difference (metres)\n");
    std::fprintf(out, "  %6s %6s %10s %8s %9s\n", "LINE", "ON", "accepted", "mean", "residual");
    for (int32_t k : order) {
        const VorkPairStats* p = &result->pairs[k];
        double residual = result->pair_residuals[k];
        if (std::isnan(residual)) continue;
        std::fprintf(out, "  %6d %6d %10lld %+8.3f %+9.3f\n", p->point_line, p->surface_line,
                     static_cast<long long>(p->accepted.observations), p->accepted.mean, residual);
    }
    int32_t misfits = 0;
    for (const VorkLineBias* b : lines) misfits += b->misfit;
    if (misfits == 0) {
        std::fprintf(out, "  every pair fits one offset per line\n");
        return;
    }
    std::fprintf(out, "  lines whose pairs do not fit one offset (roll, pitch or trajectory?):");
    for (const VorkLineBias* b : lines)
        if (b->misfit) std::fprintf(out, " %d", b->line);
    std::fputc('\n', out);
}

void print_density_table(FILE* out, const VorkRunResult* result) {
    static const char* const kLevels[4] = {"QL0", "QL1", "QL2", "QL3"};
    static const double kRequired[4] = {8.0, 8.0, 2.0, 0.5};
    std::fprintf(out, "Point density: %lld points in %lld cells of %g m with points\n",
                 static_cast<long long>(result->density_points), static_cast<long long>(result->density_cells),
                 result->density_cell);
    if (result->density_cells == 0) return;
    std::fprintf(out, "  aggregate: %.3f pts/m2, nominal spacing %.3f m\n", result->density, result->density_spacing);
    for (int32_t q = 0; q < 4; ++q)
        std::fprintf(out, "  %s (>= %g pts/m2): %s, %.1f %% of the area meets it\n", kLevels[q], kRequired[q],
                     result->density_passes[q] ? "pass" : "fail", 100.0 * result->density_share[q]);
    std::vector<const VorkLineDensity*> lines;
    for (int32_t k = 0; k < result->density_line_count; ++k) lines.push_back(&result->density_lines[k]);
    std::sort(lines.begin(), lines.end(),
              [](const VorkLineDensity* a, const VorkLineDensity* b) { return a->line < b->line; });
    std::fprintf(out, "  %6s %12s %10s %10s %10s\n", "LINE", "points", "cells", "pts/m2", "spacing");
    for (const VorkLineDensity* d : lines)
        std::fprintf(out, "  %6d %12lld %10lld %10.3f %10.3f\n", d->line, static_cast<long long>(d->points),
                     static_cast<long long>(d->cells), d->density, d->spacing);
}

void print_precision_table(FILE* out, const VorkRunResult* result) {
    std::fprintf(out, "Smooth surface precision: flat cells of %g m (slope up to %g deg), each line about its own plane\n",
                 result->precision_cell, result->precision_slope);
    std::vector<const VorkLinePrecision*> lines;
    for (int32_t k = 0; k < result->precision_line_count; ++k) lines.push_back(&result->precision_lines[k]);
    std::sort(lines.begin(), lines.end(),
              [](const VorkLinePrecision* a, const VorkLinePrecision* b) { return a->line < b->line; });
    std::fprintf(out, "  %6s %9s %9s %10s %10s %10s  %s\n", "LINE", "cells", "steep", "RMSDz", "mean range",
                 "max range", "QL0 QL1 QL2 QL3 (mean range <= 0.04, 0.06, 0.06, 0.12 m)");
    for (const VorkLinePrecision* p : lines) {
        if (p->cells == 0) {
            std::fprintf(out, "  %6d %9lld %9lld  no flat cell with enough points\n", p->line, 0LL,
                         static_cast<long long>(p->steep_cells));
            continue;
        }
        std::fprintf(out, "  %6d %9lld %9lld %10.4f %10.4f %10.4f ", p->line, static_cast<long long>(p->cells),
                     static_cast<long long>(p->steep_cells), p->rmsdz, p->mean_range, p->max_range);
        for (int32_t q = 0; q < 4; ++q) std::fprintf(out, " %s", p->passes[q] ? "pass" : "fail");
        std::fputc('\n', out);
    }
}

void print_scan_fit_table(FILE* out, const VorkRunResult* result) {
    std::fprintf(out, "Scan-angle fit: dz of each line's points on the other lines against scan angle\n");
    std::vector<const VorkLineScanFit*> lines;
    for (int32_t k = 0; k < result->scan_fit_count; ++k) lines.push_back(&result->scan_fit[k]);
    std::sort(lines.begin(), lines.end(),
              [](const VorkLineScanFit* a, const VorkLineScanFit* b) { return a->line < b->line; });
    std::fprintf(out, "  %6s %10s %18s %20s\n", "LINE", "accepted", "slope mm/deg", "intercept m");
    for (const VorkLineScanFit* f : lines) {
        if (std::isnan(f->slope)) {
            std::fprintf(out, "  %6d %10lld  not fitted (too few differences or one scan angle)\n", f->line,
                         static_cast<long long>(f->observations));
            continue;
        }
        std::fprintf(out, "  %6d %10lld %+9.3f \u00b1 %6.3f %+9.4f \u00b1 %7.4f\n", f->line,
                     static_cast<long long>(f->observations), f->slope, f->slope_se, f->intercept, f->intercept_se);
    }
}

void print_verdicts(FILE* out, const VorkRunResult* result, const char* require_class) {
    std::fprintf(out, "Requirement %s: ", require_class && *require_class ? require_class : "(explicit)");
    print_limit(out, "RMS(dZ) <=", result->required_rms);
    std::fputs(", ", out);
    print_limit(out, "|dz| <=", result->required_abs);
    std::fputc('\n', out);
    VorkDzStats survey = {result->observations, 0.0, result->rms, result->max_dz};
    print_judged(out, "survey", &survey, result->global_verdict);
    char what[64];
    for (int32_t L = 0; L < result->line_count; ++L) {
        const VorkLineStats* line = &result->lines[L];
        std::snprintf(what, sizeof what, "flightline %d", line->line);
        print_judged(out, what, &line->accepted, line->verdict);
    }
    int32_t failed = 0;
    for (int32_t k = 0; k < result->pair_count; ++k) {
        const VorkPairStats* p = &result->pairs[k];
        if (p->verdict != VORK_FAIL) continue;
        std::snprintf(what, sizeof what, "pair %d on %d", p->point_line, p->surface_line);
        print_judged(out, what, &p->accepted, p->verdict);
        ++failed;
    }
    std::fprintf(out, "  %d of %d pairs failed\n", failed, result->pair_count);
    const char* verdict = result->verdict == VORK_PASS ? "PASS" : result->verdict == VORK_FAIL ? "FAIL" : "NO DATA";
    std::fprintf(out, "Verdict: %s\n", verdict);
}

}  // namespace vork_tool
