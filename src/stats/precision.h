// Smooth surface precision of each flightline: in small cells of hard flat
// ground (the run's classes, a slope limit), the spread of one flightline's
// own points about their least-squares plane. Per cell and line with at
// least kPrecisionMinPoints points the plane z = a + b·du + c·dv is fitted;
// a cell steeper than the limit is left out; the slope-corrected range
// (largest minus smallest residual) and the squared residuals are summed
// per line. Squares are counted in visit order and a square's cells in row,
// column order, so the sums are those of one fixed sequence whatever the
// thread count.
#pragma once
#include <cstdint>

#include "base/point_file.h"
#include "stats/density.h"

namespace vork {

constexpr int32_t kPrecisionLevels = 4;       // QL0 .. QL3
constexpr int32_t kPrecisionMinPoints = 4;    // a plane and one degree of freedom
constexpr double kPrecisionDefaultCell = 1.0;
constexpr double kPrecisionDefaultSlope = 5.0;   // degrees

// The largest slope-corrected range of a level, metres (QL0 0.04, QL1 and
// QL2 0.06, QL3 0.12).
double precision_level_limit(int32_t level);

struct PrecisionLine {
    int32_t line;
    int64_t cells;                 // cells assessed
    int64_t points;                // their points
    int64_t degrees_of_freedom;    // points minus 3 per cell
    double sum_r2;                 // squared residuals, m²
    double sum_range;              // slope-corrected ranges, m
    double max_range;              // the first largest
    int64_t within[kPrecisionLevels];   // cells whose range meets the level
    int64_t steep_cells;           // cells left out for their slope
};

struct PrecisionScratch {
    int32_t side;          // cells along a side of a square
    int32_t* starts;       // side * side + 1: each cell's first entry in `order`
    int32_t* order;        // the kept points by cell
    int32_t order_capacity;
    double* residuals;     // one cell's points of one line
    int32_t residual_capacity;
    int32_t* group;        // the points of one line in one cell
    int32_t group_capacity;
    uint8_t* taken;        // per point of a cell: already grouped with its line
    int32_t taken_capacity;
};

struct PrecisionTotals {
    double cell_m;
    double max_slope_deg;
    double min_normal_z;     // cos of the slope limit: flatter planes' normals rise more
    CellSink sink;           // each assessed cell and line's range at the cell's centre; null: none
    void* sink_user;
    int32_t class_count;     // the classes assessed (the run's); 0: every class
    const int32_t* classes;
    int32_t line_count, line_capacity;
    PrecisionLine* lines;    // in order of first appearance
    PrecisionScratch scratch;
};

// 1 when `cell_m` divides 100 m into between 1 and 1000 whole cells (the
// density grid's rule).
int precision_cell_valid(double cell_m);

// Empty totals; allocates nothing (the first square counted does).
void init_precision(PrecisionTotals* totals, double cell_m, double max_slope_deg, int32_t class_count,
                    const int32_t* classes);

struct PrecisionSquare {
    double min_u, min_v;         // file units, TIN frame (u = y, v = -x)
    double units_per_metre;
    int32_t class_count;         // the classes assessed; 0: every class
    const int32_t* classes;
};

// Assesses the cells of one square. Returns 1, or 0 when memory is
// exhausted (the totals may then hold part of the square: the run fails).
int assess_precision_square(PrecisionTotals* totals, const PrecisionSquare* square, const PointRecord* points,
                            int32_t count);

// A line's figures: the within-swath RMSDz (residuals over their degrees of
// freedom), the mean slope-corrected range, and whether that mean meets
// each level. NaN without assessed cells.
struct PrecisionFigures {
    double rmsdz;
    double mean_range;
    double share_within[kPrecisionLevels];
    int32_t passes[kPrecisionLevels];
};

void precision_figures(const PrecisionLine* line, PrecisionFigures* figures);

void free_precision(PrecisionTotals* totals);

}  // namespace vork
