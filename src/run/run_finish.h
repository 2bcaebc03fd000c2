// The end of a completed run: the summary the report prints, the line bias,
// the cell rasters and the extra outputs asked for, the statistics for the
// host's record, and the report itself, written last.
#pragma once
#include "run/run_outputs.h"
#include "vork.h"

namespace vork {

struct RunState;

// Writes everything a completed run writes, the report file last. On
// failure (reason set) none of the extra outputs or rasters is left.
int finish_report(RunState* state, const VorkRunOptions* o, RunStreams* streams);

// Why a completed run measured nothing, into state->nothing_measured.
void explain_nothing_measured(RunState* state, const VorkRunOptions* o);

}  // namespace vork
