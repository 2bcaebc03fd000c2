// The gate in front of the comparison of a square.
#include "compare/compare.h"
#include "points/square_grid.h"

namespace vork {

int compare_square(CompareEnv* env, int32_t class_count, const int32_t* classes,
                   const Square* square) {
    if (square->count < 10) return 1;
    return compare_strips(env, square->points, square->count, class_count, classes) != 0;
}

}  // namespace vork
