// Sub-area storage: dense matrices (an array of row pointers into one zeroed
// block each), or an open-addressing table of the observed sub-areas sized
// up front, so that adding an observation never allocates.
#include "stats/square_state.h"

#include <algorithm>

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

uint64_t slot_of(uint64_t key, uint64_t mask) { return (key * 0x9E3779B97F4A7C15ull >> 17) & mask; }

}  // namespace

int alloc_square_matrices(SquareState* square, int32_t rows, int32_t columns) {
    square->cell_sum_dz2 = nullptr;
    square->cell_obs = nullptr;
    square->cells = nullptr;
    square->cell_slots = nullptr;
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

int alloc_sparse_sub_areas(SquareState* square, int32_t rows, int32_t columns, int32_t capacity) {
    square->cell_sum_dz2 = nullptr;
    square->cell_obs = nullptr;
    square->cells = nullptr;
    square->cell_slots = nullptr;
    if (rows <= 0 || columns <= 0 || capacity < 0) return 0;
    if (capacity == 0) capacity = 1;
    // At most half the slots are used, so every probe ends soon.
    uint64_t slots = 1;
    while (slots < 2 * static_cast<uint64_t>(capacity)) slots *= 2;
    if (slots > SIZE_MAX / sizeof(int32_t) || static_cast<uint64_t>(capacity) > SIZE_MAX / sizeof(SubAreaCell))
        return 0;
    square->cells = static_cast<SubAreaCell*>(vork_malloc(sizeof(SubAreaCell) * static_cast<size_t>(capacity)));
    square->cell_slots = static_cast<int32_t*>(vork_malloc(sizeof(int32_t) * static_cast<size_t>(slots)));
    if (!square->cells || !square->cell_slots) {
        free_square_matrices(square);
        return 0;
    }
    std::fill(square->cell_slots, square->cell_slots + slots, -1);
    square->slot_mask = slots - 1;
    square->cell_count = 0;
    square->cell_capacity = capacity;
    square->cell_rows = rows;
    square->cell_columns = columns;
    return 1;
}

int alloc_sub_areas(SquareState* square, int32_t rows, int32_t columns, int32_t max_observed, SubAreaForm form) {
    int dense = form == SubAreaForm::dense ||
                (form == SubAreaForm::by_size && static_cast<int64_t>(rows) * columns <= kDenseSubAreaLimit);
    if (dense)
        return alloc_square_matrices(square, rows, columns);
    return alloc_sparse_sub_areas(square, rows, columns, max_observed);
}

int add_sub_area_observation(SquareState* square, int32_t i, int32_t j, double dz) {
    if (square->cell_sum_dz2) {
        square->cell_sum_dz2[i][j] += dz * dz;
        square->cell_obs[i][j] += 1.0;
        return 1;
    }
    int64_t key = static_cast<int64_t>(i) * square->cell_columns + j;
    uint64_t slot = slot_of(static_cast<uint64_t>(key), square->slot_mask);
    while (square->cell_slots[slot] >= 0 && square->cells[square->cell_slots[slot]].key != key)
        slot = (slot + 1) & square->slot_mask;
    if (square->cell_slots[slot] < 0) {
        if (square->cell_count == square->cell_capacity) return 0;
        square->cell_slots[slot] = square->cell_count;
        square->cells[square->cell_count++] = {key, 0.0, 0.0};
    }
    SubAreaCell* cell = &square->cells[square->cell_slots[slot]];
    cell->sum_dz2 += dz * dz;
    cell->obs += 1.0;
    return 1;
}

void begin_sub_areas(SquareState* square, SubAreaCursor* cursor) {
    *cursor = {0, 0, 0};
    if (!square->cells) return;
    // The table's indices go stale here; the walk needs only the cells.
    std::sort(square->cells, square->cells + square->cell_count,
              [](const SubAreaCell& a, const SubAreaCell& b) { return a.key < b.key; });
}

int next_sub_area(const SquareState* square, SubAreaCursor* cursor, SubAreaValue* value) {
    if (square->cells) {
        if (cursor->next >= square->cell_count) return 0;
        const SubAreaCell* cell = &square->cells[cursor->next++];
        *value = {static_cast<int32_t>(cell->key / square->cell_columns),
                  static_cast<int32_t>(cell->key % square->cell_columns), cell->sum_dz2, cell->obs};
        return 1;
    }
    if (!square->cell_obs) return 0;
    for (; cursor->row < square->cell_rows; ++cursor->row, cursor->column = 0) {
        const double* obs = square->cell_obs[cursor->row];
        for (int32_t j = cursor->column; j < square->cell_columns; ++j) {
            if (obs[j] > 0) {
                *value = {cursor->row, j, square->cell_sum_dz2[cursor->row][j], obs[j]};
                cursor->column = j + 1;
                return 1;
            }
        }
    }
    return 0;
}

int has_sub_areas(const SquareState* square) { return square->cell_obs != nullptr || square->cells != nullptr; }

void free_square_matrices(SquareState* square) {
    free_matrix(square->cell_sum_dz2);
    free_matrix(square->cell_obs);
    vork_free(square->cells);
    vork_free(square->cell_slots);
    square->cell_sum_dz2 = nullptr;
    square->cell_obs = nullptr;
    square->cells = nullptr;
    square->cell_slots = nullptr;
    square->cell_count = 0;
    square->cell_capacity = 0;
}

}  // namespace vork
