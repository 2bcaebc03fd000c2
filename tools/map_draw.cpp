// The grid map and the histogram chart, drawn with cairo. Every input is read
// and checked before a surface is made; every PNG goes to a temporary file in
// the target's directory and is renamed into place only once it is complete.
#include "map_draw.h"

#ifdef VORK_HAVE_MAP

#include <cairo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/fault.h"
#include "output/raster_grid.h"
#include "point_writer.h"
#include "output/raster_write.h"
#include "replace_file.h"

namespace vork_tool {

namespace {

const int kHistogramBins = 400;  // the report prints bins 0 ... 399 mm
const int kPad = 16;
const int kTitleHeight = 64;
const int kPanelWidth = 230;
const int kPanelMinHeight = 470;
const int kAutoLongSide = 1600;   // target of the automatic pixel size
const int kMaxCellSidePixels = 2000;
const int kMaxCellPixels = 64;    // a tiny survey is not blown up beyond this
const int kMaxMapSide = 16000;    // refuses a --pixel that would need gigabytes
const char kFont[] = "sans-serif";

struct Rgb {
    double r, g, b;
};

struct GridCell {
    double x, y, rms;
};

// The grid file's values and the regular grid they are drawn on: cells of
// the cell size anchored at whole multiples of it, as in the run's rasters,
// so that the sub-areas of neighbouring squares meet without seams.
struct GridData {
    std::vector<GridCell> cells;
    double min_x, min_y, max_x, max_y;  // outer edges of the regular grid, in metres
    double rms_of_values;               // RMS of all sub-area values
    vork::RasterGrid raster;
    GridData() : min_x(0), min_y(0), max_x(0), max_y(0), rms_of_values(0), raster() {}
    ~GridData() { vork::free_raster_grid(&raster); }
    GridData(const GridData&) = delete;
    GridData& operator=(const GridData&) = delete;
};

struct HistogramData {
    int64_t counts[kHistogramBins];
    int64_t total;
    int level50, level95;  // -1 when the level was not reached
};

// ---------------------------------------------------------------- colours

// Viridis at nine equally spaced stops; the ramp interpolates linearly.
const unsigned char kViridis[9][3] = {
    {0x44, 0x01, 0x54}, {0x47, 0x2d, 0x7b}, {0x3b, 0x52, 0x8b}, {0x2c, 0x72, 0x8e}, {0x21, 0x91, 0x8c},
    {0x28, 0xae, 0x80}, {0x5e, 0xc9, 0x62}, {0xad, 0xdc, 0x30}, {0xfd, 0xe7, 0x25},
};
const Rgb kBandGreen = {0x1a / 255.0, 0x96 / 255.0, 0x41 / 255.0};
const Rgb kBandYellow = {0xff / 255.0, 0xd9 / 255.0, 0x2f / 255.0};
const Rgb kBandRed = {0xd7 / 255.0, 0x19 / 255.0, 0x1c / 255.0};
const Rgb kInk = {0.13, 0.13, 0.13};
const Rgb kGrey = {0.45, 0.45, 0.45};

Rgb viridis_stop(int i) {
    return {kViridis[i][0] / 255.0, kViridis[i][1] / 255.0, kViridis[i][2] / 255.0};
}

// t in [0, 1]; values outside are clamped.
Rgb ramp_colour(double t) {
    if (!(t > 0.0)) return viridis_stop(0);
    if (t >= 1.0) return viridis_stop(8);
    double s = t * 8.0;
    int i = static_cast<int>(s);
    if (i > 7) i = 7;
    double f = s - i;
    Rgb a = viridis_stop(i), b = viridis_stop(i + 1);
    return {a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f};
}

// "Up to" a limit includes the limit itself.
Rgb band_colour(const MapOptions* o, double rms) {
    if (rms <= o->band1_m) return kBandGreen;
    if (rms <= o->band2_m) return kBandYellow;
    return kBandRed;
}

Rgb cell_colour(const MapOptions* o, double rms) {
    return o->ramp_bands ? band_colour(o, rms) : ramp_colour(rms / o->max_rms_m);
}

void set_colour(cairo_t* cr, Rgb c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

// ---------------------------------------------------------------- numbers

// Smallest value of the 1-2-2.5-5 series (times a power of ten) >= v > 0.
double nice_ceil(double v) {
    double p = std::pow(10.0, std::floor(std::log10(v)));
    const double steps[] = {1.0, 2.0, 2.5, 5.0, 10.0};
    for (double s : steps)
        if (s * p >= v * (1.0 - 1e-12)) return s * p;
    return 10.0 * p;
}

// Largest value of the 1-2-5 series (times a power of ten) <= v > 0.
double nice_floor(double v) {
    double p = std::pow(10.0, std::floor(std::log10(v)));
    const double steps[] = {5.0, 2.0, 1.0};
    for (double s : steps)
        if (s * p <= v * (1.0 + 1e-12)) return s * p;
    return p;
}

// A tick step that gives about `wanted` intervals over [0, span].
double tick_step(double span, int wanted) { return nice_ceil(span / wanted); }

// Shortest decimal text of v with at most two decimals ("8", "7.5", "0.25").
std::string format_number(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    char* end = buf + std::strlen(buf);
    while (end > buf && end[-1] == '0') --end;
    if (end > buf && end[-1] == '.') --end;
    *end = '\0';
    if (!std::strcmp(buf, "-0")) return "0";
    return buf;
}

// A length with four significant digits at most: "0.005 m", "20 m", "1.5 km".
std::string format_length(double metres) {
    char buf[64];
    if (metres >= 1000.0) std::snprintf(buf, sizeof buf, "%.4g km", metres / 1000.0);
    else std::snprintf(buf, sizeof buf, "%.4g m", metres);
    return buf;
}

std::string format_count(int64_t n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(n));
    return buf;
}

// ---------------------------------------------------------------- input

std::string describe_errno() { return std::strerror(errno); }

// One line without its end ("\n" or "\r\n"); 0 at the end of the file.
int read_line(FILE* f, std::string* line) {
    line->clear();
    char buf[512];
    int got = 0;
    while (std::fgets(buf, sizeof buf, f)) {
        got = 1;
        line->append(buf);
        if (!line->empty() && line->back() == '\n') break;
    }
    while (!line->empty() && (line->back() == '\n' || line->back() == '\r')) line->pop_back();
    return got;
}

int is_blank(const std::string& line) {
    for (char c : line)
        if (c != ' ' && c != '\t') return 0;
    return 1;
}

// Reads a finite double at *p that ends at white space or the end of the text.
int take_double(const char** p, double* value) {
    char* end;
    errno = 0;
    double v = std::strtod(*p, &end);
    if (end == *p || errno == ERANGE || !std::isfinite(v)) return 0;
    if (*end != '\0' && *end != ' ' && *end != '\t' && *end != '\r') return 0;
    *value = v;
    *p = end;
    return 1;
}

int parse_grid_line(const std::string& line, GridCell* cell) {
    const char* p = line.c_str();
    if (!take_double(&p, &cell->x) || !take_double(&p, &cell->y) || !take_double(&p, &cell->rms)) return 0;
    while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
    return *p == '\0' && cell->rms >= 0.0;
}

// Puts the grid file's values on the regular grid. Only their rounded RMS
// values are known here, so values that share a cell are combined as the RMS
// of their RMS values (each sub-area weighted alike).
int resample_grid(GridData* g, double cell_size, std::string* error) {
    vork::RasterAccumulator acc;
    vork::raster_accumulator_init(&acc, cell_size);
    for (const GridCell& c : g->cells) vork::raster_add_sums(&acc, c.x, c.y, c.rms * c.rms, 1.0);
    vork::RunError reason = {VORK_OK, ""};
    int ok = vork::build_raster_grid(&acc, &g->raster, &reason);
    vork::free_raster_accumulator(&acc);
    if (!ok) {
        *error = reason.text;
        return 0;
    }
    const vork::RasterGrid* r = &g->raster;
    g->min_x = static_cast<double>(r->min_column) * cell_size;
    g->max_x = static_cast<double>(r->min_column + r->columns) * cell_size;
    g->max_y = static_cast<double>(r->max_row + 1) * cell_size;
    g->min_y = static_cast<double>(r->max_row + 1 - r->rows) * cell_size;
    return 1;
}

// Reads every "x y rms" line; blank lines are passed over, anything else fails.
int read_grid(const char* path, double cell_size, GridData* g, std::string* error) {
    FILE* f = vork::vork_fopen(path, "r");
    if (!f) {
        *error = std::string("cannot open grid file '") + path + "': " + describe_errno();
        return 0;
    }
    g->min_x = g->min_y = g->max_x = g->max_y = 0.0;
    g->rms_of_values = 0.0;
    std::string line;
    long number = 0;
    double sum_sq = 0.0;
    int ok = 1;
    while (ok && read_line(f, &line)) {
        ++number;
        if (is_blank(line)) continue;
        GridCell cell;
        if (!parse_grid_line(line, &cell)) {
            *error = std::string(path) + ":" + std::to_string(number) + ": malformed line (expected \"x y rms\" in metres)";
            ok = 0;
            break;
        }
        g->cells.push_back(cell);
        sum_sq += cell.rms * cell.rms;
    }
    if (ok && std::ferror(f)) {
        *error = std::string("cannot read grid file '") + path + "'";
        ok = 0;
    }
    std::fclose(f);
    if (ok && g->cells.empty()) {
        *error = std::string("grid file '") + path + "' has no sub-areas";
        ok = 0;
    }
    if (ok) g->rms_of_values = std::sqrt(sum_sq / static_cast<double>(g->cells.size()));
    return ok && resample_grid(g, cell_size, error);
}

void histogram_from_numbers(const MapOptions* o, HistogramData* h) {
    std::memset(h->counts, 0, sizeof h->counts);
    h->total = 0;
    for (size_t b = 0; b < o->histogram.size() && b < static_cast<size_t>(kHistogramBins); ++b) {
        h->counts[b] = o->histogram[b];
        h->total += o->histogram[b];
    }
    h->level50 = o->level50;
    h->level95 = o->level95;
}

// ---------------------------------------------------------------- output

cairo_status_t write_to_file(void* closure, const unsigned char* data, unsigned int length) {
    FILE* f = static_cast<FILE*>(closure);
    return std::fwrite(data, 1, length, f) == length ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

// Writes the surface to a temporary file beside `path`, then renames it.
int write_png_atomically(cairo_surface_t* surface, const char* path, std::string* error) {
    std::string name;
    FILE* f = nullptr;
    if (!create_temp_beside(path, &name, &f, error)) return 0;
    cairo_status_t status = cairo_surface_write_to_png_stream(surface, write_to_file, f);
    int closed = std::fclose(f) == 0;
    if (status != CAIRO_STATUS_SUCCESS || !closed || replace_file(name.c_str(), path) != 0) {
        std::string detail = status != CAIRO_STATUS_SUCCESS ? cairo_status_to_string(status) : describe_errno();
        std::remove(name.c_str());
        *error = std::string("cannot write '") + path + "': " + detail;
        return 0;
    }
    return 1;
}

// Makes an ARGB32 surface and its context; 0 with a reason when cairo cannot.
int make_canvas(int width, int height, cairo_surface_t** surface, cairo_t** cr, std::string* error) {
    *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    *cr = cairo_create(*surface);
    if (cairo_status(*cr) != CAIRO_STATUS_SUCCESS) {
        *error = std::string("cannot make a ") + std::to_string(width) + " x " + std::to_string(height) +
                 " image: " + cairo_status_to_string(cairo_status(*cr));
        cairo_destroy(*cr);
        cairo_surface_destroy(*surface);
        return 0;
    }
    return 1;
}

// Checks the drawing, writes the PNG, releases both.
int finish_canvas(cairo_surface_t* surface, cairo_t* cr, const char* png_path, std::string* error) {
    cairo_surface_flush(surface);
    int ok = 1;
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
        *error = std::string("cannot draw '") + png_path + "': " + cairo_status_to_string(cairo_status(cr));
        ok = 0;
    }
    if (ok) ok = write_png_atomically(surface, png_path, error);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return ok;
}

// ---------------------------------------------------------------- text

void set_font(cairo_t* cr, double size, int bold) {
    cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

double text_width(cairo_t* cr, const std::string& text) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, text.c_str(), &e);
    return e.x_advance;
}

// Text with its baseline at y; align 0 puts x at the left end, 0.5 at the
// middle, 1 at the right end. vcentre moves the baseline to centre on y.
void show_text(cairo_t* cr, double x, double y, const std::string& text, double align, int vcentre = 0) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, text.c_str(), &e);
    double dy = vcentre ? -(e.y_bearing + e.height / 2.0) : 0.0;
    cairo_move_to(cr, x - e.x_advance * align, y + dy);
    cairo_show_text(cr, text.c_str());
}

