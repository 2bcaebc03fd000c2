// The separation map of the HTML report, downsampled from the run's
// sub-areas: a grid of at most kHtmlMapMaxSide pixels on its long side,
// each the combination (sums of squared differences and counts, added in
// run order) of k × k pixels of the regular grid.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/run_error.h"
#include "output/raster_grid.h"

namespace vork {

constexpr int32_t kHtmlMapMaxSide = 1200;

struct HtmlMap {
    double pixel_m;          // side of a regular-grid pixel (the cell size)
    int32_t factor;          // k: grid pixels per map pixel along each axis
    int32_t columns, rows;   // map pixels; 0 when nothing was measured
    double min_x_m;          // west edge of the map
    double max_y_m;          // north edge of the map
    double* sums;            // rows × columns pairs (sum_dz2, obs), row-major from the north
    int64_t pixels_with_data;
    int64_t sub_areas;       // samples combined
};

// Builds the map of the accumulated sub-areas. Returns 1 (an empty map when
// there is none), or 0 with the reason in `error` and nothing allocated.
int build_html_map(const RasterAccumulator* raster, HtmlMap* map, RunError* error);

void free_html_map(HtmlMap* map);

// Whole image pixels per map pixel: small maps grow to about 800 pixels.
int32_t html_map_block(const HtmlMap* map);

// The map as a PNG, coloured by separation class against `limit_m`,
// transparent where nothing was measured. Returns 1, or 0 with the reason.
int html_map_png(const HtmlMap* map, double limit_m, std::string* png, RunError* error);

// Appends the base64 form of `bytes` (RFC 4648, with padding).
void base64_append(const std::string& bytes, std::string* out);

}  // namespace vork
