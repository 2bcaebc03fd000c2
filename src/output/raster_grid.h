// The sub-areas of a run on one regular grid. Each square's sub-area grid is
// anchored at the square's own smallest point, so the grids of neighbouring
// squares do not line up; the rasters use one grid of the cell size anchored
// at whole multiples of it in map coordinates. A sub-area goes to the pixel
// that holds its centre, and sub-areas that share a pixel are combined from
// their sums (squared differences and counts), added in run order, never from
// their rounded RMS values.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/run_error.h"
#include "stats/sub_area_rms.h"

namespace vork {

struct RasterSample {
    int64_t column;        // floor(x / pixel_m)
    int64_t row;           // floor(y / pixel_m)
    double sum_dz2;
    double obs;
};

// The sub-areas of a run in the order they were written.
struct RasterAccumulator {
    double pixel_m;        // side of a pixel: the run's cell size in metres
    int64_t count;
    int64_t capacity;
    RasterSample* samples;
    int out_of_memory;     // a sample could not be stored; the raster is incomplete
    int off_grid;          // a centre lay too far out to index
};

// A dense regular grid, north up: image row r and column c hold map row
// max_row - r and map column min_column + c, that is x from
// (min_column + c) * pixel_m to (min_column + c + 1) * pixel_m and y from
// (max_row - r) * pixel_m to (max_row - r + 1) * pixel_m.
struct RasterGrid {
    double pixel_m;
    int64_t min_column;
    int64_t max_row;
    int32_t columns;
    int32_t rows;
    double* sum_dz2;       // rows × columns, row-major from the top
    double* obs;           // 0 where nothing was measured
};

void raster_accumulator_init(RasterAccumulator* raster, double pixel_m);

// Index of the pixel that holds `coordinate` along one axis; 0 when the
// coordinate is not finite or too far out for an index.
int raster_pixel_index(double coordinate, double pixel_m, int64_t* index);

// Stores one sub-area. Returns 1, or 0 when memory is exhausted or its centre
// cannot be indexed (recorded in the accumulator).
int raster_add_cell(RasterAccumulator* raster, const SubAreaRms* cell);

// Stores one value given by its sums directly (the map of a grid file, where
// only the RMS values are known, stores rms² with a count of 1).
int raster_add_sums(RasterAccumulator* raster, double x, double y, double sum_dz2, double obs);

void free_raster_accumulator(RasterAccumulator* raster);

// Combines the samples onto the smallest grid that holds them all. Returns 1;
// or 0 with the reason in `error` when the accumulator is incomplete, the
// grid would be too large, or memory is exhausted (nothing allocated). An
// accumulator without samples gives a grid of one empty pixel at the origin.
int build_raster_grid(const RasterAccumulator* raster, RasterGrid* grid, RunError* error);

// The GDAL geotransform of the grid: top-left corner, pixel side, north up.
void raster_geotransform(const RasterGrid* grid, double transform[6]);

// RMS of pixel (r, c) from its sums; the pixel must hold data (obs > 0).
double raster_pixel_rms(const RasterGrid* grid, int32_t r, int32_t c);

void free_raster_grid(RasterGrid* grid);

}  // namespace vork