// ---------------------------------------------------------------- map layout

struct MapTexts {
    std::string title, subtitle;
};

// Metres per pixel: the given one, or a round value that keeps the long side
// near kAutoLongSide pixels (a cell at most kMaxCellPixels wide) and no
// coarser than a cell while that fits.
double choose_pixel(const MapOptions* o, const GridData* g) {
    if (o->pixel_m > 0.0) return o->pixel_m;
    double w = g->max_x - g->min_x, h = g->max_y - g->min_y;
    double p = nice_ceil((w > h ? w : h) / kAutoLongSide);
    double finest = nice_ceil(o->cell_size_m / kMaxCellPixels);
    if (p < finest) p = finest;
    if (p > o->cell_size_m && (w > h ? w : h) / o->cell_size_m <= kMaxCellSidePixels) p = o->cell_size_m;
    return p;
}

int map_side_pixels(double extent, double pixel) {
    double n = std::ceil(extent / pixel - 1e-9);
    return n < 1.0 ? 1 : static_cast<int>(n);
}

int plan_frame(const MapOptions* o, const GridData* g, double title_width, MapFrame* f, std::string* error) {
    f->pixel_m = choose_pixel(o, g);
    f->min_x = g->min_x;
    f->max_y = g->max_y;
    double w = (g->max_x - g->min_x) / f->pixel_m, h = (g->max_y - g->min_y) / f->pixel_m;
    if (!(w <= kMaxMapSide && h <= kMaxMapSide)) {
        *error = "the map would be " + format_number(std::ceil(w)) + " x " + format_number(std::ceil(h)) +
                 " pixels; choose a larger --pixel";
        return 0;
    }
    f->map_width = map_side_pixels(g->max_x - g->min_x, f->pixel_m);
    f->map_height = map_side_pixels(g->max_y - g->min_y, f->pixel_m);
    f->map_left = kPad;
    f->map_top = kTitleHeight + kPad;
    f->image_width = kPad + f->map_width + kPad + kPanelWidth;
    int title_needs = static_cast<int>(std::ceil(title_width)) + 2 * kPad;
    if (f->image_width < title_needs) f->image_width = title_needs;
    int below = f->map_height + 2 * kPad;
    f->image_height = kTitleHeight + (below > kPanelMinHeight ? below : kPanelMinHeight);
    return 1;
}

