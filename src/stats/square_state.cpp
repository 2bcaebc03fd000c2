// Sub-area matrices: an array of row pointers into one zeroed block each.
#include "stats/square_state.h"

#include "base/fault.h"
#include "base/numeric.h"

namespace vork {

namespace {

double** alloc_matrix(int32_t rows, int32_t columns) {
    uint64_t cells;
    if (!mul_size(static_cast<uint64_t>(rows), static_cast<uint64_t>(columns), &cells) ||
        cells > SIZE_MAX / sizeof(double))
        return nullptr;
    double** row_array = static_cast<double**>(vork_malloc(sizeof(double*) * static_cast<size_t>(rows)));
    if (!row_array) return nullptr;
    double* block = static_cast<double*>(vork_calloc(static_cast<size_t>(cells), sizeof(double)));
    if (!block) {
        vork_free(row_array);
        return nullptr;
    }
    for (int32_t r = 0; r < rows; ++r) row_array[r] = block + static_cast<size_t>(r) * columns;
    return row_array;
}

void free_matrix(double** matrix) {
    if (!matrix) return;
    vork_free(matrix[0]);
    vork_free(matrix);
}

}  // namespace

int alloc_square_matrices(SquareState* square, int32_t rows, int32_t columns) {
    square->cell_sum_dz2 = nullptr;
    square->cell_obs = nullptr;
    if (rows <= 0 || columns <= 0) return 0;
    square->cell_sum_dz2 = alloc_matrix(rows, columns);
    if (square->cell_sum_dz2) square->cell_obs = alloc_matrix(rows, columns);
    if (!square->cell_obs) {
        free_square_matrices(square);
        return 0;
    }
    square->cell_rows = rows;
    square->cell_columns = columns;
    return 1;
}

void free_square_matrices(SquareState* square) {
    free_matrix(square->cell_sum_dz2);
    free_matrix(square->cell_obs);
    square->cell_sum_dz2 = nullptr;
    square->cell_obs = nullptr;
}

}  // namespace vork
