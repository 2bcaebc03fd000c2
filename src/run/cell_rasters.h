// The density and precision GeoTIFFs: cells collected during the run, each
// at its centre in map metres, and written when the run is done.
#pragma once
#include "vork.h"

namespace vork {

struct RunState;

// Points the run's density and precision totals at the run's rasters, for
// the rasters asked for.
void collect_cell_rasters(RunState* state, const VorkRunOptions* o);

// Writes the rasters asked for; none is left when one fails (reason set).
int write_cell_rasters(RunState* state, const VorkRunOptions* o);

// Removes the rasters written, when the run fails after them.
void remove_cell_rasters(const VorkRunOptions* o);

}  // namespace vork
