// The comparison of a point set's squares on several threads and their
// commit in visit order on the calling thread.
#pragma once
#include <cstdint>
#include <cstdio>

#include "vork.h"

namespace vork {

struct RunState;
struct Square;
struct SquareResult;

// The threads a run works on for a requested count (0: one per core).
int32_t run_thread_count(int32_t requested);

// Compares the occupied squares of the loaded point file and commits them
// in row order, each row with its progress line, on up to
// state->asked->thread_count threads (0: one per core). Output, totals and failure
// are those of visiting the squares one by one on the calling thread. 0
// fails the run (reason in state->error).
int visit_squares(RunState* state, const VorkRunOptions* o, FILE* grid_stream, int32_t stepI);
// Releases the blocks the run's threads kept between its point sets.
void release_kept_blocks(RunState* state);

// Takes one square's result in visit order: its progress lines, its
// differences into the run totals, its sub-area lines and histogram counts
// (or, in a partial run, the result into the partial). 0 fails the run.
int commit_square(RunState* state, FILE* grid_stream, const Square* square, SquareResult* result);

}  // namespace vork
