// The sub-area RMS raster of a completed run, for a host that asked to keep
// it (a binding hands it on as an array): the GeoTIFF's grid, values and
// coordinate system, built before the report is written and handed to the
// result record at the end, which then owns the arrays.
#pragma once
#include <cstdint>

#include "base/run_error.h"
#include "output/extra_outputs.h"
#include "output/raster_grid.h"
#include "vork.h"

namespace vork {

struct ResultRaster {
    RasterGrid grid;       // sum_dz2 holds the RMS (NaN where obs is 0) once prepared
    double transform[6];
    int32_t epsg;
    char* wkt;             // vork_malloc'ed, null when not known
};

// 1 when the host's record holds the raster fields.
int result_holds_raster(const VorkRunResult* result);

// Builds the raster from what the run collected. Returns 1, or 0 with the
// reason in `error` and nothing allocated.
int prepare_result_raster(const ExtraRequest* request, const ExtraState* extras, ResultRaster* raster,
                          RunError* error);

// Moves the raster into the record; *raster is then empty.
void hand_over_result_raster(ResultRaster* raster, VorkRunResult* result);

void free_result_raster(ResultRaster* raster);

// Frees the arrays a record received and clears their fields.
void release_result_raster(VorkRunResult* result);

}  // namespace vork