std::string base_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The text cairo can draw: bytes that are not UTF-8 (a path's) shown as '?'.
std::string drawable(const std::string& text) {
    std::vector<char> out(text.size() + 1);
    vork::drawable_text(text.c_str(), out.data(), out.size());
    return out.data();
}

int make_texts(const MapOptions* o, const char* grid_path, const GridData* g, MapTexts* t, std::string* error) {
    t->title = drawable(!o->title.empty() ? o->title : !o->survey.empty() ? o->survey : base_name(grid_path));
    char buf[64];
    if (o->have_numbers) {
        std::snprintf(buf, sizeof buf, "Total RMS(dZ) %.3f m", o->survey_rms_m);
    } else {
        std::snprintf(buf, sizeof buf, "RMS of sub-areas %.3f m", g->rms_of_values);
    }
    size_t n = g->cells.size();
    t->subtitle = std::string(buf) + "   \xC2\xB7   " + format_count(static_cast<int64_t>(n)) +
                  (n == 1 ? " sub-area of " : " sub-areas of ") + format_length(o->cell_size_m);
    if (!o->detail.empty()) t->subtitle += "   \xC2\xB7   " + drawable(o->detail);
    return 1;
}

// Width of the wider title line, measured on a scratch surface.
double measure_titles(const MapTexts* t) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(s);
    set_font(cr, 20, 1);
    double a = text_width(cr, t->title);
    set_font(cr, 13, 0);
    double b = text_width(cr, t->subtitle);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return a > b ? a : b;
}

