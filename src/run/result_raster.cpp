// The kept raster of a run: the regular grid of the GeoTIFF with each
// pixel's RMS computed as the GeoTIFF computes it, its geotransform and the
// coordinate system the GeoTIFF would carry.
#include "run/result_raster.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "base/fault.h"
#include "run/result_stats.h"

namespace vork {

int result_holds_raster(const VorkRunResult* result) { return result && VORK_RESULT_HAS(result, raster_wkt); }

namespace {

// Turns each pixel's sums into its RMS in place; NaN where nothing was measured.
void sums_to_rms(RasterGrid* grid) {
    for (int32_t r = 0; r < grid->rows; ++r)
        for (int32_t c = 0; c < grid->columns; ++c) {
            size_t at = static_cast<size_t>(r) * static_cast<size_t>(grid->columns) + static_cast<size_t>(c);
            grid->sum_dz2[at] = grid->obs[at] > 0.0 ? raster_pixel_rms(grid, r, c) : NAN;
        }
}

char* copy_text(const char* text) {
    size_t n = std::strlen(text);
    char* copy = static_cast<char*>(vork_malloc(n + 1));
    if (copy) std::memcpy(copy, text, n + 1);
    return copy;
}

}  // namespace

int prepare_result_raster(const ExtraRequest* request, const ExtraState* extras, ResultRaster* raster,
                          RunError* error) {
    std::memset(raster, 0, sizeof *raster);
    if (!build_raster_grid(&extras->raster, &raster->grid, error)) return 0;
    RasterCrs crs = {0, nullptr, nullptr};
    raster_crs_of(request, &extras->crs, &crs);
    raster->epsg = crs.epsg > 0 ? crs.epsg : 0;
    if (crs.wkt && *crs.wkt && !(raster->wkt = copy_text(crs.wkt))) {
        free_result_raster(raster);
        return set_run_error(error, VORK_ERROR_MEMORY, "out of memory for the raster's coordinate system");
    }
    sums_to_rms(&raster->grid);
    raster_geotransform(&raster->grid, raster->transform);
    return 1;
}

void hand_over_result_raster(ResultRaster* raster, VorkRunResult* result) {
    result->raster_rows = raster->grid.rows;
    result->raster_columns = raster->grid.columns;
    result->raster_rms = raster->grid.sum_dz2;
    result->raster_obs = raster->grid.obs;
    std::memcpy(result->raster_transform, raster->transform, sizeof result->raster_transform);
    result->raster_epsg = raster->epsg;
    result->raster_wkt = raster->wkt;
    std::memset(raster, 0, sizeof *raster);
}

void free_result_raster(ResultRaster* raster) {
    free_raster_grid(&raster->grid);
    vork_free(raster->wkt);
    std::memset(raster, 0, sizeof *raster);
}

void release_result_raster(VorkRunResult* result) {
    if (!result_holds_raster(result)) return;
    vork_free(result->raster_rms);
    vork_free(result->raster_obs);
    vork_free(result->raster_wkt);
    result->raster_rms = result->raster_obs = nullptr;
    result->raster_wkt = nullptr;
    result->raster_rows = result->raster_columns = 0;
    result->raster_epsg = 0;
}

}  // namespace vork
