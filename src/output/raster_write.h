// The raster outputs of a run, written from its regular grid: the GeoTIFF of
// sub-area RMS values and observation counts, and the swath-separation image
// (an RGBA GeoTIFF or a PNG with its legend). Each file is written under a
// temporary name beside its target and renamed into place only once it is
// complete, so a failure never leaves a file that looks finished.
#pragma once
#include <cstddef>
#include <cstdint>

#include "output/raster_grid.h"

namespace vork {

// What the rasters say about their coordinate system: an EPSG code, or the
// OGC WKT text of a LAS file, or neither (the file then says it has none).
struct RasterCrs {
    int32_t epsg;          // > 0 when known
    const char* wkt;       // null or empty when not known
    const char* note;      // why there is none, written into the file's metadata
};

constexpr float kRasterNoData = -9999.0f;

// 1 when this build can write GeoTIFF files (built with GDAL), 1 when it can
// write PNG images (built with cairo).
int can_write_geotiff();
int can_write_png();

// Float32 GeoTIFF: band 1 the RMS of each pixel in metres, band 2 its number
// of observations, nodata (kRasterNoData) where nothing was measured.
// Returns 1, or 0 with the reason in `error` and no file at `path`.
int write_rms_geotiff(const RasterGrid* grid, const RasterCrs* crs, const char* path, RunError* error);

// Float32 GeoTIFF of a grid whose pixels hold a sum and a count: band 1 the
// mean (sum / count), described as `mean_name` in `unit`, band 2 the count
// as `count_name`; nodata where the count is 0. For the density and
// precision rasters. Returns 1, or 0 with the reason in `error` and no file
// at `path`.
int write_mean_geotiff(const RasterGrid* grid, const RasterCrs* crs, const char* path, const char* mean_name,
                       const char* unit, const char* count_name, RunError* error);

// The separation colour of an RMS: 0 green up to the limit (inclusive),
// 1 yellow up to twice it, 2 red above.
int separation_class(double rms, double limit_m);

// What the PNG separation image says about itself, so that it stands alone.
struct SeparationLabels {
    const char* title;          // the survey (null: none); bytes that are not UTF-8 show as '?'
    int32_t class_count;
    const int32_t* classes;     // the classes compared
    const char* limit_name;     // "QL2", or how the limit was given; null: the default limit
};

// Where the PNG's parts went, for callers and tests: grid pixel (r, c)
// covers image pixels map_left + c * block ... + block - 1 and map_top +
// r * block ... + block - 1.
struct SeparationLayout {
    int image_width, image_height;
    int map_left, map_top, block;
    int title_left, title_top, title_width, title_height;   // the title's line
    int swatch_left, swatch_top[4], swatch_side;            // green, yellow, red, no data
    int north_x, north_top, north_bottom;                    // the arrow's axis
    int scale_left, scale_top, scale_length, scale_height;   // the scale bar's box
    double scale_m;                                          // the length it stands for
};

// RGBA image of the grid, coloured by separation_class, transparent where
// nothing was measured: a GeoTIFF when `path` ends in ".tif" or ".tiff"
// (data pixels only, georeferenced), else a PNG with a title, the legend, a
// north arrow, a scale bar and the pixel size beside the image (`labels`
// may be null). Returns 1, or 0 with the reason in `error` and no file at
// `path`.
int write_separation_image(const RasterGrid* grid, double limit_m, const SeparationLabels* labels,
                           const RasterCrs* crs, const char* path, RunError* error);

// The two forms of write_separation_image; the PNG's layout goes to
// *layout when it is not null.
int write_separation_geotiff(const RasterGrid* grid, double limit_m, const RasterCrs* crs, const char* path,
                             RunError* error);
int write_separation_png(const RasterGrid* grid, double limit_m, const SeparationLabels* labels, const char* path,
                         SeparationLayout* layout, RunError* error);

// `text` as valid UTF-8 for drawing: each byte that does not belong to a
// well-formed sequence, and each control character, becomes '?'. Cut to
// fit `size` (at least 1) on a character boundary.
void drawable_text(const char* text, char* out, size_t size);

// The survey's name for the images' titles: the job list as given, or the
// first point file and how many more were given.
void survey_title(const char* joblist, const char* const* files, int32_t file_count, char* out, size_t size);

// Whether the coordinate library (GDAL's) knows an EPSG code; a build
// without GDAL cannot say.
enum class CrsCodeCheck {
    known,
    unknown,
    not_checked,
};
CrsCodeCheck check_epsg_code(int32_t epsg);

// 1 when `path` ends in ".tif" or ".tiff" (any case).
int is_tiff_path(const char* path);
// 1 when `path` ends in ".png" (any case).
int is_png_path(const char* path);

}  // namespace vork