// ---------------------------------------------------------------- map drawing

// Cells keep exact colours (no antialiasing) and cover at least one pixel.
// Both edges of a cell come from its index on the regular grid, so cells
// that share an edge meet on the same pixel boundary.
void paint_cells(cairo_t* cr, const MapOptions* o, const GridData* g, const MapFrame* f) {
    cairo_save(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    const vork::RasterGrid* r = &g->raster;
    double side = o->cell_size_m / f->pixel_m;
    for (int32_t row = 0; row < r->rows; ++row)
        for (int32_t col = 0; col < r->columns; ++col) {
            if (!(r->obs[static_cast<size_t>(row) * r->columns + col] > 0)) continue;
            double x0 = std::round(f->map_left + col * side), x1 = std::round(f->map_left + (col + 1) * side);
            double y0 = std::round(f->map_top + row * side), y1 = std::round(f->map_top + (row + 1) * side);
            if (x1 <= x0) x1 = x0 + 1;
            if (y1 <= y0) y1 = y0 + 1;
            cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
            set_colour(cr, cell_colour(o, vork::raster_pixel_rms(r, row, col)));
            cairo_fill(cr);
        }
    cairo_restore(cr);
}

void draw_title(cairo_t* cr, const MapTexts* t, int image_width) {
    cairo_rectangle(cr, 0, 0, image_width, kTitleHeight);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill(cr);
    set_colour(cr, kInk);
    set_font(cr, 20, 1);
    show_text(cr, kPad, 28, t->title, 0.0);
    set_colour(cr, kGrey);
    set_font(cr, 13, 0);
    show_text(cr, kPad, 50, t->subtitle, 0.0);
    cairo_rectangle(cr, 0, kTitleHeight - 1, image_width, 1);
    cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
    cairo_fill(cr);
}

void stroke_box(cairo_t* cr, double x, double y, double w, double h) {
    cairo_rectangle(cr, x + 0.5, y + 0.5, w - 1, h - 1);
    set_colour(cr, kInk);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
}

// Left transparent inside its frame, as the map's cells without data are,
// so that it looks like them in whatever way a viewer shows transparency.
void draw_no_data_swatch(cairo_t* cr, double x, double y, double side) {
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_rectangle(cr, x, y, side, side);
    cairo_fill(cr);
    cairo_restore(cr);
    stroke_box(cr, x, y, side, side);
    set_colour(cr, kInk);
    set_font(cr, 12, 0);
    show_text(cr, x + side + 10, y + side / 2, "no data", 0.0, 1);
}

// Vertical colour bar, 0 at the bottom and max_rms at the top; a cap on top
// says that larger values take the top colour. Returns the bottom edge.
double draw_ramp_legend(cairo_t* cr, const MapOptions* o, double x, double y) {
    const double bar_w = 22, bar_h = 240, cap = 14;
    double top = y + cap, bottom = top + bar_h;
    cairo_pattern_t* ramp = cairo_pattern_create_linear(0, bottom, 0, top);
    for (int i = 0; i < 9; ++i) {
        Rgb c = viridis_stop(i);
        cairo_pattern_add_color_stop_rgb(ramp, i / 8.0, c.r, c.g, c.b);
    }
    cairo_rectangle(cr, x, top, bar_w, bar_h);
    cairo_set_source(cr, ramp);
    cairo_fill(cr);
    cairo_pattern_destroy(ramp);
    cairo_move_to(cr, x, top);
    cairo_line_to(cr, x + bar_w / 2, y);
    cairo_line_to(cr, x + bar_w, top);
    cairo_close_path(cr);
    set_colour(cr, viridis_stop(8));
    cairo_fill_preserve(cr);
    set_colour(cr, kInk);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    stroke_box(cr, x, top, bar_w, bar_h + 1);
    double max_cm = o->max_rms_m * 100.0, step = tick_step(max_cm, 5);
    set_font(cr, 12, 0);
    for (int k = 0; k * step <= max_cm * (1.0 + 1e-9); ++k) {
        double ty = std::round(bottom - k * step / max_cm * bar_h) + 0.5;
        cairo_move_to(cr, x + bar_w, ty);
        cairo_line_to(cr, x + bar_w + 5, ty);
        cairo_stroke(cr);
        show_text(cr, x + bar_w + 9, ty, format_number(k * step), 0.0, 1);
    }
    return bottom;
}

// Three swatches with their limits. Returns the bottom edge.
double draw_band_legend(cairo_t* cr, const MapOptions* o, double x, double y) {
    const double side = 22, gap = 10;
    std::string a = format_number(o->band1_m * 100.0), b = format_number(o->band2_m * 100.0);
    const Rgb colours[3] = {kBandGreen, kBandYellow, kBandRed};
    const std::string labels[3] = {"\xE2\x89\xA4 " + a, a + " \xE2\x80\x93 " + b, "> " + b};
    set_font(cr, 12, 0);
    for (int i = 0; i < 3; ++i) {
        double sy = y + i * (side + gap);
        cairo_rectangle(cr, x, sy, side, side);
        set_colour(cr, colours[i]);
        cairo_fill(cr);
        stroke_box(cr, x, sy, side, side);
        set_colour(cr, kInk);
        show_text(cr, x + side + 10, sy + side / 2, labels[i], 0.0, 1);
    }
    return y + 3 * side + 2 * gap;
}

// A round length of at most `room` pixels, in four alternating segments.
double draw_scale_bar(cairo_t* cr, double pixel_m, double x, double y, double room) {
    double length_m = nice_floor(room * pixel_m);
    double length_px = std::round(length_m / pixel_m);
    const double h = 8;
    for (int i = 0; i < 4; ++i) {
        double x0 = std::round(x + i * length_px / 4), x1 = std::round(x + (i + 1) * length_px / 4);
        cairo_rectangle(cr, x0, y, x1 - x0, h);
        if (i % 2) cairo_set_source_rgb(cr, 1, 1, 1);
        else set_colour(cr, kInk);
        cairo_fill(cr);
    }
    stroke_box(cr, x, y, length_px, h);
    set_font(cr, 12, 0);
    set_colour(cr, kInk);
    show_text(cr, x, y + h + 16, "0", 0.5);
    show_text(cr, x + length_px, y + h + 16, format_length(length_m), 0.5);
    return y + h + 20;
}

void draw_north_arrow(cairo_t* cr, double cx, double y) {
    set_colour(cr, kInk);
    set_font(cr, 14, 1);
    show_text(cr, cx, y + 14, "N", 0.5);
    cairo_move_to(cr, cx, y + 20);
    cairo_line_to(cr, cx + 9, y + 46);
    cairo_line_to(cr, cx, y + 39);
    cairo_line_to(cr, cx - 9, y + 46);
    cairo_close_path(cr);
    cairo_fill(cr);
}

void draw_panel(cairo_t* cr, const MapOptions* o, MapFrame* f) {
    double px = f->image_width - kPanelWidth;
    cairo_rectangle(cr, px, kTitleHeight, kPanelWidth, f->image_height - kTitleHeight);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill(cr);
    cairo_rectangle(cr, px, kTitleHeight, 1, f->image_height - kTitleHeight);
    cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
    cairo_fill(cr);
    double x = px + 20, y = kTitleHeight + 24;
    set_colour(cr, kInk);
    set_font(cr, 13, 1);
    show_text(cr, x, y, "Sub-area RMS(dZ) [cm]", 0.0);
    draw_north_arrow(cr, px + kPanelWidth - 40, y + 30);
    y += 14;
    y = o->ramp_bands ? draw_band_legend(cr, o, x, y) : draw_ramp_legend(cr, o, x, y);
    draw_no_data_swatch(cr, x, y + 14, 22);
    f->no_data_left = static_cast<int>(x);
    f->no_data_top = static_cast<int>(y + 14);
    f->no_data_side = 22;
    y += 14 + 22 + 34;
    set_colour(cr, kInk);
    set_font(cr, 13, 1);
    show_text(cr, x, y, "Scale", 0.0);
    // The bar never outgrows the map it measures.
    double room = kPanelWidth - 60;
    if (room > f->map_width) room = f->map_width < 40 ? 40 : f->map_width;
    y = draw_scale_bar(cr, f->pixel_m, x + 4, y + 12, room);
    set_colour(cr, kGrey);
    set_font(cr, 11, 0);
    show_text(cr, x, y + 24, "1 pixel = " + format_length(f->pixel_m), 0.0);
}

int check_map_options(const MapOptions* o, std::string* error) {
    if (!(o->cell_size_m > 0.0 && std::isfinite(o->cell_size_m))) *error = "the cell size must be positive";
    else if (!(o->max_rms_m > 0.0 && std::isfinite(o->max_rms_m))) *error = "the ramp maximum must be positive";
    else if (!(o->band1_m > 0.0 && o->band2_m > o->band1_m && std::isfinite(o->band2_m)))
        *error = "the band limits must be positive and increasing";
    else if (!(o->pixel_m >= 0.0 && std::isfinite(o->pixel_m))) *error = "the pixel size must be positive";
    else if (!o->histogram_path.empty() && !o->have_numbers) *error = "the histogram needs the run's numbers";
    else return 1;
    return 0;
}

int draw_map(const MapOptions* o, const char* grid_path, const char* png_path, MapFrame* frame,
             std::string* error) {
    if (!check_map_options(o, error)) return 0;
    GridData g;
    if (!read_grid(grid_path, o->cell_size_m, &g, error)) return 0;
    MapTexts texts;
    if (!make_texts(o, grid_path, &g, &texts, error)) return 0;
    if (!plan_frame(o, &g, measure_titles(&texts), frame, error)) return 0;
    cairo_surface_t* surface;
    cairo_t* cr;
    if (!make_canvas(frame->image_width, frame->image_height, &surface, &cr, error)) return 0;
    paint_cells(cr, o, &g, frame);
    draw_title(cr, &texts, frame->image_width);
    draw_panel(cr, o, frame);
    return finish_canvas(surface, cr, png_path, error);
}

// ---------------------------------------------------------------- histogram

const int kChartWidth = 960, kChartHeight = 540;
const double kPlotLeft = 90, kPlotRight = 40, kPlotTop = 78, kPlotBottom = 70;

struct Plot {
    double x0, y0, w, h;  // plot area in pixels; y0 is the top edge
    double x_max, y_max;  // data ranges: mm and counts
};

double plot_x(const Plot* p, double mm) { return p->x0 + mm / p->x_max * p->w; }
double plot_y(const Plot* p, double count) { return p->y0 + p->h - count / p->y_max * p->h; }

// The x range: the smallest of 10, 20, 50, 100, 200, 400 mm that holds every
// non-empty bin, so that a good survey's bars are not squeezed to the left.
double histogram_x_range(const HistogramData* h) {
    int last = 0;
    for (int b = 0; b < kHistogramBins; ++b)
        if (h->counts[b] > 0) last = b + 1;
    const double ranges[] = {10, 20, 50, 100, 200};
    for (double r : ranges)
        if (last <= r) return r;
    return kHistogramBins;
}

void draw_axes(cairo_t* cr, const Plot* p) {
    double ystep = tick_step(p->y_max, 5), xstep = tick_step(p->x_max, 10);
    set_font(cr, 12, 0);
    cairo_set_line_width(cr, 1);
    for (int k = 0; k * ystep <= p->y_max * (1.0 + 1e-9); ++k) {
        double y = std::round(plot_y(p, k * ystep)) + 0.5;
        cairo_set_source_rgb(cr, 0.88, 0.88, 0.88);
        cairo_move_to(cr, p->x0, y);
        cairo_line_to(cr, p->x0 + p->w, y);
        cairo_stroke(cr);
        set_colour(cr, kInk);
        show_text(cr, p->x0 - 8, y, format_number(k * ystep), 1.0, 1);
    }
    for (int k = 0; k * xstep <= p->x_max * (1.0 + 1e-9); ++k) {
        double x = std::round(plot_x(p, k * xstep)) + 0.5;
        set_colour(cr, kInk);
        cairo_move_to(cr, x, p->y0 + p->h);
        cairo_line_to(cr, x, p->y0 + p->h + 5);
        cairo_stroke(cr);
        show_text(cr, x, p->y0 + p->h + 20, format_number(k * xstep), 0.5);
    }
    cairo_move_to(cr, p->x0 + 0.5, p->y0);
    cairo_line_to(cr, p->x0 + 0.5, p->y0 + p->h + 0.5);
    cairo_line_to(cr, p->x0 + p->w, p->y0 + p->h + 0.5);
    cairo_stroke(cr);
}

void draw_axis_titles(cairo_t* cr, const Plot* p) {
    set_colour(cr, kInk);
    set_font(cr, 13, 0);
    show_text(cr, p->x0 + p->w / 2, p->y0 + p->h + 48, "Sub-area RMS(dZ) [mm]", 0.5);
    cairo_save(cr);
    cairo_translate(cr, 28, p->y0 + p->h / 2);
    cairo_rotate(cr, -M_PI / 2);
    show_text(cr, 0, 0, "Number of sub-areas", 0.5);
    cairo_restore(cr);
}

void draw_bars(cairo_t* cr, const Plot* p, const HistogramData* h) {
    Rgb c = viridis_stop(3);
    set_colour(cr, c);
    for (int b = 0; b < p->x_max && b < kHistogramBins; ++b) {
        if (h->counts[b] == 0) continue;
        double x0 = plot_x(p, b), x1 = plot_x(p, b + 1);
        double gap = x1 - x0 > 4 ? 1 : 0;
        double y = plot_y(p, static_cast<double>(h->counts[b]));
        cairo_rectangle(cr, x0 + gap / 2, y, x1 - x0 - gap, p->y0 + p->h - y);
    }
    cairo_fill(cr);
}

int level_shown(const Plot* p, int bin) { return bin >= 0 && bin <= p->x_max; }

// A dashed line at the bin where a share of the sub-areas is reached.
void draw_level_line(cairo_t* cr, const Plot* p, int bin) {
    if (!level_shown(p, bin)) return;
    double x = std::round(plot_x(p, bin)) + 0.5;
    const double dash[] = {5, 4};
    cairo_save(cr);
    cairo_set_dash(cr, dash, 2, 0);
    set_colour(cr, kBandRed);
    cairo_set_line_width(cr, 1.5);
    cairo_move_to(cr, x, p->y0);
    cairo_line_to(cr, x, p->y0 + p->h);
    cairo_stroke(cr);
    cairo_restore(cr);
}

// The level's label on a white box, so that it stays readable over lines.
void draw_level_label(cairo_t* cr, const Plot* p, int bin, const char* name, int row) {
    if (!level_shown(p, bin)) return;
    double x = std::round(plot_x(p, bin)) + 0.5;
    set_font(cr, 12, 0);
    std::string text = std::string(name) + " below " + std::to_string(bin) + " mm";
    double align = x > p->x0 + p->w - 160 ? 1.0 : 0.0;
    double tx = x + (align > 0 ? -6 : 6), ty = p->y0 + 16 + row * 18, w = text_width(cr, text);
    cairo_rectangle(cr, tx - w * align - 3, ty - 12, w + 6, 16);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill(cr);
    set_colour(cr, kBandRed);
    show_text(cr, tx, ty, text, align);
}

void draw_chart(cairo_t* cr, const HistogramData* h) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    int64_t top = 0;
    for (int b = 0; b < kHistogramBins; ++b)
        if (h->counts[b] > top) top = h->counts[b];
    Plot p = {kPlotLeft, kPlotTop, kChartWidth - kPlotLeft - kPlotRight, kChartHeight - kPlotTop - kPlotBottom,
              histogram_x_range(h), 0};
    double ystep = tick_step(top > 0 ? static_cast<double>(top) : 1.0, 5);
    p.y_max = top > 0 ? ystep * std::ceil(static_cast<double>(top) / ystep - 1e-9) : 1.0;
    draw_axes(cr, &p);
    draw_bars(cr, &p, h);
    draw_level_line(cr, &p, h->level50);
    draw_level_line(cr, &p, h->level95);
    draw_level_label(cr, &p, h->level50, "50 %", 0);
    draw_level_label(cr, &p, h->level95, "95 %", 1);
    draw_axis_titles(cr, &p);
    set_colour(cr, kInk);
    set_font(cr, 20, 1);
    show_text(cr, kPlotLeft, 32, "RMS histogram of sub-areas", 0.0);
    set_colour(cr, kGrey);
    set_font(cr, 13, 0);
    show_text(cr, kPlotLeft, 54, format_count(h->total) + " sub-areas below 400 mm, in bins of 1 mm", 0.0);
}

