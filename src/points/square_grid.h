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
};

// Bins `count` records (in file order) into the grid.
SquareGridResult build_square_grid(SquareGrid* grid, const FileSettings* settings,
                                   const PointRecord* records, int32_t count);

// The same grid built in place: `records` (a vork_malloc'ed block of
// `count` records in file order) is permuted into square order and becomes
// the grid's storage, so the points exist once, beside 4 bytes a point while
// the grid is built. Square keys are computed on up to `threads` threads;
// the grid is the same at every thread count. On failure the block is the
// caller's still, its records untouched.
SquareGridResult build_square_grid_in_place(SquareGrid* grid, const FileSettings* settings,
                                            PointRecord* records, int32_t count, int32_t threads);

// Releases the grid; returns 1.
int free_square_grid(SquareGrid* grid);

}  // namespace vork
