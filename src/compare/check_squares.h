// The squares of an absolute accuracy check: only the 100 m squares that
// hold checkpoints, each with a band around it, collect the selected points
// (in reading order), and of those only the points in the cells near one of
// the square's checkpoints (a window of the band's width around each);
// each square is triangulated by itself and the heights of its checkpoints
// are taken on that TIN. Memory follows the checkpoints, not the survey.
#pragma once
#include <cstdint>

#include "base/point_file.h"
#include "base/run_error.h"
#include "stats/checkpoint_stats.h"
#include "tin/tin.h"

namespace vork {

// A checkpoint in the TIN frame of the point set (u = y, v = -x, units).
struct CheckPlace {
    double u, v;
    int64_t row, column;      // its square
    int32_t square;           // index among the squares
};

struct CheckSquare {
    int64_t row, column;
    TinPoint* points;         // the selected points of the square and its band, then 4 frame slots
    int32_t count;
    int32_t capacity;
    int32_t core_count;       // of them, in the square itself
    int32_t core_cells;       // cells of the square itself holding one of them
    uint8_t* cells;           // kCellKept, kCellHoldsCore per cell of the square with band
    int overflow;             // 1 when more than INT32_MAX - 4 points reached it
};

struct CheckSquares {
    CheckSquare* squares;     // sorted by (row, column)
    int32_t count;
    double side;              // square side, units
    double band;              // band around each square and window around each checkpoint, units
    double cell;              // side of a cell, units
    int32_t cells_per_side;
    // The squares and their neighbours that points may reach, sorted, each
    // with the squares whose band or core they lie in (up to 9 each).
    struct Reach {
        int64_t row, column;
        int32_t first, count; // into `reach_squares`
    }* reach;
    int32_t reach_count;
    int32_t* reach_squares;
    // Per reach entry and cell of its square (cells_in_square of them): the
    // squares that keep a point there and its cell in each, as (square,
    // cell) pairs from targets[target_first[...]] to targets[target_first[... + 1]].
    int32_t cells_in_square;  // per side
    int32_t* target_first;    // reach_count × cells² + 1 entries
    int32_t* targets;
    int32_t last_reach;       // the reach of the last point, for points in scan order
    int64_t last_row, last_column;
};

// Places the `count` checkpoints (u, v set by the caller) in squares of
// `side` units with a band of `band` units (below half a side; side and
// band whole multiples of `cell`), and builds the squares' table. 1, or 0 with the reason (memory) and nothing held.
int check_squares_build(CheckSquares* squares, CheckPlace* places, int32_t count, double side, double band,
                        double cell, int whole_squares, RunError* error);

// Adds the records of a batch whose class is selected to every square whose
// area with band holds them. 1, or 0 when memory is exhausted.
int check_squares_add(CheckSquares* squares, const PointRecord* records, int32_t n, const uint8_t* selected,
                      RunError* error);

// What the TIN of a square gives at a checkpoint.
struct CheckHeight {
    int located;              // 1: a triangle of the selected points holds it, found_height set
    TinHeight height;
};

// Triangulates square `index` (all its points, in their order) and takes
// the height at each of its checkpoints: `members` lists the checkpoints'
// indices among `places`, `heights` receives one entry for each. Frees the
// square's points. 1, or 0 with the reason when the TIN cannot be built.
int check_square_measure(TinContext* ctx, CheckSquares* squares, int32_t index, const CheckPlace* places,
                         const int32_t* members, int32_t member_count, CheckHeight* heights, RunError* error);

void check_squares_free(CheckSquares* squares);

}  // namespace vork
