// Regular grid of the run's sub-areas: samples appended in run order, then
// summed into a dense grid in that same order.
#include "output/raster_grid.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/fault.h"
#include "base/numeric.h"
#include "output/output.h"

namespace vork {

namespace {

// Pixel indices stay far inside int64 and inside the doubles' exact integers.
constexpr double kMaxIndex = 4503599627370496.0;  // 2^52
// About 1.5 GiB of sums; a larger grid means a mistaken cell size or a
// coordinate far off the survey.
constexpr uint64_t kMaxPixels = 100000000;

int grow_samples(RasterAccumulator* raster) {
    if (raster->capacity > INT64_MAX / 4) return 0;
    int64_t capacity = raster->capacity ? raster->capacity * 2 : 4096;
    uint64_t bytes;
    if (!mul_size(static_cast<uint64_t>(capacity), sizeof(RasterSample), &bytes) || bytes > SIZE_MAX) return 0;
    void* grown = vork_realloc(raster->samples, static_cast<size_t>(bytes));
    if (!grown) return 0;
    raster->samples = static_cast<RasterSample*>(grown);
    raster->capacity = capacity;
    return 1;
}

void grid_bounds(const RasterAccumulator* raster, int64_t* min_c, int64_t* max_c, int64_t* min_r,
                 int64_t* max_r) {
    *min_c = *max_c = *min_r = *max_r = 0;
    for (int64_t k = 0; k < raster->count; ++k) {
        const RasterSample* s = &raster->samples[k];
        if (k == 0 || s->column < *min_c) *min_c = s->column;
        if (k == 0 || s->column > *max_c) *max_c = s->column;
        if (k == 0 || s->row < *min_r) *min_r = s->row;
        if (k == 0 || s->row > *max_r) *max_r = s->row;
    }
}

}  // namespace

void raster_accumulator_init(RasterAccumulator* raster, double pixel_m) {
    std::memset(raster, 0, sizeof *raster);
    raster->pixel_m = pixel_m;
}

int raster_pixel_index(double coordinate, double pixel_m, int64_t* index) {
    double q = std::floor(coordinate / pixel_m);
    if (!(q > -kMaxIndex && q < kMaxIndex)) return 0;
    *index = whole_double_to_int64(q);
    return 1;
}

int raster_add_sums(RasterAccumulator* raster, double x, double y, double sum_dz2, double obs) {
    RasterSample s = {0, 0, sum_dz2, obs};
    if (!raster_pixel_index(x, raster->pixel_m, &s.column) || !raster_pixel_index(y, raster->pixel_m, &s.row)) {
        raster->off_grid = 1;
        return 0;
    }
    if (raster->count == raster->capacity && !grow_samples(raster)) {
        raster->out_of_memory = 1;
        return 0;
    }
    raster->samples[raster->count++] = s;
    return 1;
}

int raster_add_cell(RasterAccumulator* raster, const SubAreaRms* cell) {
    return raster_add_sums(raster, cell->x, cell->y, cell->sum_dz2, cell->obs);
}

void free_raster_accumulator(RasterAccumulator* raster) {
    vork_free(raster->samples);
    raster->samples = nullptr;
    raster->count = raster->capacity = 0;
}

int build_raster_grid(const RasterAccumulator* raster, RasterGrid* grid, RunError* error) {
    std::memset(grid, 0, sizeof *grid);
    if (raster->out_of_memory) return set_run_error(error, VORK_ERROR_MEMORY,
                                                    "out of memory collecting the sub-areas for the raster");
    if (raster->off_grid) return set_run_error(error, VORK_ERROR_OUTPUT,
                                               "a sub-area centre lies too far out for the raster");
    int64_t min_c, max_c, min_r, max_r;
    grid_bounds(raster, &min_c, &max_c, &min_r, &max_r);
    uint64_t columns = static_cast<uint64_t>(max_c - min_c) + 1, rows = static_cast<uint64_t>(max_r - min_r) + 1;
    uint64_t pixels;
    if (columns > INT32_MAX || rows > INT32_MAX || !mul_size(columns, rows, &pixels) || pixels > kMaxPixels) {
        return set_run_error(error, VORK_ERROR_OUTPUT,
                             "the raster would be %llu x %llu pixels of %g m; more than %llu pixels are not written",
                             static_cast<unsigned long long>(columns), static_cast<unsigned long long>(rows),
                             raster->pixel_m, static_cast<unsigned long long>(kMaxPixels));
    }
    grid->sum_dz2 = static_cast<double*>(vork_calloc(static_cast<size_t>(pixels), sizeof(double)));
    grid->obs = grid->sum_dz2 ? static_cast<double*>(vork_calloc(static_cast<size_t>(pixels), sizeof(double))) : nullptr;
    if (!grid->obs) {
        free_raster_grid(grid);
        return set_run_error(error, VORK_ERROR_MEMORY, "out of memory for the raster");
    }
    grid->pixel_m = raster->pixel_m;
    grid->min_column = min_c;
    grid->max_row = max_r;
    grid->columns = static_cast<int32_t>(columns);
    grid->rows = static_cast<int32_t>(rows);
    for (int64_t k = 0; k < raster->count; ++k) {
        const RasterSample* s = &raster->samples[k];
        size_t at = static_cast<size_t>(max_r - s->row) * static_cast<size_t>(columns) +
                    static_cast<size_t>(s->column - min_c);
        grid->sum_dz2[at] += s->sum_dz2;
        grid->obs[at] += s->obs;
    }
    return 1;
}

void raster_geotransform(const RasterGrid* grid, double transform[6]) {
    double p = grid->pixel_m;
    // Through int32 halves: a direct int64 conversion is an x87 one on 32-bit x86.
    transform[0] = int64_to_double(grid->min_column) * p;
    transform[1] = p;
    transform[2] = 0.0;
    transform[3] = int64_to_double(grid->max_row + 1) * p;
    transform[4] = 0.0;
    transform[5] = -p;
}

double raster_pixel_rms(const RasterGrid* grid, int32_t r, int32_t c) {
    size_t at = static_cast<size_t>(r) * static_cast<size_t>(grid->columns) + static_cast<size_t>(c);
    return std::sqrt(grid->sum_dz2[at] / grid->obs[at]);
}

void free_raster_grid(RasterGrid* grid) {
    vork_free(grid->sum_dz2);
    vork_free(grid->obs);
    grid->sum_dz2 = grid->obs = nullptr;
}

}  // namespace vork
