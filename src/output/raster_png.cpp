// The swath-separation image as a PNG, drawn with cairo: the regular grid
// with one block of whole pixels per grid pixel, so neighbouring squares meet
// without seams, under a title (the survey, the classes and the limit) and
// beside a panel with the legend, a north arrow, a scale bar and the pixel
// size, so that the picture stands alone. No data is transparent, in the
// grid and in its legend swatch alike.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "output/raster_write.h"

#ifdef VORK_HAVE_CAIRO
#include <cairo.h>

#include <cmath>
#include <new>
#include <string>

#include "base/output_place.h"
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

int write_separation_image(const RasterGrid* grid, double limit_m, const SeparationLabels* labels,
                           const RasterCrs* crs, const char* path, RunError* error) {
    if (is_tiff_path(path)) return write_separation_geotiff(grid, limit_m, crs, path, error);
    return write_separation_png(grid, limit_m, labels, path, nullptr, error);
}

#ifdef VORK_HAVE_CAIRO

namespace {

constexpr int kTargetLongSide = 800;   // blocks grow until the image is about this size
constexpr int kMaxBlock = 16;
constexpr int kMaxSide = 20000;        // larger images are refused
constexpr int kPanelWidth = 230;
constexpr int kPanelHeight = 300;
constexpr int kTitleHeight = 56;
constexpr int kPad = 10;
constexpr int kSwatchSide = 21;
constexpr int kScaleHeight = 8;

const double kColours[3][3] = {{0x1a / 255.0, 0x96 / 255.0, 0x41 / 255.0},
                               {0xff / 255.0, 0xd9 / 255.0, 0x2f / 255.0},
                               {0xd7 / 255.0, 0x19 / 255.0, 0x1c / 255.0}};
const uint32_t kArgb[3] = {0xff1a9641u, 0xffffd92fu, 0xffd7191cu};
const double kInk = 0.13, kGrey = 0.45;

// Whole screen pixels per grid pixel.
int block_size(const RasterGrid* grid) {
    int side = grid->columns > grid->rows ? grid->columns : grid->rows;
    int block = kTargetLongSide / (side > 0 ? side : 1);
    if (block < 1) block = 1;
    if (block > kMaxBlock) block = kMaxBlock;
    return block;
}

void paint_grid(cairo_surface_t* surface, const RasterGrid* grid, double limit_m, const SeparationLayout* l) {
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    int block = l->block;
    for (int32_t r = 0; r < grid->rows; ++r)
        for (int32_t c = 0; c < grid->columns; ++c) {
            if (!(grid->obs[static_cast<size_t>(r) * grid->columns + c] > 0)) continue;
            uint32_t argb = kArgb[separation_class(raster_pixel_rms(grid, r, c), limit_m)];
            for (int y = 0; y < block; ++y) {
                size_t row = static_cast<size_t>(l->map_top + r * block + y);
                uint32_t* line = reinterpret_cast<uint32_t*>(data + row * stride);
                for (int x = 0; x < block; ++x) line[l->map_left + c * block + x] = argb;
            }
        }
    cairo_surface_mark_dirty(surface);
}

std::string centimetres(double metres) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", metres * 100.0);
    return text;
}

// "5 m", "0.5 m", "1.2 km".
std::string length_text(double metres) {
    char text[32];
    if (metres >= 1000.0) std::snprintf(text, sizeof text, "%.4g km", metres / 1000.0);
    else std::snprintf(text, sizeof text, "%.4g m", metres);
    return text;
}

// Largest of 1, 2, 5 times a power of ten that is at most v > 0.
double round_length_below(double v) {
    double p = std::pow(10.0, std::floor(std::log10(v)));
    for (double step : {5.0, 2.0, 1.0})
        if (step * p <= v * (1.0 + 1e-12)) return step * p;
    return p;
}

struct PngTexts {
    std::string title, subtitle, pixel;
};

void make_texts(const SeparationLabels* labels, double limit_m, const SeparationLayout* l, double pixel_m,
                PngTexts* t) {
    char buffer[512];
    drawable_text(labels && labels->title ? labels->title : "", buffer, sizeof buffer);
    t->title = buffer[0] ? buffer : "Swath separation";
    std::string classes;
    int32_t n = labels ? labels->class_count : 0;
    for (int32_t k = 0; k < n && labels->classes; ++k)
        classes += (k ? ", " : "") + std::to_string(labels->classes[k]);
    if (!labels) classes = "";
    else if (n == 0) classes = "no class";
    else classes = (n == 1 ? "class " : "classes ") + classes;
    std::string against = labels && labels->limit_name ? labels->limit_name : "the default limit";
    drawable_text(against.c_str(), buffer, sizeof buffer);
    t->subtitle = "Swath separation" + (classes.empty() ? std::string() : " of " + classes) + " against " + buffer +
                  ": RMS(dZ) up to " + centimetres(limit_m) + " cm";
    t->pixel = "pixel " + length_text(pixel_m) + " (" + std::to_string(l->block) + " \xC3\x97 " +
               std::to_string(l->block) + " image pixels)";
}

