// Cross-strip height differences: every selected point of a strip is
// interpolated on every other strip's TIN; each difference goes to the pair
// of the two flightlines, and each accepted one to the run totals of the
// point's flightline and then to its sub-area. One hint per target TIN
// serves the whole square.
#include <cmath>

#include "base/fault.h"
#include "base/numeric.h"
#include "compare/strips.h"

namespace vork {

namespace {

constexpr int32_t kMinMeasuredPoints = 11;

struct MeasureRun {
    CompareEnv* env;
    StripData* strips;
    int32_t* strip_hints;
    int32_t line;          // index in the run's line table of the measured strip
    int32_t point_line;    // flightline number of the measured strip
    double upm;
    double dz_limit;
};

void add_to_line(RunTotals* totals, int32_t L, double dz) {
    if (std::fabs(totals->line_max_dz[L]) < std::fabs(dz)) totals->line_max_dz[L] = dz;
    totals->line_sum_dz[L] += dz;
    totals->line_sum_dz2[L] += dz * dz;
    totals->line_obs[L] = wrap_add(totals->line_obs[L], 1);
    totals->observations += 1;
}

// 0 only when the square's sparse sub-areas are full, which their capacity
// (one per point of the square) rules out.
int add_to_sub_area(CompareEnv* env, const TinCorner* p_1, double dz) {
    SquareState* sq = env->square;
    double cell_size = env->settings->cell_size;
    int32_t i = trunc_to_int32((static_cast<double>(p_1->u) - sq->square_min_u) / cell_size);
    int32_t j = trunc_to_int32((static_cast<double>(p_1->v) - sq->square_min_v) / cell_size);
    if (i >= 0 && i < sq->cell_rows && j >= 0 && j < sq->cell_columns)
        return add_sub_area_observation(sq, i, j, dz);
    emit_progress(env->progress, "Error: Outside matrix");
    return 1;
}

// The height of strip t's surface at p_2. Under a slope limit a triangle
// steeper than the limit gives no height; a vertical one (C = 0, whose z
// would stay) is always steeper, so p_2 keeps only heights that were taken.
int interpolate_on(MeasureRun* m, TinCorner* p_2, int32_t t) {
    Tin* tin = &m->strips->strip_tins[t];
    if (!m->env->slope_limited) return tin_interpolate(p_2, &m->strip_hints[t], tin) == 1;
    double normal_z = 0.0;
    TinCorner probe = *p_2;
    if (tin_interpolate_normal(&probe, &m->strip_hints[t], tin, &normal_z) != 1) return 0;
    if (!(normal_z >= m->env->min_normal_z)) return 0;
    *p_2 = probe;
    return 1;
}

// Measures one point of strip s on every other strip t. p_2 keeps the z of
// the last interpolation across the targets. 0 when the sub-areas are full.
int measure_point(MeasureRun* m, int32_t s, const TinPoint* point) {
    TinCorner p_2 = {point->u, point->v, point->z};
    TinCorner p_1 = p_2;
    for (int32_t t = 0; t < m->strips->strip_count; ++t) {
        if (t == s) continue;
        if (!interpolate_on(m, &p_2, t)) continue;
        double dz = static_cast<double>(wrap_sub(p_1.z, p_2.z)) / m->upm;
        int accepted = std::fabs(dz) < m->dz_limit;
        // Reserved before measuring began, so this add cannot fail.
        add_pair_difference(&m->env->totals->pairs, m->point_line, m->env->settings->strip_ids[t], dz, accepted);
        if (!accepted) continue;
        add_to_line(m->env->totals, m->line, dz);
        if (!add_to_sub_area(m->env, &p_1, dz)) return 0;
    }
    return 1;
}

int measure_strip(MeasureRun* m, int32_t s, int32_t class_count, const int32_t* classes) {
    const Tin* tin = &m->strips->strip_tins[s];
    m->line = line_index(m->env->totals, m->env->settings->strip_ids[s]);
    m->point_line = m->env->settings->strip_ids[s];
    for (int32_t k = 0; k < tin->point_count; ++k) {
        const TinPoint* point = &tin->points[k];
        for (int32_t c = 0; c < class_count; ++c)
            if (static_cast<int32_t>(point->point_class) == classes[c] && !measure_point(m, s, point))
                return 0;
    }
    return 1;
}

// Reserves the pair of every strip that will be measured with every other
// strip, so that no add during the measurement needs memory: a square that
// cannot have them contributes nothing. 0 when memory is exhausted.
int reserve_square_pairs(CompareEnv* env, const StripData* strips) {
    const int32_t* ids = env->settings->strip_ids;
    for (int32_t s = 0; s < strips->strip_count; ++s) {
        if (strips->strip_tins[s].point_count < kMinMeasuredPoints) continue;
        for (int32_t t = 0; t < strips->strip_count; ++t)
            if (t != s && reserve_pair(&env->totals->pairs, ids[s], ids[t]) < 0) return 0;
    }
    return 1;
}

}  // namespace

void set_slope_limit(CompareEnv* env, double degrees) {
    // cos x = 1 - x²/2! + x⁴/4! - ..., by Horner's rule in x² from the
    // 24th power down: below π/2 the terms left out are under 1e-19.
    double x = degrees * (3.14159265358979323846 / 180.0);
    double x2 = x * x;
    double sum = 1.0;
    for (int k = 12; k >= 1; --k) {
        double d = static_cast<double>((2 * k - 1) * (2 * k));
        sum = 1.0 - x2 / d * sum;
    }
    env->slope_limited = 1;
    env->min_normal_z = sum;
}

int measure_strips(CompareEnv* env, StripData* strips, int32_t class_count, const int32_t* classes) {
    int32_t n = strips->strip_count;
    if (!reserve_square_pairs(env, strips)) return 0;
    int32_t* hints = static_cast<int32_t*>(vork_malloc(sizeof(int32_t) * static_cast<size_t>(n)));
    if (!hints) return 0;
    for (int32_t t = 0; t < n; ++t) hints[t] = 1;
    MeasureRun m = {env, strips, hints, -1, -1, static_cast<double>(env->settings->header.units_per_metre),
                    static_cast<double>(env->settings->dz_limit)};
    for (int32_t s = 0; s < n; ++s) {
        emit_progress(env->progress, "  Strip %d\n", env->settings->strip_ids[s]);
        if (strips->strip_tins[s].point_count < kMinMeasuredPoints) continue;
        if (!measure_strip(&m, s, class_count, classes)) {
            vork_free(hints);
            return 0;
        }
    }
    vork_free(hints);
    return 1;
}

}  // namespace vork
