// The swath-separation image as a PNG, drawn with cairo: the regular grid
// with one block of whole pixels per grid pixel, so neighbouring squares meet
// without seams, and a legend beside it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "output/raster_write.h"

#ifdef VORK_HAVE_CAIRO
#include <cairo.h>
#include <unistd.h>

#include <string>

#include "base/output_place.h"
#include "output/temp_file.h"
#endif

namespace vork {

int is_tiff_path(const char* path) {
    size_t n = std::strlen(path);
    return (n >= 4 && strcasecmp(path + n - 4, ".tif") == 0) || (n >= 5 && strcasecmp(path + n - 5, ".tiff") == 0);
}

int is_png_path(const char* path) {
    size_t n = std::strlen(path);
    return n >= 4 && strcasecmp(path + n - 4, ".png") == 0;
}

int write_separation_image(const RasterGrid* grid, double limit_m, const RasterCrs* crs, const char* path,
                           char* error, size_t error_size) {
    if (is_tiff_path(path)) return write_separation_geotiff(grid, limit_m, crs, path, error, error_size);
    return write_separation_png(grid, limit_m, path, error, error_size);
}

#ifdef VORK_HAVE_CAIRO

namespace {

constexpr int kTargetLongSide = 800;   // blocks grow until the image is about this size
constexpr int kMaxBlock = 16;
constexpr int kMaxSide = 20000;        // larger images are refused
constexpr int kLegendWidth = 190;
constexpr int kLegendHeight = 170;
constexpr int kPad = 10;

const double kColours[3][3] = {{0x1a / 255.0, 0x96 / 255.0, 0x41 / 255.0},
                               {0xff / 255.0, 0xd9 / 255.0, 0x2f / 255.0},
                               {0xd7 / 255.0, 0x19 / 255.0, 0x1c / 255.0}};
const uint32_t kArgb[3] = {0xff1a9641u, 0xffffd92fu, 0xffd7191cu};

// Whole screen pixels per grid pixel.
int block_size(const RasterGrid* grid) {
    int side = grid->columns > grid->rows ? grid->columns : grid->rows;
    int block = kTargetLongSide / (side > 0 ? side : 1);
    if (block < 1) block = 1;
    if (block > kMaxBlock) block = kMaxBlock;
    return block;
}

void paint_grid(cairo_surface_t* surface, const RasterGrid* grid, double limit_m, int block) {
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    for (int32_t r = 0; r < grid->rows; ++r)
        for (int32_t c = 0; c < grid->columns; ++c) {
            if (!(grid->obs[static_cast<size_t>(r) * grid->columns + c] > 0)) continue;
            uint32_t argb = kArgb[separation_class(raster_pixel_rms(grid, r, c), limit_m)];
            for (int y = 0; y < block; ++y) {
                uint32_t* line = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(r * block + y) * stride);
                for (int x = 0; x < block; ++x) line[c * block + x] = argb;
            }
        }
    cairo_surface_mark_dirty(surface);
}

std::string centimetres(double metres) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", metres * 100.0);
    return text;
}

void draw_legend(cairo_t* cr, double x, double limit_m) {
    cairo_rectangle(cr, x, 0, kLegendWidth, kLegendHeight);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill(cr);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 13);
    cairo_set_source_rgb(cr, 0.13, 0.13, 0.13);
    cairo_move_to(cr, x + kPad, 22);
    cairo_show_text(cr, "RMS(dZ) [cm]");
    std::string a = centimetres(limit_m), b = centimetres(2.0 * limit_m);
    const std::string labels[4] = {"\xE2\x89\xA4 " + a, a + " \xE2\x80\x93 " + b, "> " + b, "no data"};
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 12);
    for (int i = 0; i < 4; ++i) {
        double y = 36 + i * 32;
        cairo_rectangle(cr, x + kPad + 0.5, y + 0.5, 21, 21);
        if (i < 3) {
            cairo_set_source_rgb(cr, kColours[i][0], kColours[i][1], kColours[i][2]);
            cairo_fill_preserve(cr);
        }
        cairo_set_source_rgb(cr, 0.13, 0.13, 0.13);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        cairo_move_to(cr, x + kPad + 32, y + 15);
        cairo_show_text(cr, labels[i].c_str());
    }
}

cairo_status_t write_to_file(void* closure, const unsigned char* data, unsigned int length) {
    return std::fwrite(data, 1, length, static_cast<FILE*>(closure)) == length ? CAIRO_STATUS_SUCCESS
                                                                              : CAIRO_STATUS_WRITE_ERROR;
}

int write_png_file(cairo_surface_t* surface, const char* path, char* error, size_t error_size) {
    char stem[kOutputPathSize];
    std::string name;
    FILE* f = nullptr;
    if (output_temp_stem(path, stem, sizeof stem)) {
        name = std::string(stem) + ".XXXXXX";
        f = open_unique_temp(&name);
    }
    if (!f) {
        std::snprintf(error, error_size, "cannot write '%s': %s", path, std::strerror(errno));
        return 0;
    }
    cairo_status_t status = cairo_surface_write_to_png_stream(surface, write_to_file, f);
    int closed = std::fclose(f) == 0;
    if (status != CAIRO_STATUS_SUCCESS || !closed || !commit_output(name.c_str(), path)) {
        int saved = errno;
        unlink(name.c_str());
        std::snprintf(error, error_size, "cannot write '%s'%s%s", path, status == CAIRO_STATUS_SUCCESS ? ": " : "",
                      status == CAIRO_STATUS_SUCCESS ? std::strerror(saved) : "");
        return 0;
    }
    return 1;
}

}  // namespace

int can_write_png() { return 1; }

int write_separation_png(const RasterGrid* grid, double limit_m, const char* path, char* error,
                         size_t error_size) {
    int block = block_size(grid);
    int64_t map_w = static_cast<int64_t>(grid->columns) * block, map_h = static_cast<int64_t>(grid->rows) * block;
    if (map_w > kMaxSide || map_h > kMaxSide) {
        std::snprintf(error, error_size, "cannot write '%s': the image would be %lld x %lld pixels", path,
                      static_cast<long long>(map_w), static_cast<long long>(map_h));
        return 0;
    }
    int width = static_cast<int>(map_w) + kPad + kLegendWidth;
    int height = map_h > kLegendHeight ? static_cast<int>(map_h) : kLegendHeight;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    int ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    if (ok) {
        paint_grid(surface, grid, limit_m, block);
        draw_legend(cr, static_cast<double>(map_w + kPad), limit_m);
        cairo_surface_flush(surface);
        ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    }
    if (!ok) std::snprintf(error, error_size, "cannot draw '%s': %s", path, cairo_status_to_string(cairo_status(cr)));
    if (ok) ok = write_png_file(surface, path, error, error_size);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return ok;
}

#else  // built without cairo

int can_write_png() { return 0; }

int write_separation_png(const RasterGrid*, double, const char* path, char* error, size_t error_size) {
    std::snprintf(error, error_size, "cannot write '%s': this build of vork cannot draw PNG images (cairo)", path);
    return 0;
}

#endif

}  // namespace vork
