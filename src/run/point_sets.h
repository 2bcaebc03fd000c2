// One point set of the run: a point file (or, with the files read as one
// point set, all of them) loaded into its square grid, its squares compared
// and committed, and its outputs closed again.
#pragma once
#include <cstdint>

#include "run/file_cursor.h"
#include "run/run_outputs.h"
#include "vork.h"

namespace vork {

struct RunState;

// Opens the outputs for appending (a partial run has none) and resets the
// settings for the next point set. 0 with the reason.
int begin_point_set(RunState* state, const VorkRunOptions* o, RunStreams* streams);

// Compares the loaded point set and closes the outputs. 0 fails the run.
int finish_point_set(RunState* state, const VorkRunOptions* o, RunStreams* streams, int32_t stepI);

// Notes the loaded set's counts in the file log: on the set's one file,
// or, for `files` files read as one set, its flightlines and squares on the
// last (where its squares are counted).
void note_point_set(RunState* state, int32_t files, int32_t squares);

// Steps for one point file that could be opened (or, in a merge of
// partials, that the partial holds): 0 fails the run.
int process_point_file(RunState* state, const PointFileCursor* cursor, RunStreams* streams);

}  // namespace vork
