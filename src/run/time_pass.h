// The GPS-time pass: before any point file is compared, the GPS times of
// all of them are read, so that flightlines recovered from gaps in time are
// numbered in time order across the whole run.
#pragma once
#include "vork.h"

namespace vork {

struct RunState;

// Reads the GPS times of every point file of the run and points the run's
// selection at the flightlines they give. Files that cannot be opened are
// left to the run loop to report. 0 with the reason.
int collect_time_lines(RunState* state, const VorkRunOptions* o);

}  // namespace vork
