// All point files of a run read as one point set (swath files of one
// survey): one square grid over their union, flightlines from all of them.
#pragma once
#include "run/file_cursor.h"
#include "run/run_outputs.h"
#include "vork.h"

namespace vork {

struct RunState;

// Opens every point file of the run (passing over those that cannot be
// opened, as ever), then loads and compares them as one point set. 0 fails
// the run.
int run_as_one_point_set(RunState* state, const VorkRunOptions* o, RunStreams* streams, PointFileCursor* cursor);

}  // namespace vork