double text_width(cairo_t* cr, const std::string& text, double size, int bold) {
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, text.c_str(), &e);
    return e.x_advance;
}

// Width the titles need, measured on a scratch surface.
int titles_width(const PngTexts* t) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(s);
    double a = text_width(cr, t->title, 18, 1), b = text_width(cr, t->subtitle, 12, 0);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    double w = a > b ? a : b;
    return w < kMaxSide ? static_cast<int>(std::ceil(w)) : kMaxSide;
}

// Places every part; the map's size was checked against kMaxSide.
void plan_layout(int map_w, int map_h, int block, double pixel_m, int title_w, SeparationLayout* l) {
    l->block = block;
    l->map_left = kPad;
    l->map_top = kTitleHeight + kPad;
    int panel_left = l->map_left + map_w + kPad;
    l->image_width = panel_left + kPanelWidth;
    if (l->image_width < title_w + 2 * kPad) l->image_width = title_w + 2 * kPad;
    l->image_height = l->map_top + (map_h > kPanelHeight ? map_h : kPanelHeight) + kPad;
    l->title_left = kPad;
    l->title_top = 8;
    l->title_width = title_w;
    l->title_height = 20;
    int y = l->map_top;
    l->swatch_left = panel_left + kPad;
    l->swatch_side = kSwatchSide;
    for (int i = 0; i < 4; ++i) l->swatch_top[i] = y + 24 + i * 30;
    l->north_x = panel_left + kPad + 10;
    l->north_top = y + 168;
    l->north_bottom = y + 194;
    l->scale_left = panel_left + kPad + 4;
    l->scale_top = y + 226;
    // The bar stands for a round length that fits the panel.
    double metres_per_pixel = pixel_m / block;
    l->scale_m = round_length_below((kPanelWidth - 2 * kPad - 40) * metres_per_pixel);
    l->scale_length = static_cast<int>(std::lround(l->scale_m / metres_per_pixel));
    if (l->scale_length < 1) l->scale_length = 1;
    l->scale_height = kScaleHeight;
}

void show(cairo_t* cr, double x, double y, const std::string& text, double size, int bold, double grey,
          double align = 0.0) {
    double w = text_width(cr, text, size, bold);
    cairo_set_source_rgb(cr, grey, grey, grey);
    cairo_move_to(cr, x - w * align, y);
    cairo_show_text(cr, text.c_str());
}

void draw_titles(cairo_t* cr, const PngTexts* t, const SeparationLayout* l) {
    show(cr, l->title_left, l->title_top + 16, t->title, 18, 1, kInk);
    show(cr, l->title_left, l->title_top + 36, t->subtitle, 12, 0, kGrey);
    cairo_rectangle(cr, 0, kTitleHeight - 1, l->image_width, 1);
    cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
    cairo_fill(cr);
}

// The three classes and no data; the no-data swatch is left transparent, as
// the grid's own no-data pixels are, so it looks like them in any viewer.
void draw_legend(cairo_t* cr, const SeparationLayout* l, double limit_m) {
    double x = l->swatch_left;
    show(cr, x, l->map_top + 12, "RMS(dZ) [cm]", 13, 1, kInk);
    std::string a = centimetres(limit_m), b = centimetres(2.0 * limit_m);
    const std::string labels[4] = {"\xE2\x89\xA4 " + a, a + " \xE2\x80\x93 " + b, "> " + b, "no data"};
    for (int i = 0; i < 4; ++i) {
        double y = l->swatch_top[i], side = l->swatch_side;
        cairo_rectangle(cr, x, y, side, side);
        if (i < 3) cairo_set_source_rgb(cr, kColours[i][0], kColours[i][1], kColours[i][2]);
        else cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_fill(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        cairo_rectangle(cr, x - 0.5, y - 0.5, side + 1, side + 1);
        cairo_set_source_rgb(cr, kInk, kInk, kInk);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        show(cr, x + side + 11, y + 15, labels[i], 12, 0, kInk);
    }
}

void draw_north_arrow(cairo_t* cr, const SeparationLayout* l) {
    double cx = l->north_x + 0.5;
    show(cr, cx, l->north_top - 6, "N", 14, 1, kInk, 0.5);
    cairo_move_to(cr, cx, l->north_top);
    cairo_line_to(cr, cx + 9, l->north_bottom);
    cairo_line_to(cr, cx, l->north_bottom - 7);
    cairo_line_to(cr, cx - 9, l->north_bottom);
    cairo_close_path(cr);
    cairo_fill(cr);
}

// Four segments, dark and white by turns, with the length at the end.
void draw_scale_bar(cairo_t* cr, const SeparationLayout* l, const PngTexts* t) {
    int x = l->scale_left, y = l->scale_top, n = l->scale_length;
    show(cr, x - 4, y - 12, "Scale", 13, 1, kInk);
    cairo_save(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    for (int i = 0; i < 4; ++i) {
        int x0 = x + i * n / 4, x1 = x + (i + 1) * n / 4;
        cairo_rectangle(cr, x0, y, x1 - x0, l->scale_height);
        double v = i % 2 ? 1.0 : kInk;
        cairo_set_source_rgb(cr, v, v, v);
        cairo_fill(cr);
    }
    cairo_restore(cr);
    cairo_rectangle(cr, x - 0.5, y - 0.5, n + 1, l->scale_height + 1);
    cairo_set_source_rgb(cr, kInk, kInk, kInk);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    show(cr, x, y + l->scale_height + 16, "0", 12, 0, kInk, 0.5);
    show(cr, x + n, y + l->scale_height + 16, length_text(l->scale_m), 12, 0, kInk, 0.5);
    show(cr, x - 4, y + l->scale_height + 44, t->pixel, 11, 0, kGrey);
}

// White under the title and the panel; the map's area stays transparent
// where there is no data.
void paint_paper(cairo_t* cr, const SeparationLayout* l, int map_w) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, 0, 0, l->image_width, kTitleHeight);
    int panel_left = l->map_left + map_w + kPad;
    cairo_rectangle(cr, panel_left, kTitleHeight, l->image_width - panel_left, l->image_height - kTitleHeight);
    cairo_fill(cr);
}

