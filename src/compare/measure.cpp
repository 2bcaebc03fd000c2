// Cross-strip height differences: every selected point of a strip is
// interpolated on every other strip's TIN; each difference is logged for
// the run totals and the pair of the two flightlines (with whether it is
// accepted) and each accepted one goes to its sub-area. One hint per target TIN serves the whole square. All of
// it lands in the square's result: measuring touches nothing shared.
#include <cmath>

#include "base/fault.h"
#include "base/numeric.h"
#include "compare/strips.h"
#include "tin/tin.h"

namespace vork {

namespace {


struct MeasureRun {
    CompareEnv* env;
    StripData* strips;
    int32_t* strip_hints;
    int32_t* strip_lines;  // per strip: index in the run's line table
    int32_t* targets;      // the strips with triangles, in strip order
    int32_t target_count;
    int32_t line;          // index in the run's line table of the measured strip
    double upm;
    double dz_limit;
};

// 0 only when the square's sparse sub-areas are full, which their capacity
// (one per point of the square) rules out.
int add_to_sub_area(CompareEnv* env, int32_t s, const TinCorner* p_1, double dz) {
    SquareState* sq = env->square;
    double cell_size = env->settings->cell_size;
    int32_t i = trunc_to_int32((static_cast<double>(p_1->u) - sq->square_min_u) / cell_size);
    int32_t j = trunc_to_int32((static_cast<double>(p_1->v) - sq->square_min_v) / cell_size);
    if (i >= 0 && i < sq->cell_rows && j >= 0 && j < sq->cell_columns)
        return add_sub_area_observation(sq, i, j, dz);
    env->result->outside_matrix[s] += 1;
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
// the last interpolation across the targets. A strip without triangles
// cannot give a height and leaves p_2 and its hint as they are, so only the
// strips with triangles are tried. 0 when the sub-areas are full.
int measure_point(MeasureRun* m, int32_t s, const TinPoint* point) {
    TinCorner p_2 = {point->u, point->v, point->z};
    TinCorner p_1 = p_2;
    int32_t scan_angle = static_cast<int16_t>(static_cast<uint16_t>(point->carried1[0] | (point->carried1[1] << 8)));
    for (int32_t k = 0; k < m->target_count; ++k) {
        int32_t t = m->targets[k];
        if (t == s) continue;
        if (!interpolate_on(m, &p_2, t)) continue;
        double dz = static_cast<double>(wrap_sub(p_1.z, p_2.z)) / m->upm;
        int32_t accepted = std::fabs(dz) < m->dz_limit;
        log_difference(&m->env->result->differences, m->line, m->strip_lines[t], dz, accepted, scan_angle);
        if (accepted && !add_to_sub_area(m->env, s, &p_1, dz)) return 0;
    }
    return 1;
}

// How often measure_point runs for a point: once per entry of the class
// list that names its class.
int32_t class_matches(const TinPoint* point, int32_t class_count, const int32_t* classes) {
    int32_t matches = 0;
    for (int32_t c = 0; c < class_count; ++c)
        if (static_cast<int32_t>(point->point_class) == classes[c]) ++matches;
    return matches;
}

int measure_strip(MeasureRun* m, int32_t s, int32_t class_count, const int32_t* classes) {
    const Tin* tin = &m->strips->strip_tins[s];
    m->line = m->strip_lines[s];
    for (int32_t k = 0; k < tin->point_count; ++k) {
        const TinPoint* point = &tin->points[k];
        for (int32_t c = class_matches(point, class_count, classes); c > 0; --c)
            if (!measure_point(m, s, point)) return 0;
    }
    return 1;
}

// The most differences measuring can log: every measured point on every
// other strip with triangles. 0 when the count does not fit in memory.
int differences_bound(const StripData* strips, int32_t target_count, int32_t class_count,
                      const int32_t* classes, uint64_t* bound) {
    uint64_t total = 0;
    for (int32_t s = 0; s < strips->strip_count; ++s) {
        const Tin* tin = &strips->strip_tins[s];
        if (tin->point_count < kMinMeasuredPoints) continue;
        uint64_t measured = 0;
        for (int32_t k = 0; k < tin->point_count; ++k)
            measured += static_cast<uint64_t>(class_matches(&tin->points[k], class_count, classes));
        uint64_t others = static_cast<uint64_t>(target_count) - (tin->triangle_count > 0 ? 1 : 0);
        uint64_t product;
        if (!mul_size(measured, others, &product) || !add_size(total, product, &total)) return 0;
    }
    *bound = total;
    return 1;
}

// One block for the log, the per-strip message counts, hints, line indexes
// and target list; it stays with the result (the log and the counts are
// read at commit). 0 when it cannot be had.
int alloc_measure_block(CompareEnv* env, MeasureRun* m, uint64_t bound) {
    uint64_t n = static_cast<uint64_t>(m->strips->strip_count);
    uint64_t log_bytes, count_bytes, index_bytes, bytes;
    if (!mul_size(bound, sizeof(Difference), &log_bytes) || !mul_size(n, sizeof(int64_t), &count_bytes) ||
        !mul_size(n, 3 * sizeof(int32_t), &index_bytes) || !add_size(log_bytes, count_bytes, &bytes) ||
        !add_size(bytes, index_bytes, &bytes) || bytes > SIZE_MAX)
        return 0;
    char* block = static_cast<char*>(vork_malloc(static_cast<size_t>(bytes)));
    if (!block) return 0;
    SquareResult* result = env->result;
    result->measure_block = block;
    result->differences = DifferenceLog{reinterpret_cast<Difference*>(block), 0, static_cast<int64_t>(bound)};
    result->outside_matrix = reinterpret_cast<int64_t*>(block + log_bytes);
    m->strip_hints = reinterpret_cast<int32_t*>(block + log_bytes + count_bytes);
    m->strip_lines = m->strip_hints + n;
    m->targets = m->strip_lines + n;
    return 1;
}

// 1 when strip t is tried for heights: a strip with triangles, or any strip
// on the straightforward path, where the one without triangles gives none.
int is_target(const CompareEnv* env, const StripData* strips, int32_t t) {
    return strips->strip_tins[t].triangle_count > 0 || (env->tin->plain_paths & kPlainTargets);
}

int32_t count_targets(const CompareEnv* env, const StripData* strips) {
    int32_t count = 0;
    for (int32_t t = 0; t < strips->strip_count; ++t)
        if (is_target(env, strips, t)) ++count;
    return count;
}

void set_up_strips(CompareEnv* env, MeasureRun* m) {
    const StripData* strips = m->strips;
    m->target_count = 0;
    for (int32_t t = 0; t < strips->strip_count; ++t) {
        m->strip_hints[t] = 1;
        m->strip_lines[t] = line_index(env->totals, env->settings->strip_ids[t]);
        env->result->outside_matrix[t] = 0;
        if (is_target(env, strips, t)) m->targets[m->target_count++] = t;
    }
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
    MeasureRun m = {env, strips, nullptr, nullptr, nullptr, 0, -1,
                    static_cast<double>(env->settings->header.units_per_metre),
                    static_cast<double>(env->settings->dz_limit)};
    uint64_t bound = 0;
    if (!differences_bound(strips, count_targets(env, strips), class_count, classes, &bound) ||
        !alloc_measure_block(env, &m, bound))
        return 0;
    set_up_strips(env, &m);
    // A strip's line comes before what measuring it logs; a square whose
    // measuring stops keeps the lines and differences so far.
    for (int32_t s = 0; s < strips->strip_count; ++s) {
        env->result->strip_lines = s + 1;
        if (strips->strip_tins[s].point_count < kMinMeasuredPoints) continue;
        if (!measure_strip(&m, s, class_count, classes)) return 0;
    }
    return 1;
}

}  // namespace vork
