// Per-square state of a compared square: the bounds of its points and its
// sub-areas, indexed [row along u][column along v]. The sub-areas are held
// in one of two forms: dense matrices of every sub-area, or, when those
// would be large, only the sub-areas that receive observations. Both give
// each sub-area the same additions in the same order and are read in row,
// column order, so the output does not depend on the form. They are created
// by the comparison and released by the sub-area output.
#pragma once
#include <cstdint>

namespace vork {

// Squares with more sub-areas than this hold only those observed.
constexpr int64_t kDenseSubAreaLimit = int64_t{1} << 20;

// One observed sub-area of the sparse form.
struct SubAreaCell {
    int64_t key;      // row * cell_columns + column: row, column order
    double sum_dz2;
    double obs;
};

struct SquareState {
    double square_min_u, square_max_u;
    double square_min_v, square_max_v;
    int32_t cell_rows;
    int32_t cell_columns;
    double** cell_sum_dz2;   // dense form; null when the square has none
    double** cell_obs;
    SubAreaCell* cells;      // sparse form: observed sub-areas; null when none
    int32_t cell_count;
    int32_t cell_capacity;   // at most this many sub-areas can be observed
    int32_t* cell_slots;     // hash table of indices into `cells`, -1 when free
    uint64_t slot_mask;
};

// Allocates both matrices with every element 0.0. Returns 1, or 0 with both
// matrices null when memory is exhausted or the dimensions are not positive.
int alloc_square_matrices(SquareState* square, int32_t rows, int32_t columns);

// Allocates the sparse form for up to `capacity` observed sub-areas (the
// number of points that can be measured bounds it). Returns 1, or 0 with
// nothing allocated.
int alloc_sparse_sub_areas(SquareState* square, int32_t rows, int32_t columns, int32_t capacity);

// Which form of sub-areas a square gets.
enum class SubAreaForm {
    by_size,  // dense up to kDenseSubAreaLimit sub-areas, else sparse
    dense,    // dense whatever the size
    sparse,   // sparse whatever the size
};

// Allocates the form asked for, the sparse one with room for `max_observed`
// observed sub-areas. Returns 1, or 0 with nothing allocated.
int alloc_sub_areas(SquareState* square, int32_t rows, int32_t columns, int32_t max_observed,
                    SubAreaForm form = SubAreaForm::by_size);

// Adds one observation dz to sub-area (i, j), which must lie inside the
// square's rows and columns. Returns 0 only when the sparse form is full,
// which its capacity rules out.
int add_sub_area_observation(SquareState* square, int32_t i, int32_t j, double dz);

// Walks the observed sub-areas in row, column order.
struct SubAreaCursor {
    int32_t row, column;   // dense: the next sub-area to look at
    int32_t next;          // sparse: the next index in `cells`
};

struct SubAreaValue {
    int32_t row, column;
    double sum_dz2;
    double obs;
};

// Puts the sparse form in row, column order and starts a walk; no more
// observations may be added after.
void begin_sub_areas(SquareState* square, SubAreaCursor* cursor);

// The next sub-area with observations; 0 when there is none left.
int next_sub_area(const SquareState* square, SubAreaCursor* cursor, SubAreaValue* value);

// 1 when the square holds sub-areas in either form.
int has_sub_areas(const SquareState* square);

// Releases both forms (if any) and sets them to null.
void free_square_matrices(SquareState* square);

}  // namespace vork