cairo_status_t write_to_file(void* closure, const unsigned char* data, unsigned int length) {
    return std::fwrite(data, 1, length, static_cast<FILE*>(closure)) == length ? CAIRO_STATUS_SUCCESS
                                                                              : CAIRO_STATUS_WRITE_ERROR;
}

int write_png_file(cairo_surface_t* surface, const char* path, RunError* error) {
    OutputTemp temp;
    if (!open_output_temp(path, &temp)) {
        set_run_error(error, VORK_ERROR_OUTPUT, "cannot write '%s': %s", path, std::strerror(errno));
        return 0;
    }
    cairo_status_t status = cairo_surface_write_to_png_stream(surface, write_to_file, temp.file);
    if (status != CAIRO_STATUS_SUCCESS) discard_output_temp(&temp);
    if (status != CAIRO_STATUS_SUCCESS || !commit_output_temp(&temp, path)) {
        set_run_error(error, VORK_ERROR_OUTPUT, "cannot write '%s'%s%s", path,
                      status == CAIRO_STATUS_SUCCESS ? ": " : "",
                      status == CAIRO_STATUS_SUCCESS ? std::strerror(errno) : "");
        return 0;
    }
    return 1;
}

int draw_and_write(const RasterGrid* grid, double limit_m, const PngTexts* texts, const SeparationLayout* l,
                   int map_w, const char* path, RunError* error) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, l->image_width, l->image_height);
    cairo_t* cr = cairo_create(surface);
    int ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    if (ok) {
        paint_paper(cr, l, map_w);
        paint_grid(surface, grid, limit_m, l);
        draw_titles(cr, texts, l);
        draw_legend(cr, l, limit_m);
        draw_north_arrow(cr, l);
        draw_scale_bar(cr, l, texts);
        cairo_surface_flush(surface);
        ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    }
    if (!ok) set_run_error(error, VORK_ERROR_OUTPUT,
                           "cannot draw '%s': %s", path, cairo_status_to_string(cairo_status(cr)));
    if (ok) ok = write_png_file(surface, path, error);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return ok;
}

}  // namespace

int can_write_png() { return 1; }

int write_separation_png(const RasterGrid* grid, double limit_m, const SeparationLabels* labels, const char* path,
                         SeparationLayout* layout, RunError* error) {
    int block = block_size(grid);
    int64_t map_w = static_cast<int64_t>(grid->columns) * block, map_h = static_cast<int64_t>(grid->rows) * block;
    if (map_w > kMaxSide || map_h > kMaxSide) {
        set_run_error(error, VORK_ERROR_OUTPUT, "cannot write '%s': the image would be %lld x %lld pixels", path,
                      static_cast<long long>(map_w), static_cast<long long>(map_h));
        return 0;
    }
    try {
        SeparationLayout local;
        SeparationLayout* l = layout ? layout : &local;
        std::memset(l, 0, sizeof *l);
        l->block = block;
        PngTexts texts;
        make_texts(labels, limit_m, l, grid->pixel_m, &texts);
        plan_layout(static_cast<int>(map_w), static_cast<int>(map_h), block, grid->pixel_m, titles_width(&texts), l);
        return draw_and_write(grid, limit_m, &texts, l, static_cast<int>(map_w), path, error);
    } catch (const std::bad_alloc&) {
        set_run_error(error, VORK_ERROR_MEMORY, "cannot draw '%s': out of memory", path);
        return 0;
    }
}

#else  // built without cairo

int can_write_png() { return 0; }

int write_separation_png(const RasterGrid*, double, const SeparationLabels*, const char* path, SeparationLayout*,
                         RunError* error) {
    set_run_error(error, VORK_ERROR_OUTPUT,
                  "cannot write '%s': this build of vork cannot draw PNG images (cairo)", path);
    return 0;
}

#endif

}  // namespace vork
