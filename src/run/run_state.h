// The state of one run: settings and state of the current point file, its
// square grid, the per-square state, the run totals, the triangulation's
// shared state and the reason of a failure. One record per call of main_vork.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/run_totals.h"
#include "compare/square_state.h"
#include "points/file_settings.h"
#include "points/square_grid.h"

namespace vork {

struct TinContext;

// A growable text buffer for job-list tokens of any length.
struct TokenBuffer {
    char* text;
    size_t length;
    size_t capacity;
};

struct RunState {
    FileSettings settings;
    SquareGrid grid;
    SquareState square;
    RunTotals totals;
    TinContext* tin;
    TokenBuffer textstring;   // the token under examination
    TokenBuffer binfilename;  // the path of the current point file
    char error[512];          // reason of the failure, empty while none
    int32_t passed_over_count; // point files that could not be opened
};

// Next entry of the job list. Returns 1 with the path in `binfilename`, 0 when
// the list is exhausted (end of file), -1 on a read error or when a token
// cannot be stored (the reason is in state->error).
int next_point_file(RunState* state, FILE* joblist);

void free_token_buffer(TokenBuffer* buffer);

}  // namespace vork
