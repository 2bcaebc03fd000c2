// Per-square state of a compared square: the bounds of its points and its
// sub-area matrices, indexed [row along u][column along v]. The matrices are
// created by the comparison and released by the sub-area output.
#pragma once
#include <cstdint>

namespace vork {

struct SquareState {
    double square_min_u, square_max_u;
    double square_min_v, square_max_v;
    int32_t cell_rows;
    int32_t cell_columns;
    double** cell_sum_dz2;   // null when the square has no matrices
    double** cell_obs;
};

// Allocates both matrices with every element 0.0. Returns 1, or 0 with both
// matrices null when memory is exhausted or the dimensions are not positive.
int alloc_square_matrices(SquareState* square, int32_t rows, int32_t columns);

// Releases both matrices (if any) and sets them to null.
void free_square_matrices(SquareState* square);

}  // namespace vork
