// The smooth-surface precision of one square: its points of the assessed
// classes sorted by cell (a counting sort, stable, so each cell keeps file
// order), then per cell and line a plane by least squares about the
// points' mean and the residuals' range and squares into the line's sums.
#include "stats/precision.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "base/fault.h"
#include "base/numeric.h"

namespace vork {

namespace {

constexpr double kSquareMetres = 100.0;
constexpr int32_t kMaxSide = 1000;
constexpr double kLevelLimit[kPrecisionLevels] = {0.04, 0.06, 0.06, 0.12};
constexpr double kPi = 3.14159265358979323846;

// cos x = 1 - x²/2! + x⁴/4! - ..., by Horner's rule in x² from the 24th
// power down (below π/2 the terms left out are under 1e-19): the same
// bits on every platform, which a library cosine does not promise.
double cos_degrees(double degrees) {
    double x = degrees * (kPi / 180.0);
    double x2 = x * x;
    double sum = 1.0;
    for (int k = 12; k >= 1; --k) {
        double d = static_cast<double>((2 * k - 1) * (2 * k));
        sum = 1.0 - x2 / d * sum;
    }
    return sum;
}

int32_t precision_line_index(PrecisionTotals* t, int32_t line) {
    for (int32_t L = t->line_count - 1; L >= 0; --L)
        if (t->lines[L].line == line) return L;
    if (t->line_count == t->line_capacity) {
        int32_t capacity = t->line_capacity ? t->line_capacity * 2 : 16;
        void* grown = vork_realloc(t->lines, sizeof(PrecisionLine) * static_cast<size_t>(capacity));
        if (!grown) return -1;
        t->lines = static_cast<PrecisionLine*>(grown);
        t->line_capacity = capacity;
    }
    PrecisionLine* l = &t->lines[t->line_count];
    std::memset(l, 0, sizeof *l);
    l->line = line;
    return t->line_count++;
}

// Grows an array to hold at least `need` entries of `size` bytes. 0 when
// memory is exhausted (the array unchanged).
int reserve(void** array, int32_t* capacity, int32_t need, size_t size) {
    if (need <= *capacity) return 1;
    int32_t wanted = need < 64 ? 64 : need;
    void* grown = vork_realloc(*array, size * static_cast<size_t>(wanted));
    if (!grown) return 0;
    *array = grown;
    *capacity = wanted;
    return 1;
}

int32_t cell_along(double offset, double cell_units, int32_t side) {
    int32_t q = trunc_to_int32(offset / cell_units);   // INT32_MIN for NaN or out of range
    if (q < 0) return 0;
    return q >= side ? side - 1 : q;
}

int class_assessed(const PrecisionSquare* sq, uint8_t point_class) {
    if (sq->class_count <= 0) return 1;
    for (int32_t k = 0; k < sq->class_count; ++k)
        if (sq->classes[k] == point_class) return 1;
    return 0;
}

// Sorts the assessed points of the square by cell into scratch->order.
// Returns the number kept, or -1 when memory is exhausted.
int32_t sort_by_cell(PrecisionScratch* s, const PrecisionSquare* sq, double cell_units, const PointRecord* points,
                     int32_t count) {
    int32_t cells = s->side * s->side;
    if (!reserve(reinterpret_cast<void**>(&s->order), &s->order_capacity, count, sizeof(int32_t))) return -1;
    std::memset(s->starts, 0, sizeof(int32_t) * (static_cast<size_t>(cells) + 1));
    // First pass: the cell of each kept point, parked in `order`.
    int32_t kept = 0;
    for (int32_t k = 0; k < count; ++k) {
        if (!class_assessed(sq, points[k].point_class)) {
            s->order[k] = -1;
            continue;
        }
        int32_t row = cell_along(static_cast<double>(points[k].y) - sq->min_u, cell_units, s->side);
        int32_t column = cell_along(-static_cast<double>(points[k].x) - sq->min_v, cell_units, s->side);
        s->order[k] = row * s->side + column;
        s->starts[s->order[k] + 1] += 1;
        kept += 1;
    }
    if (kept == 0) return 0;   // no point of the classes: every cell is empty
    for (int32_t c = 0; c < cells; ++c) s->starts[c + 1] += s->starts[c];
    // Second pass: each kept point to its cell's next place (starts[c] runs
    // ahead to the next cell's start, and is moved back after).
    if (!reserve(reinterpret_cast<void**>(&s->group), &s->group_capacity, kept, sizeof(int32_t))) return -1;
    for (int32_t k = 0; k < count; ++k) {
        int32_t c = s->order[k];
        if (c >= 0) s->group[s->starts[c]++] = k;
    }
    for (int32_t c = cells; c > 0; --c) s->starts[c] = s->starts[c - 1];
    s->starts[0] = 0;
    std::memcpy(s->order, s->group, sizeof(int32_t) * static_cast<size_t>(kept));
    return kept;
}

// The plane of the `n` points `idx` (metres about the square's corner) and
// the residuals. Returns 0 when the points do not span a plane.
struct CellFit {
    double normal_z;   // the plane's unit normal's upward part: the cosine of its slope
    double range;
    double sum_r2;
};

int fit_cell(const PointRecord* points, const int32_t* idx, int32_t n, const PrecisionSquare* sq, double* residuals,
             CellFit* fit) {
    double mu = 0.0, mv = 0.0, mz = 0.0;
    double m = sq->units_per_metre;
    for (int32_t k = 0; k < n; ++k) {
        const PointRecord* p = &points[idx[k]];
        mu += (static_cast<double>(p->y) - sq->min_u) / m;
        mv += (-static_cast<double>(p->x) - sq->min_v) / m;
        mz += static_cast<double>(p->z) / m;
    }
    mu /= n;
    mv /= n;
    mz /= n;
    double suu = 0.0, suv = 0.0, svv = 0.0, suz = 0.0, svz = 0.0;
    for (int32_t k = 0; k < n; ++k) {
        const PointRecord* p = &points[idx[k]];
        double du = (static_cast<double>(p->y) - sq->min_u) / m - mu;
        double dv = (-static_cast<double>(p->x) - sq->min_v) / m - mv;
        double dz = static_cast<double>(p->z) / m - mz;
        suu += du * du;
        suv += du * dv;
        svv += dv * dv;
        suz += du * dz;
        svz += dv * dz;
    }
    double det = suu * svv - suv * suv;
    // Points on one line (or one spot) leave the plane's tilt across it free.
    if (!(det > 1e-9 * suu * svv) || !(det > 0.0)) return 0;
    double b = (suz * svv - svz * suv) / det;
    double c = (svz * suu - suz * suv) / det;
    double lo = std::numeric_limits<double>::infinity(), hi = -lo, sum_r2 = 0.0;
    for (int32_t k = 0; k < n; ++k) {
        const PointRecord* p = &points[idx[k]];
        double du = (static_cast<double>(p->y) - sq->min_u) / m - mu;
        double dv = (-static_cast<double>(p->x) - sq->min_v) / m - mv;
        double r = (static_cast<double>(p->z) / m - mz) - b * du - c * dv;
        residuals[k] = r;
        if (r < lo) lo = r;
        if (r > hi) hi = r;
        sum_r2 += r * r;
    }
    fit->normal_z = 1.0 / std::sqrt(1.0 + (b * b + c * c));
    fit->range = hi - lo;
    fit->sum_r2 = sum_r2;
    return 1;
}

// Adds one fitted cell to its line's sums.
void add_cell(PrecisionTotals* t, PrecisionLine* pl, int32_t m, const CellFit* fit) {
    if (!(fit->normal_z >= t->min_normal_z)) {
        pl->steep_cells += 1;
        return;
    }
    pl->cells += 1;
    pl->points += m;
    pl->degrees_of_freedom += m - 3;
    pl->sum_r2 += fit->sum_r2;
    pl->sum_range += fit->range;
    if (fit->range > pl->max_range) pl->max_range = fit->range;
    for (int32_t q = 0; q < kPrecisionLevels; ++q)
        if (fit->range <= kLevelLimit[q]) pl->within[q] += 1;
}

// The cell's `n` points by line, in order of each line's first point in the
// cell. Returns 1, or 0 when the line table cannot grow.
int assess_cell(PrecisionTotals* t, const PrecisionSquare* sq, const PointRecord* points, const int32_t* cell,
                int32_t n, double centre_u, double centre_v) {
    PrecisionScratch* s = &t->scratch;
    std::memset(s->taken, 0, static_cast<size_t>(n));
    for (int32_t first = 0; first < n; ++first) {
        if (s->taken[first]) continue;
        uint16_t line = points[cell[first]].line;
        int32_t m = 0;
        for (int32_t k = first; k < n; ++k)
            if (!s->taken[k] && points[cell[k]].line == line) {
                s->taken[k] = 1;
                s->group[m++] = cell[k];
            }
        int32_t L = precision_line_index(t, line);
        if (L < 0) return 0;
        CellFit fit;
        if (m >= kPrecisionMinPoints && fit_cell(points, s->group, m, sq, s->residuals, &fit)) {
            add_cell(t, &t->lines[L], m, &fit);
            if (t->sink && fit.normal_z >= t->min_normal_z) t->sink(t->sink_user, centre_u, centre_v, fit.range);
        }
    }
    return 1;
}

}  // namespace

double precision_level_limit(int32_t level) { return kLevelLimit[level]; }

int precision_cell_valid(double cell_m) {
    if (!(cell_m > 0.0) || !std::isfinite(cell_m)) return 0;
    double side = kSquareMetres / cell_m;
    double whole = std::round(side);
    return whole >= 1.0 && whole <= kMaxSide && std::fabs(side - whole) <= 1e-9 * whole;
}

void init_precision(PrecisionTotals* t, double cell_m, double max_slope_deg, int32_t class_count,
                    const int32_t* classes) {
    std::memset(t, 0, sizeof *t);
    t->class_count = class_count;
    t->classes = classes;
    t->cell_m = cell_m;
    t->max_slope_deg = max_slope_deg;
    t->min_normal_z = cos_degrees(max_slope_deg);
    t->scratch.side = static_cast<int32_t>(std::round(kSquareMetres / cell_m));
}

int assess_precision_square(PrecisionTotals* t, const PrecisionSquare* sq, const PointRecord* points,
                            int32_t count) {
    PrecisionScratch* s = &t->scratch;
    int32_t cells = s->side * s->side;
    if (!s->starts) s->starts = static_cast<int32_t*>(vork_calloc(static_cast<size_t>(cells) + 1, sizeof(int32_t)));
    if (!s->starts) return 0;
    if (count <= 0) return 1;
    int32_t kept = sort_by_cell(s, sq, t->cell_m * sq->units_per_metre, points, count);
    if (kept < 0) return 0;
    if (kept == 0) return 1;
    if (!reserve(reinterpret_cast<void**>(&s->residuals), &s->residual_capacity, kept, sizeof(double)) ||
        !reserve(reinterpret_cast<void**>(&s->taken), &s->taken_capacity, kept, 1))
        return 0;
    for (int32_t c = 0; c < cells; ++c) {
        int32_t n = s->starts[c + 1] - s->starts[c];
        if (n < kPrecisionMinPoints) continue;
        double cell_units = t->cell_m * sq->units_per_metre;
        double u = sq->min_u + (static_cast<double>(c / s->side) + 0.5) * cell_units;
        double v = sq->min_v + (static_cast<double>(c % s->side) + 0.5) * cell_units;
        if (!assess_cell(t, sq, points, s->order + s->starts[c], n, u, v)) return 0;
    }
    return 1;
}

void precision_figures(const PrecisionLine* l, PrecisionFigures* f) {
    double nan = std::numeric_limits<double>::quiet_NaN();
    f->rmsdz = l->degrees_of_freedom > 0 ? std::sqrt(l->sum_r2 / int64_to_double(l->degrees_of_freedom)) : nan;
    f->mean_range = l->cells > 0 ? l->sum_range / int64_to_double(l->cells) : nan;
    for (int32_t q = 0; q < kPrecisionLevels; ++q) {
        f->share_within[q] = l->cells > 0 ? int64_to_double(l->within[q]) / int64_to_double(l->cells) : nan;
        f->passes[q] = l->cells > 0 && f->mean_range <= kLevelLimit[q];
    }
}

void free_precision(PrecisionTotals* t) {
    vork_free(t->lines);
    vork_free(t->scratch.starts);
    vork_free(t->scratch.order);
    vork_free(t->scratch.residuals);
    vork_free(t->scratch.group);
    vork_free(t->scratch.taken);
    std::memset(t, 0, sizeof *t);
}

}  // namespace vork