int draw_histogram_png(const HistogramData* h, const char* png_path, std::string* error) {
    cairo_surface_t* surface;
    cairo_t* cr;
    if (!make_canvas(kChartWidth, kChartHeight, &surface, &cr, error)) return 0;
    draw_chart(cr, h);
    return finish_canvas(surface, cr, png_path, error);
}

}  // namespace

void map_default_options(MapOptions* o) {
    o->cell_size_m = 0.0;
    o->max_rms_m = 0.10;
    o->ramp_bands = 0;
    o->band1_m = 0.08;
    o->band2_m = 0.16;
    o->pixel_m = 0.0;
    o->title.clear();
    o->survey.clear();
    o->detail.clear();
    o->histogram_path.clear();
    o->have_numbers = 0;
    o->survey_rms_m = 0.0;
    o->histogram.clear();
    o->level50 = o->level95 = -1;
}

std::string map_detail(const std::vector<int32_t>& classes, double dz_limit_m, const std::string& requirement) {
    std::string text = classes.empty() ? "no class" : classes.size() == 1 ? "class " : "classes ";
    for (size_t k = 0; k < classes.size(); ++k) text += (k ? ", " : "") + std::to_string(classes[k]);
    char limit[64];
    std::snprintf(limit, sizeof limit, "%g", dz_limit_m);
    text += std::string("   \xC2\xB7   dz limit ") + limit + " m";
    if (!requirement.empty()) text += "   \xC2\xB7   against " + requirement;
    return text;
}

