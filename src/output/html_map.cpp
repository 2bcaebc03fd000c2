// The HTML report's map: the run's sub-areas on the regular grid, combined
// k × k from their sums (added in run order) so that the long side stays
// within kHtmlMapMaxSide, coloured by separation class and encoded as a PNG
// through cairo, then as base64 for a data: address.
#include "output/html_map.h"

#include <cmath>
#include <cstring>

#include "base/fault.h"
#include "base/numeric.h"
#include "output/raster_write.h"

#ifdef VORK_HAVE_CAIRO
#include <cairo.h>
#endif

namespace vork {

namespace {

constexpr int32_t kTargetSide = 800;   // small grids grow by whole blocks to about this
constexpr int32_t kMaxBlock = 16;
const uint32_t kSeparationArgb[3] = {0xff1a9641u, 0xffffd92fu, 0xffd7191cu};

int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

void sample_extent(const RasterAccumulator* raster, int64_t* min_c, int64_t* max_c, int64_t* min_r,
                   int64_t* max_r) {
    *min_c = *min_r = INT64_MAX;
    *max_c = *max_r = INT64_MIN;
    for (int64_t i = 0; i < raster->count; ++i) {
        const RasterSample* s = &raster->samples[i];
        if (s->column < *min_c) *min_c = s->column;
        if (s->column > *max_c) *max_c = s->column;
        if (s->row < *min_r) *min_r = s->row;
        if (s->row > *max_r) *max_r = s->row;
    }
}

}  // namespace

int build_html_map(const RasterAccumulator* raster, HtmlMap* map, RunError* error) {
    std::memset(map, 0, sizeof *map);
    map->pixel_m = raster->pixel_m;
    if (raster->out_of_memory || raster->off_grid) {
        set_run_error(error, VORK_ERROR_OUTPUT, "%s",
                      raster->out_of_memory ? "out of memory collecting the map" : "a sub-area lies too far out to map");
        return 0;
    }
    if (raster->count == 0) return 1;
    int64_t min_c, max_c, min_r, max_r;
    sample_extent(raster, &min_c, &max_c, &min_r, &max_r);
    // Both spans fit: the indices lie within ±2^52 (raster_pixel_index).
    int64_t columns = max_c - min_c + 1, rows = max_r - min_r + 1;
    int64_t side = columns > rows ? columns : rows;
    int64_t k = (side + kHtmlMapMaxSide - 1) / kHtmlMapMaxSide;
    map->factor = static_cast<int32_t>(k);
    map->columns = static_cast<int32_t>(floor_div(columns - 1, k) + 1);
    map->rows = static_cast<int32_t>(floor_div(rows - 1, k) + 1);
    map->min_x_m = int64_to_double(min_c) * raster->pixel_m;
    map->max_y_m = int64_to_double(max_r + 1) * raster->pixel_m;
    uint64_t cells, bytes;
    if (!mul_size(static_cast<uint64_t>(map->columns), static_cast<uint64_t>(map->rows), &cells) ||
        !mul_size(cells, 2 * sizeof(double), &bytes) || bytes > SIZE_MAX) {
        set_run_error(error, VORK_ERROR_OUTPUT, "the map is too large");
        return 0;
    }
    map->sums = static_cast<double*>(vork_malloc(static_cast<size_t>(bytes)));
    if (!map->sums) {
        set_run_error(error, VORK_ERROR_MEMORY, "out of memory drawing the map");
        return 0;
    }
    std::memset(map->sums, 0, static_cast<size_t>(bytes));
    for (int64_t i = 0; i < raster->count; ++i) {
        const RasterSample* s = &raster->samples[i];
        int64_t c = (s->column - min_c) / k, r = (max_r - s->row) / k;
        double* cell = &map->sums[2 * (static_cast<size_t>(r) * map->columns + static_cast<size_t>(c))];
        cell[0] += s->sum_dz2;
        cell[1] += s->obs;
    }
    map->pixels_with_data = 0;
    for (uint64_t i = 0; i < cells; ++i) map->pixels_with_data += map->sums[2 * i + 1] > 0;
    map->sub_areas = raster->count;
    return 1;
}

void free_html_map(HtmlMap* map) {
    vork_free(map->sums);
    map->sums = nullptr;
}

int32_t html_map_block(const HtmlMap* map) {
    int32_t side = map->columns > map->rows ? map->columns : map->rows;
    int32_t block = kTargetSide / (side > 0 ? side : 1);
    return block < 1 ? 1 : block > kMaxBlock ? kMaxBlock : block;
}

void base64_append(const std::string& bytes, std::string* out) {
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t n = bytes.size(), i = 0;
    out->reserve(out->size() + (n + 2) / 3 * 4);
    for (; i + 3 <= n; i += 3) {
        uint32_t v = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8 |
                     static_cast<uint8_t>(bytes[i + 2]);
        const char quad[4] = {kDigits[v >> 18], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63], kDigits[v & 63]};
        out->append(quad, 4);
    }
    if (i < n) {
        uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
        if (i + 1 < n) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        out->push_back(kDigits[v >> 18]);
        out->push_back(kDigits[(v >> 12) & 63]);
        out->push_back(i + 1 < n ? kDigits[(v >> 6) & 63] : '=');
        out->push_back('=');
    }
}

#ifdef VORK_HAVE_CAIRO

namespace {

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
    try {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    } catch (...) {
        return CAIRO_STATUS_NO_MEMORY;
    }
    return CAIRO_STATUS_SUCCESS;
}

void paint_map(cairo_surface_t* surface, const HtmlMap* map, double limit_m, int32_t block) {
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    for (int32_t r = 0; r < map->rows; ++r)
        for (int32_t c = 0; c < map->columns; ++c) {
            const double* cell = &map->sums[2 * (static_cast<size_t>(r) * map->columns + c)];
            if (!(cell[1] > 0)) continue;
            uint32_t argb = kSeparationArgb[separation_class(std::sqrt(cell[0] / cell[1]), limit_m)];
            for (int32_t y = 0; y < block; ++y) {
                auto* line = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(r * block + y) * stride);
                for (int32_t x = 0; x < block; ++x) line[c * block + x] = argb;
            }
        }
    cairo_surface_mark_dirty(surface);
}

}  // namespace

int html_map_png(const HtmlMap* map, double limit_m, std::string* png, RunError* error) {
    int32_t block = html_map_block(map);
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, map->columns * block, map->rows * block);
    int ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
    if (ok) {
        paint_map(surface, map, limit_m, block);
        ok = cairo_surface_write_to_png_stream(surface, append_bytes, png) == CAIRO_STATUS_SUCCESS;
    }
    cairo_surface_destroy(surface);
    if (!ok) set_run_error(error, VORK_ERROR_OUTPUT, "cannot draw the map");
    return ok;
}

#else  // built without cairo

int html_map_png(const HtmlMap*, double, std::string*, RunError* error) {
    set_run_error(error, VORK_ERROR_OUTPUT, "this build of vork cannot draw PNG images (cairo)");
    return 0;
}

#endif

}  // namespace vork
