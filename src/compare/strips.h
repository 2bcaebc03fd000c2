// The strip data of one compared square, one entry per flightline of the
// point file (also for flightlines absent from the square), and the three
// steps of a comparison.
#pragma once
#include <cstdint>

#include "compare/compare.h"
#include "tin/tin.h"

namespace vork {

struct StripData {
    int32_t strip_count;
    Tin* strip_tins;        // points: the strip's points then room for 4 corners
    TinCorner* Rmn;         // smallest u and v of the strip's points
    TinCorner* Rmx;         // largest u and v of the strip's points
    int32_t* strip_fill;    // points per strip
};

// The point in the TIN frame: all 20 bytes of the record, u = y, v = -x.
TinPoint to_tin_point(const PointRecord* record);

enum class PartitionResult {
    done,
    out_of_memory,     // a strip's point array cannot be allocated
    unknown_line,      // a point's flightline is not a strip of the file
};

// Splits the square's points into their strips and sets the square's bounds.
PartitionResult partition_square(CompareEnv* env, StripData* strips, const PointRecord* points,
                                 int32_t count);

// Gives every strip of more than 10 points its trimmed TIN of the selected
// classes. 1, or 0 when a TIN cannot be built (memory).
int build_strip_tins(CompareEnv* env, StripData* strips, int32_t class_count, const int32_t* classes);

// Measures every selected point of every strip on every other strip's TIN,
// logging the differences in the result and adding the accepted ones to the
// sub-areas. 1, or 0 when its block cannot be allocated (nothing changed
// then).
int measure_strips(CompareEnv* env, StripData* strips, int32_t class_count, const int32_t* classes);

}  // namespace vork