int draw_grid_map_frame(const MapOptions* o, const char* grid_path, const char* png_path, MapFrame* frame,
                        std::string* error) {
    try {
        // The run's numbers were read before (a broken summary file leaves
        // neither PNG); the histogram is drawn after the map.
        HistogramData h;
        int with_histogram = !o->histogram_path.empty() && o->have_numbers;
        if (with_histogram) histogram_from_numbers(o, &h);
        MapFrame local;
        if (!draw_map(o, grid_path, png_path, frame ? frame : &local, error)) return 0;
        return with_histogram ? draw_histogram_png(&h, o->histogram_path.c_str(), error) : 1;
    } catch (const std::bad_alloc&) {
        *error = "out of memory";
        return 0;
    }
}

int draw_grid_map(const MapOptions* o, const char* grid_path, const char* png_path, std::string* error) {
    return draw_grid_map_frame(o, grid_path, png_path, nullptr, error);
}

namespace {

// The survey's name and what was compared, where the summary says; a summary
// without them (an older one) leaves them unknown.
void read_summary_labels(const nlohmann::json& doc, MapOptions* o) {
    const nlohmann::json* settings = doc.contains("settings") ? &doc["settings"] : nullptr;
    if (!settings || !settings->is_object()) return;
    std::vector<std::string> files;
    if (doc.contains("point_files") && doc["point_files"].is_array())
        for (const nlohmann::json& f : doc["point_files"])
            if (f.is_object() && f.contains("path") && f["path"].is_string()) files.push_back(f["path"].get<std::string>());
    std::vector<const char*> names;
    for (const std::string& f : files) names.push_back(f.c_str());
    const nlohmann::json* job_list = settings->contains("job_list") ? &(*settings)["job_list"] : nullptr;
    std::string list = job_list && job_list->is_string() ? job_list->get<std::string>() : "";
    char title[512];
    vork::survey_title(list.empty() ? nullptr : list.c_str(), names.data(), static_cast<int32_t>(names.size()), title,
                       sizeof title);
    o->survey = title;
    std::vector<int32_t> classes;
    if (settings->contains("classes") && (*settings)["classes"].is_array())
        for (const nlohmann::json& c : (*settings)["classes"])
            if (c.is_number_integer()) classes.push_back(c.get<int32_t>());
    std::string requirement;
    if (doc.contains("requirement") && doc["requirement"].is_object() && doc["requirement"].contains("class") &&
        doc["requirement"]["class"].is_string())
        requirement = doc["requirement"]["class"].get<std::string>();
    if (settings->contains("dz_limit_m") && (*settings)["dz_limit_m"].is_number())
        o->detail = map_detail(classes, (*settings)["dz_limit_m"].get<double>(), requirement);
}

}  // namespace

