// Point density of a run: per cell of a density grid (1 m by default,
// whole cells of every 100 m square) the points the run reads, for all
// flightlines together (aggregate) and per flightline (single swath).
// Counting needs no surface, only each square's loaded points, and every
// figure is an integer count until the run ends, so the result does not
// depend on the order in which squares are counted. The assessed area is
// the cells that hold at least one point: data voids are a check of their
// own.
#pragma once
#include <cstdint>

#include "base/point_file.h"

namespace vork {

// Cells by their point count: 0 .. kDensityBins - 2, the last bin counting
// every cell of that many points or more (at 1 m cells, over 4000 pts/m²).
constexpr int32_t kDensityBins = 4096;
constexpr int32_t kDensityLevels = 4;     // QL0 .. QL3
constexpr double kDensityDefaultCell = 1.0;

// The aggregate nominal pulse density each quality level requires, pts/m²
// (QL0 and QL1 8, QL2 2, QL3 0.5), and the spacing it implies.
double density_level_anpd(int32_t level);
double density_level_anps(int32_t level);

struct DensityLine {
    int32_t line;          // flightline number
    int64_t points;
    int64_t cells;         // cells holding at least one point of the line
};

// Per-square scratch: a count per cell and, per flightline seen in the
// square, a mark per cell.
struct DensityScratch {
    int32_t side;          // cells along a side of a square
    int32_t* counts;       // side * side
    uint8_t* marks;        // side * side per slot
    int32_t* slot_lines;   // the line index of each slot
    int64_t* slot_points;  // the square's points of each slot
    int32_t slot_count, slot_capacity;
};

// Where each counted cell goes besides the totals (a raster): its centre in
// file units of the TIN frame and its points per m². Null: nowhere.
typedef void (*CellSink)(void* user, double u, double v, double value);

struct DensityTotals {
    double cell_m;         // side of a cell, metres
    CellSink sink;
    void* sink_user;
    int64_t points;        // points counted
    int64_t cells;         // cells holding at least one point
    int64_t histogram[kDensityBins];
    int32_t line_count, line_capacity;
    DensityLine* lines;    // in order of first appearance
    DensityScratch scratch;
};

// Starts empty totals for cells of `cell_m` metres, which must divide the
// 100 m square into whole cells, at most 1000 along a side. Allocates
// nothing: the cells are allocated by the first square counted.
void init_density(DensityTotals* totals, double cell_m);

// 1 when `cell_m` divides 100 m into between 1 and 1000 whole cells.
int density_cell_valid(double cell_m);

// The geometry of one square in file units (the TIN frame: u = y, v = -x).
struct DensitySquare {
    double min_u, min_v;
    double units_per_metre;
};

// Counts the points of one square. Returns 1, or 0 when memory is
// exhausted (the totals then hold nothing of this square).
int count_density_square(DensityTotals* totals, const DensitySquare* square, const PointRecord* points,
                         int32_t count);

// What the totals say, for the summary and the result record.
struct DensityFigures {
    double anpd;                             // points per m² of the assessed area; NaN without points
    double anps;                             // metres, 1 / sqrt(anpd)
    double area_m2;                          // cells * cell area
    double share_meeting[kDensityLevels];    // share of the cells of at least the level's density
    int32_t passes[kDensityLevels];          // the aggregate density meets the level
};

void density_figures(const DensityTotals* totals, DensityFigures* figures);

// One flightline's single-swath density, pts/m² (NaN without cells).
double density_line_anpd(const DensityTotals* totals, const DensityLine* line);

void free_density(DensityTotals* totals);

}  // namespace vork
