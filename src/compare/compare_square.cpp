// The gate in front of the comparison of a square.
#include "compare/compare.h"

namespace vork {

constexpr int32_t kMinComparedPoints = 10;

SquareOutcome compare_square(CompareEnv* env, const PointRecord* points, int32_t count,
                             int32_t class_count, const int32_t* classes) {
    if (count < kMinComparedPoints) return SquareOutcome::too_few_points;
    return compare_strips(env, points, count, class_count, classes);
}

}  // namespace vork
