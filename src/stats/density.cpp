// Counting points per density cell, square by square, into integer totals:
// a histogram of the cells by their count (the share of the area at a
// level is read from it) and per flightline its points and occupied cells.
#include "stats/density.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "base/fault.h"
#include "base/numeric.h"

namespace vork {

namespace {

constexpr double kSquareMetres = 100.0;
constexpr int32_t kMaxSide = 1000;
constexpr double kLevelAnpd[kDensityLevels] = {8.0, 8.0, 2.0, 0.5};

// The index of `line` in the totals' table, appending it; -1 when the table
// cannot grow.
int32_t density_line_index(DensityTotals* t, int32_t line) {
    for (int32_t L = t->line_count - 1; L >= 0; --L)
        if (t->lines[L].line == line) return L;
    if (t->line_count == t->line_capacity) {
        int32_t capacity = t->line_capacity ? t->line_capacity * 2 : 16;
        void* grown = vork_realloc(t->lines, sizeof(DensityLine) * static_cast<size_t>(capacity));
        if (!grown) return -1;
        t->lines = static_cast<DensityLine*>(grown);
        t->line_capacity = capacity;
    }
    t->lines[t->line_count] = {line, 0, 0};
    return t->line_count++;
}

// The mark slot of line index L in this square, added (cleared) when new;
// -1 when memory is exhausted.
int32_t slot_of(DensityScratch* s, int32_t L) {
    for (int32_t k = 0; k < s->slot_count; ++k)
        if (s->slot_lines[k] == L) return k;
    size_t cells = static_cast<size_t>(s->side) * static_cast<size_t>(s->side);
    if (s->slot_count == s->slot_capacity) {
        int32_t capacity = s->slot_capacity ? s->slot_capacity * 2 : 4;
        uint64_t bytes = 0;
        if (!mul_size(cells, static_cast<uint64_t>(capacity), &bytes) || bytes > SIZE_MAX) return -1;
        void* marks = vork_realloc(s->marks, static_cast<size_t>(bytes));
        if (!marks) return -1;
        s->marks = static_cast<uint8_t*>(marks);
        void* lines = vork_realloc(s->slot_lines, sizeof(int32_t) * static_cast<size_t>(capacity));
        if (!lines) return -1;
        s->slot_lines = static_cast<int32_t*>(lines);
        void* counted = vork_realloc(s->slot_points, sizeof(int64_t) * static_cast<size_t>(capacity));
        if (!counted) return -1;
        s->slot_points = static_cast<int64_t*>(counted);
        s->slot_capacity = capacity;
    }
    std::memset(s->marks + cells * static_cast<size_t>(s->slot_count), 0, cells);
    s->slot_lines[s->slot_count] = L;
    s->slot_points[s->slot_count] = 0;
    return s->slot_count++;
}

// The cell of a coordinate along one side, clamped into the square (a
// point on the square's far edge belongs to the next square, but rounding
// of the quotient must not lose one inside).
int32_t cell_along(double offset, double cell_units, int32_t side) {
    int32_t q = trunc_to_int32(offset / cell_units);   // INT32_MIN for NaN or out of range
    if (q < 0) return 0;
    return q >= side ? side - 1 : q;
}

}  // namespace

double density_level_anpd(int32_t level) { return kLevelAnpd[level]; }

double density_level_anps(int32_t level) { return 1.0 / std::sqrt(kLevelAnpd[level]); }

int density_cell_valid(double cell_m) {
    if (!(cell_m > 0.0) || !std::isfinite(cell_m)) return 0;
    double side = kSquareMetres / cell_m;
    double whole = std::round(side);
    return whole >= 1.0 && whole <= kMaxSide && std::fabs(side - whole) <= 1e-9 * whole;
}

void init_density(DensityTotals* t, double cell_m) {
    std::memset(t, 0, sizeof *t);
    t->cell_m = cell_m;
    t->scratch.side = static_cast<int32_t>(std::round(kSquareMetres / cell_m));
}

int count_density_square(DensityTotals* t, const DensitySquare* sq, const PointRecord* points, int32_t count) {
    DensityScratch* s = &t->scratch;
    size_t cells = static_cast<size_t>(s->side) * static_cast<size_t>(s->side);
    if (!s->counts) s->counts = static_cast<int32_t*>(vork_calloc(cells, sizeof(int32_t)));
    if (!s->counts) return 0;
    double cell_units = t->cell_m * sq->units_per_metre;
    int ok = 1;
    s->slot_count = 0;
    int32_t last_line = -1, last_slot = -1;
    for (int32_t k = 0; k < count && ok; ++k) {
        const PointRecord* p = &points[k];
        int32_t row = cell_along(static_cast<double>(p->y) - sq->min_u, cell_units, s->side);
        int32_t column = cell_along(-static_cast<double>(p->x) - sq->min_v, cell_units, s->side);
        size_t c = static_cast<size_t>(row) * static_cast<size_t>(s->side) + static_cast<size_t>(column);
        s->counts[c] += 1;
        if (p->line != last_line) {
            int32_t L = density_line_index(t, p->line);
            last_slot = L < 0 ? -1 : slot_of(s, L);
            last_line = last_slot < 0 ? -1 : p->line;
            if (last_slot < 0) ok = 0;
        }
        if (!ok) break;
        s->marks[cells * static_cast<size_t>(last_slot) + c] = 1;
        s->slot_points[last_slot] += 1;
    }
    // The square's cells into the totals, and the scratch cleared for the next.
    for (size_t c = 0; c < cells; ++c) {
        int32_t n = s->counts[c];
        if (n == 0) continue;
        s->counts[c] = 0;
        if (!ok) continue;
        t->points += n;
        t->cells += 1;
        t->histogram[n < kDensityBins - 1 ? n : kDensityBins - 1] += 1;
        if (t->sink) {
            int32_t side = s->side;
            double row = static_cast<double>(static_cast<int32_t>(c / static_cast<size_t>(side)));
            double column = static_cast<double>(static_cast<int32_t>(c % static_cast<size_t>(side)));
            t->sink(t->sink_user, sq->min_u + (row + 0.5) * cell_units, sq->min_v + (column + 0.5) * cell_units,
                    static_cast<double>(n) / (t->cell_m * t->cell_m));
        }
    }
    if (!ok) return 0;
    for (int32_t k = 0; k < s->slot_count; ++k) {
        DensityLine* line = &t->lines[s->slot_lines[k]];
        const uint8_t* marks = s->marks + cells * static_cast<size_t>(k);
        int64_t occupied = 0;
        for (size_t c = 0; c < cells; ++c) occupied += marks[c];
        line->cells += occupied;
        line->points += s->slot_points[k];
    }
    return 1;
}

void density_figures(const DensityTotals* t, DensityFigures* f) {
    double cell_area = t->cell_m * t->cell_m;
    f->area_m2 = int64_to_double(t->cells) * cell_area;
    f->anpd = t->cells ? int64_to_double(t->points) / f->area_m2 : std::numeric_limits<double>::quiet_NaN();
    f->anps = 1.0 / std::sqrt(f->anpd);
    for (int32_t q = 0; q < kDensityLevels; ++q) {
        // A cell meets the level when its count over its area reaches the
        // level's density; the histogram holds every cell by its count.
        int64_t meeting = 0;
        for (int32_t n = 1; n < kDensityBins; ++n)
            if (static_cast<double>(n) / cell_area >= kLevelAnpd[q]) meeting += t->histogram[n];
        f->share_meeting[q] = t->cells ? int64_to_double(meeting) / int64_to_double(t->cells)
                                       : std::numeric_limits<double>::quiet_NaN();
        f->passes[q] = t->cells && f->anpd >= kLevelAnpd[q];
    }
}

double density_line_anpd(const DensityTotals* t, const DensityLine* line) {
    if (line->cells == 0) return std::numeric_limits<double>::quiet_NaN();
    return int64_to_double(line->points) / (int64_to_double(line->cells) * (t->cell_m * t->cell_m));
}

void free_density(DensityTotals* t) {
    vork_free(t->lines);
    vork_free(t->scratch.counts);
    vork_free(t->scratch.marks);
    vork_free(t->scratch.slot_lines);
    vork_free(t->scratch.slot_points);
    std::memset(t, 0, sizeof *t);
}

}  // namespace vork
