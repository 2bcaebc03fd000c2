// Drawing of the grid file as a PNG map, and of the run's RMS histogram as a
// bar chart, with cairo. A PNG is written under a temporary name and renamed
// into place only when it is complete, so a failure never leaves a partial one.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vork_tool {

struct MapOptions {
    double cell_size_m;          // side of a sub-area in metres
    double max_rms_m;            // continuous ramp: RMS of the top colour
    int ramp_bands;              // 1: three bands (green, yellow, red); 0: continuous ramp
    double band1_m, band2_m;     // upper limits of the green and the yellow band
    double pixel_m;              // metres per pixel; 0 chooses one
    std::string title;           // empty: the survey's, else the grid file's name
    std::string survey;          // the survey's name (the run's job list or files), when known
    std::string detail;          // the classes and limits compared, after the numbers; empty: none
    std::string histogram_path;  // optional (needs the run's numbers): also draw the histogram
    // The run's own numbers, when known (from the run itself or its summary
    // file): the title's survey RMS and the histogram come from here.
    int have_numbers;
    double survey_rms_m;
    std::vector<int64_t> histogram;   // sub-areas per millimetre bin, from bin 0
    int level50, level95;             // -1 when not reached
};

// Takes the run's numbers out of a summary file written by "vork run
// --summary" into o (have_numbers set), with the survey's name and the
// classes and limits of the run. Returns 1, or 0 with the reason.
int read_summary_numbers(const char* summary_path, MapOptions* o, std::string* error);

// Where the map went in the image: tests and callers use it to find a cell.
// World (x, y) falls on pixel column map_left + (x - min_x) / pixel_m and row
// map_top + (max_y - y) / pixel_m.
struct MapFrame {
    double min_x, max_y, pixel_m;
    int map_left, map_top, map_width, map_height;
    int image_width, image_height;
    int no_data_left, no_data_top, no_data_side;   // the legend's no-data swatch
};

void map_default_options(MapOptions* o);

// "classes 2, 6 · dz limit 0.5 m · against QL2" (`requirement` empty: no
// requirement), the map's line of what was compared.
std::string map_detail(const std::vector<int32_t>& classes, double dz_limit_m, const std::string& requirement);

// Draws the grid file at grid_path into png_path (ARGB32; transparent where
// there is no data), then the histogram when o->histogram_path is set.
// Returns 1 on success; 0 with the reason in *error, and no PNG written.
int draw_grid_map(const MapOptions* o, const char* grid_path, const char* png_path, std::string* error);

// As draw_grid_map; also reports the layout in *frame when frame is not null.
int draw_grid_map_frame(const MapOptions* o, const char* grid_path, const char* png_path,
                        MapFrame* frame, std::string* error);

// Draws the run's RMS histogram (bins 0 ... 399 mm, from o's numbers) as a
// bar chart. Returns 1 on success; 0 with the reason in *error, and no PNG
// written.
int draw_histogram(const MapOptions* o, const char* png_path, std::string* error);

}  // namespace vork_tool
