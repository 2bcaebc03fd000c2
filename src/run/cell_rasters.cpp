// The cell rasters of the point density and the smooth surface precision.
// Cells reach them through the totals' sinks in visit order, so every
// thread count writes the same pixels.
#include "run/cell_rasters.h"

#include "output/raster_grid.h"
#include "output/raster_write.h"
#include "base/output_place.h"
#include "run/run_state.h"

namespace vork {

namespace {

// A cell's centre (TIN frame, file units) in map metres, as the grid file
// places a sub-area's centre, into a cell raster: the sum is the value, the
// count 1, so a pixel holds the mean of what landed in it.
void add_cell_to(RasterAccumulator* raster, const FileSettings* f, double u, double v, double value) {
    double upm = static_cast<double>(f->header.units_per_metre);
    double y = (u - f->header.y_offset) / upm;
    double x = -((v + f->header.x_offset) / upm);
    raster_add_sums(raster, x, y, value, 1.0);
}

void add_cell_sample(void* user, double u, double v, double value) {
    RunState* state = static_cast<RunState*>(user);
    add_cell_to(&state->density_raster, &state->settings, u, v, value);
}

void add_precision_sample(void* user, double u, double v, double value) {
    RunState* state = static_cast<RunState*>(user);
    add_cell_to(&state->precision_raster, &state->settings, u, v, value);
}

int write_cell_raster(RunState* state, const RasterAccumulator* raster, const char* path, const char* mean_name,
                      const char* unit, const char* count_name) {
    RasterCrs crs;
    raster_crs_of(&state->extra, &state->extras.crs, &crs);
    RasterGrid grid;
    if (!build_raster_grid(raster, &grid, &state->error))
        return prefix_run_error(&state->error, VORK_OK, "cannot write '%s': ", path);
    int ok = write_mean_geotiff(&grid, &crs, path, mean_name, unit, count_name, &state->error);
    free_raster_grid(&grid);
    return ok;
}

}  // namespace

void collect_cell_rasters(RunState* state, const VorkRunOptions* o) {
    if (o->density_geotiff_path) {
        raster_accumulator_init(&state->density_raster, state->density.cell_m);
        state->density.sink = add_cell_sample;
        state->density.sink_user = state;
    }
    if (o->precision && o->precision_geotiff_path) {
        raster_accumulator_init(&state->precision_raster, state->precision.cell_m);
        state->precision.sink = add_precision_sample;
        state->precision.sink_user = state;
    }
}

int write_cell_rasters(RunState* state, const VorkRunOptions* o) {
    int ok = !o->density_geotiff_path ||
             write_cell_raster(state, &state->density_raster, o->density_geotiff_path, "points per m2", nullptr,
                               "cells");
    ok = ok && (!o->precision_geotiff_path ||
                write_cell_raster(state, &state->precision_raster, o->precision_geotiff_path,
                                  "mean slope-corrected range", "metre", "line fits"));
    if (!ok) remove_cell_rasters(o);
    return ok;
}

void remove_cell_rasters(const VorkRunOptions* o) {
    if (o->density_geotiff_path) remove_output(o->density_geotiff_path);
    if (o->precision_geotiff_path) remove_output(o->precision_geotiff_path);
}

}  // namespace vork
