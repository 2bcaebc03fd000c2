// Comparison of one square. (The strip comparison arrives with the
// triangulation; until then a square is accepted without measurement.)
#include "compare/compare.h"

namespace vork {

int compare_strips(CompareEnv* env, const PointRecord* points, int32_t count, int32_t class_count,
                   const int32_t* classes) {
    return 1;
}

}  // namespace vork
