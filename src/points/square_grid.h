// The square grid of one point file: 100 m squares in the (u, v) frame, rows
// along u and columns along v. Only squares that hold points are stored,
// sorted by row and then column, so memory follows the points and a visit
// never touches an empty square. All points live in one block, each square's
// points contiguous and in file order.
#pragma once
#include <cstdint>

#include "stats/file_settings.h"
#include "base/point_file.h"

namespace vork {

struct Square {
    PointRecord* points;   // the square's points, in file order
    int32_t count;
    int32_t row;
    int32_t column;
};

struct SquareGrid {
    int32_t rows;            // stepI
    int32_t columns;         // stepJ
    int32_t square_count;    // squares that hold points
    Square* squares;         // sorted by (row, column)
    PointRecord* storage;    // the points of all squares
};

enum class SquareGridResult {
    built,
    too_many_squares,   // more than INT32_MAX squares; the grid stays empty
    out_of_memory,      // the grid stays empty
    too_sparse,         // (ranges only) the squares' tables would outweigh the points
};

// Bins `count` records (in file order) into the grid.
SquareGridResult build_square_grid(SquareGrid* grid, const FileSettings* settings,
                                   const PointRecord* records, int32_t count);

// The same grid built from two passes over the records in file order, each
// in batches, so that no second copy of the points is ever held: a
// counting pass, then a placing pass that copies each record straight into
// its square. Start (the grid's dimensions for `count` points; on failure
// *passes may still need ending), count every batch, allocate, place every
// batch of the second pass, end.
struct SquareGridPasses;
SquareGridResult square_grid_passes_start(SquareGridPasses** passes, SquareGrid* grid,
                                          const FileSettings* settings, int32_t count);
// 0 when the squares' tables cannot grow.
int square_grid_passes_count(SquareGridPasses* passes, const PointRecord* records, int32_t n);
// 0 when the grid's memory cannot be had.
int square_grid_passes_allocate(SquareGridPasses* passes);
// 0 when a record has no room in the squares counted: the second pass did
// not read what the first read.
int square_grid_passes_place(SquareGridPasses* passes, const PointRecord* records, int32_t n);
// Releases the build. Returns 1 when `keep` is 1 and every counted point
// was placed: the grid is built. Otherwise the grid is freed and 0 returned.
int square_grid_passes_end(SquareGridPasses* passes, int keep);

// The same grid built from consecutive ranges of the records read on
// several threads at once: each range counts its points per square of the
// grid in a table of its own, then copies each record to its range's place
// in its square, so every square's points stay in file order. The tables
// hold two int32 per square of the grid (occupied or not) per range, so
// start gives too_sparse where they would outweigh the points (then build
// through the passes above) and may take fewer ranges than asked for
// (*ranges says how many). Count and place may run on one thread per
// range at once; start, allocate and end on one.
struct SquareGridRanges;
SquareGridResult square_grid_ranges_start(SquareGridRanges** build, SquareGrid* grid, const FileSettings* settings,
                                          int32_t count, int32_t* ranges);
// 0 when a record lies outside the grid the extents gave.
int square_grid_ranges_count(SquareGridRanges* build, int32_t range, const PointRecord* records, int32_t n);
// 0 when the grid's memory cannot be had or the counts do not add up.
int square_grid_ranges_allocate(SquareGridRanges* build);
// 0 when a record has no room left in its square: the range does not hold
// what it held when counted.
int square_grid_ranges_place(SquareGridRanges* build, int32_t range, const PointRecord* records, int32_t n);
// As square_grid_passes_end.
int square_grid_ranges_end(SquareGridRanges* build, int keep);

// Releases the grid; returns 1.
int free_square_grid(SquareGrid* grid);

}  // namespace vork
