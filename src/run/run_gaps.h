// What a run left out: the point files that could not be opened and the
// squares dropped for lack of memory, counted always and listed for the
// host's result record and the summary when asked.
#pragma once
#include <cstdint>

#include "vork.h"

namespace vork {

struct RunState;
struct Square;

// Only filled when the host asked for a result (`keep` set); counted always.
struct RunGaps {
    int keep;
    int32_t passed_over_count;
    int32_t passed_over_capacity;
    char** passed_over;
    int32_t dropped_count;
    int32_t dropped_capacity;
    VorkDroppedSquare* dropped;
};

// Lists a point file that could not be opened; 0 (with the reason) when
// the list cannot grow.
int record_passed_over(RunState* state, const char* path);

// Lists a square dropped for lack of memory; 0 (with the reason) when the
// list cannot grow.
int record_dropped(RunState* state, const Square* square);

void free_run_gaps(RunGaps* gaps);

}  // namespace vork