int read_summary_numbers(const char* summary_path, MapOptions* o, std::string* error) {
    std::string where = std::string("summary file '") + summary_path + "'";
    FILE* f = vork::vork_fopen(summary_path, "rb");
    if (!f) {
        *error = "cannot open " + where + ": " + describe_errno();
        return 0;
    }
    try {
        nlohmann::json doc = nlohmann::json::parse(f);
        std::fclose(f);
        f = nullptr;
        const nlohmann::json& histogram = doc.at("histogram");
        o->survey_rms_m = doc.at("global").at("rms_m").get<double>();
        o->histogram = histogram.at("counts").get<std::vector<int64_t>>();
        o->level50 = o->level95 = -1;
        for (const nlohmann::json& level : histogram.at("levels")) {
            int percent = level.at("percent").get<int>();
            if (percent == 50) o->level50 = level.at("below_mm").get<int>();
            if (percent == 95) o->level95 = level.at("below_mm").get<int>();
        }
        o->have_numbers = 1;
        read_summary_labels(doc, o);
        return 1;
    } catch (const std::bad_alloc&) {
        *error = "out of memory reading " + where;
    } catch (const std::exception& e) {
        *error = where + " is not a vork summary: " + e.what();
    }
    if (f) std::fclose(f);
    return 0;
}

int draw_histogram(const MapOptions* o, const char* png_path, std::string* error) {
    if (!o->have_numbers) {
        *error = "the histogram needs the run's numbers";
        return 0;
    }
    try {
        HistogramData h;
        histogram_from_numbers(o, &h);
        return draw_histogram_png(&h, png_path, error);
    } catch (const std::bad_alloc&) {
        *error = "out of memory";
        return 0;
    }
}

}  // namespace vork_tool

#endif  // VORK_HAVE_MAP
