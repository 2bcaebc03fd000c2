// GeoTIFF output through GDAL. GDAL and the hundred libraries it needs are
// loaded only when a raster is written (a tenth of a second and some 30 MB
// at start-up otherwise, for every run and every host of the library); the
// functions are looked up by name into a table of their own types. The
// coordinate system is taken only from an EPSG code or from WKT text, never
// from GDAL's general user input, which would also open files and fetch
// addresses named by it.
#include "output/raster_write.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#ifdef VORK_HAVE_GDAL
#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal.h>
#include <dlfcn.h>
#include <ogr_srs_api.h>

#include <vector>

#include "base/output_place.h"
#endif

namespace vork {

int separation_class(double rms, double limit_m) {
    if (rms <= limit_m) return 0;
    if (rms <= 2.0 * limit_m) return 1;
    return 2;
}

#ifdef VORK_HAVE_GDAL

namespace {

#define VORK_GDAL_FUNCTIONS(X)                                                                        \
    X(GDALAllRegister) X(GDALGetDriverByName) X(GDALCreate) X(GDALClose) X(GDALSetGeoTransform)       \
    X(GDALSetProjection) X(GDALSetMetadataItem) X(GDALGetRasterBand) X(GDALRasterIO)                  \
    X(GDALDatasetRasterIO) X(GDALSetDescription) X(GDALSetRasterUnitType) X(GDALSetRasterNoDataValue) \
    X(GDALComputeRasterStatistics) X(GDALSetRasterStatistics) X(CPLPushErrorHandler)                  \
    X(CPLPopErrorHandler) X(CPLQuietErrorHandler) X(CPLErrorReset) X(CPLGetLastErrorMsg)              \
    X(CPLGetLastErrorType) X(CPLSetThreadLocalConfigOption) X(VSIFree) X(CSLSetNameValue)             \
    X(CSLDestroy) X(OSRNewSpatialReference) X(OSRDestroySpatialReference) X(OSRImportFromEPSG)        \
    X(OSRImportFromWkt) X(OSRExportToWkt)

// The GDAL functions this writer calls, each with its own type.
struct Gdal {
#define VORK_GDAL_MEMBER(name) decltype(&::name) name;
    VORK_GDAL_FUNCTIONS(VORK_GDAL_MEMBER)
#undef VORK_GDAL_MEMBER
};

// Loads GDAL (once per process: the loader keeps it, since GDAL cannot be
// unloaded safely) and fills the table. 0 when the library or one of the
// functions cannot be found.
int load_gdal(Gdal* g) {
    void* library = dlopen(VORK_GDAL_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!library) return 0;
#define VORK_GDAL_LOOKUP(name)                                                      \
    g->name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name));            \
    if (!g->name) return 0;
    VORK_GDAL_FUNCTIONS(VORK_GDAL_LOOKUP)
#undef VORK_GDAL_LOOKUP
    return 1;
}

// Catches GDAL's messages for one write, so that none reaches standard
// error and the last one becomes the reason.
struct GdalScope {
    const Gdal* g;
    explicit GdalScope(const Gdal* gdal) : g(gdal) {
        g->GDALAllRegister();
        g->CPLPushErrorHandler(g->CPLQuietErrorHandler);
        g->CPLErrorReset();
        // Statistics and metadata go into the TIFF itself, not a side file
        // that would keep the temporary name.
        g->CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", "NO");
    }
    ~GdalScope() {
        g->CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", nullptr);
        g->CPLPopErrorHandler();
    }
};

int fail(const Gdal* g, RunError* error, const char* what, const char* path) {
    const char* detail = g ? g->CPLGetLastErrorMsg() : nullptr;
    set_run_error(error, VORK_ERROR_OUTPUT, "%s '%s'%s%s", what, path, detail && *detail ? ": " : "",
                  detail ? detail : "");
    return 0;
}

void set_crs(const Gdal* g, GDALDatasetH ds, const RasterCrs* crs) {
    OGRSpatialReferenceH srs = g->OSRNewSpatialReference(nullptr);
    int known = 0;
    if (crs->epsg > 0) {
        known = g->OSRImportFromEPSG(srs, crs->epsg) == OGRERR_NONE;
    } else if (crs->wkt && *crs->wkt) {
        char* text = const_cast<char*>(crs->wkt);
        known = g->OSRImportFromWkt(srs, &text) == OGRERR_NONE;
    }
    char* wkt = nullptr;
    if (known && g->OSRExportToWkt(srs, &wkt) == OGRERR_NONE && wkt) {
        g->GDALSetProjection(ds, wkt);
    } else {
        const char* note = crs->note && *crs->note ? crs->note : "no coordinate system known";
        g->GDALSetMetadataItem(ds, "VORK_CRS", note, nullptr);
    }
    g->VSIFree(wkt);
    g->OSRDestroySpatialReference(srs);
    g->CPLErrorReset();
}

void set_geotransform(const Gdal* g, GDALDatasetH ds, const RasterGrid* grid) {
    double transform[6];
    raster_geotransform(grid, transform);
    g->GDALSetGeoTransform(ds, transform);
}

GDALDatasetH create_dataset(const Gdal* g, const char* temp, const RasterGrid* grid, int bands,
                            GDALDataType type, char** options) {
    GDALDriverH driver = g->GDALGetDriverByName("GTiff");
    if (!driver) return nullptr;
    return g->GDALCreate(driver, temp, grid->columns, grid->rows, bands, type, options);
}

// A GeoTIFF of `bands` bands of `type` in a fresh temporary file beside
// `path` (named in `temp`), with the grid's geotransform and coordinate
// system. `options` are creation option names and values in turn, ending
// with a null. Null with the reason when it cannot be made, leaving no file.
GDALDatasetH create_beside(const Gdal* g, const char* path, const RasterGrid* grid, const RasterCrs* crs,
                           int bands, GDALDataType type, const char* const* options, OutputTemp* temp,
                           RunError* error) {
    // GDAL writes the file by its name; it exists, empty, from here on.
    if (!open_output_temp(path, temp) || !close_output_temp(temp)) {
        discard_output_temp(temp);
        fail(g, error, "cannot create a file beside", path);
        return nullptr;
    }
    char** list = nullptr;
    for (const char* const* option = options; *option; option += 2)
        list = g->CSLSetNameValue(list, option[0], option[1]);
    GDALDatasetH ds = create_dataset(g, temp->path, grid, bands, type, list);
    g->CSLDestroy(list);
    if (!ds) {
        discard_output_temp(temp);
        fail(g, error, "cannot create", path);
        return nullptr;
    }
    set_geotransform(g, ds, grid);
    set_crs(g, ds, crs);
    return ds;
}

// Closes the dataset, then moves the temporary file into place.
int finish(const Gdal* g, GDALDatasetH ds, int written, OutputTemp* temp, const char* path, RunError* error) {
    g->GDALClose(ds);
    int complete = written && g->CPLGetLastErrorType() < CE_Failure;
    if (complete && commit_output_temp(temp, path)) return 1;
    if (complete) set_run_error(error, VORK_ERROR_OUTPUT, "cannot write '%s': %s", path, std::strerror(errno));
    else fail(g, error, "cannot write", path);
    discard_output_temp(temp);
    return 0;
}

// A pixel's value in band 1 of a two-band raster (band 2: its count).
using PixelValue = double (*)(const RasterGrid* grid, int32_t r, int32_t c);

double pixel_mean(const RasterGrid* grid, int32_t r, int32_t c) {
    size_t k = static_cast<size_t>(r) * grid->columns + c;
    return grid->sum_dz2[k] / grid->obs[k];
}

// Band 1 the value, band 2 the count of every pixel with data; no data elsewhere.
int write_value_and_count_bands(const Gdal* g, GDALDatasetH ds, const RasterGrid* grid, PixelValue value) {
    std::vector<float> values(static_cast<size_t>(grid->columns)), count(static_cast<size_t>(grid->columns));
    GDALRasterBandH band_value = g->GDALGetRasterBand(ds, 1), band_count = g->GDALGetRasterBand(ds, 2);
    for (int32_t r = 0; r < grid->rows; ++r) {
        for (int32_t c = 0; c < grid->columns; ++c) {
            double n = grid->obs[static_cast<size_t>(r) * grid->columns + c];
            values[c] = n > 0 ? static_cast<float>(value(grid, r, c)) : kRasterNoData;
            count[c] = n > 0 ? static_cast<float>(n) : kRasterNoData;
        }
        if (g->GDALRasterIO(band_value, GF_Write, 0, r, grid->columns, 1, values.data(), grid->columns, 1,
                            GDT_Float32, 0, 0) != CE_None ||
            g->GDALRasterIO(band_count, GF_Write, 0, r, grid->columns, 1, count.data(), grid->columns, 1,
                            GDT_Float32, 0, 0) != CE_None)
            return 0;
    }
    return 1;
}

void describe_band(const Gdal* g, GDALDatasetH ds, int index, const char* description, const char* unit) {
    GDALRasterBandH band = g->GDALGetRasterBand(ds, index);
    g->GDALSetDescription(band, description);
    if (unit) g->GDALSetRasterUnitType(band, unit);
    g->GDALSetRasterNoDataValue(band, kRasterNoData);
    double min, max, mean, stddev;
    // A raster without data has no statistics; that is not a failure.
    if (g->GDALComputeRasterStatistics(band, FALSE, &min, &max, &mean, &stddev, nullptr, nullptr) == CE_None)
        g->GDALSetRasterStatistics(band, min, max, mean, stddev);
    g->CPLErrorReset();
}

struct Rgba {
    unsigned char r, g, b, a;
};

// The conventional swath-separation colours.
const Rgba kSeparationColours[3] = {{0x1a, 0x96, 0x41, 255}, {0xff, 0xd9, 0x2f, 255}, {0xd7, 0x19, 0x1c, 255}};

int write_rgba_bands(const Gdal* g, GDALDatasetH ds, const RasterGrid* grid, double limit_m) {
    std::vector<unsigned char> row(static_cast<size_t>(grid->columns) * 4);
    for (int32_t r = 0; r < grid->rows; ++r) {
        for (int32_t c = 0; c < grid->columns; ++c) {
            double obs = grid->obs[static_cast<size_t>(r) * grid->columns + c];
            Rgba colour = {0, 0, 0, 0};
            if (obs > 0) colour = kSeparationColours[separation_class(raster_pixel_rms(grid, r, c), limit_m)];
            unsigned char* p = &row[static_cast<size_t>(c) * 4];
            p[0] = colour.r, p[1] = colour.g, p[2] = colour.b, p[3] = colour.a;
        }
        int band_map[4] = {1, 2, 3, 4};
        if (g->GDALDatasetRasterIO(ds, GF_Write, 0, r, grid->columns, 1, row.data(), grid->columns, 1, GDT_Byte,
                                   4, band_map, 4, 0, 1) != CE_None)
            return 0;
    }
    return 1;
}

}  // namespace

int can_write_geotiff() {
    Gdal g;
    return load_gdal(&g);
}

CrsCodeCheck check_epsg_code(int32_t epsg) {
    Gdal g;
    if (!load_gdal(&g)) return CrsCodeCheck::not_checked;
    GdalScope scope(&g);
    OGRSpatialReferenceH srs = g.OSRNewSpatialReference(nullptr);
    int known = srs && g.OSRImportFromEPSG(srs, epsg) == OGRERR_NONE;
    if (srs) g.OSRDestroySpatialReference(srs);
    g.CPLErrorReset();
    return known ? CrsCodeCheck::known : CrsCodeCheck::unknown;
}

namespace {

// A float32 GeoTIFF of two bands: `value` of every pixel, and its count.
int write_value_geotiff(const RasterGrid* grid, const RasterCrs* crs, const char* path, PixelValue value,
                        const char* value_name, const char* unit, const char* count_name, RunError* error) {
    Gdal gdal;
    if (!load_gdal(&gdal)) return fail(nullptr, error, "cannot load GDAL to write", path);
    const Gdal* g = &gdal;
    GdalScope scope(g);
    static const char* const options[] = {"COMPRESS", "DEFLATE", nullptr};
    OutputTemp temp;
    GDALDatasetH ds = create_beside(g, path, grid, crs, 2, GDT_Float32, options, &temp, error);
    if (!ds) return 0;
    int written = write_value_and_count_bands(g, ds, grid, value);
    if (written) {
        describe_band(g, ds, 1, value_name, unit);
        describe_band(g, ds, 2, count_name, nullptr);
    }
    return finish(g, ds, written, &temp, path, error);
}

}  // namespace

int write_rms_geotiff(const RasterGrid* grid, const RasterCrs* crs, const char* path, RunError* error) {
    return write_value_geotiff(grid, crs, path, raster_pixel_rms, "sub-area RMS(dZ)", "metre", "observations", error);
}

int write_mean_geotiff(const RasterGrid* grid, const RasterCrs* crs, const char* path, const char* mean_name,
                       const char* unit, const char* count_name, RunError* error) {
    return write_value_geotiff(grid, crs, path, pixel_mean, mean_name, unit, count_name, error);
}

int write_separation_geotiff(const RasterGrid* grid, double limit_m, const RasterCrs* crs, const char* path,
                             RunError* error) {
    Gdal gdal;
    if (!load_gdal(&gdal)) return fail(nullptr, error, "cannot load GDAL to write", path);
    const Gdal* g = &gdal;
    GdalScope scope(g);
    static const char* const options[] = {"COMPRESS", "DEFLATE", "PHOTOMETRIC", "RGB", "ALPHA", "YES", nullptr};
    OutputTemp temp;
    GDALDatasetH ds = create_beside(g, path, grid, crs, 4, GDT_Byte, options, &temp, error);
    if (!ds) return 0;
    char limit[64];
    std::snprintf(limit, sizeof limit, "%.17g", limit_m);
    g->GDALSetMetadataItem(ds, "VORK_SEPARATION_LIMIT_M", limit, nullptr);
    int written = write_rgba_bands(g, ds, grid, limit_m);
    return finish(g, ds, written, &temp, path, error);
}

#else  // built without GDAL

int can_write_geotiff() { return 0; }

CrsCodeCheck check_epsg_code(int32_t) { return CrsCodeCheck::not_checked; }

int write_rms_geotiff(const RasterGrid*, const RasterCrs*, const char* path, RunError* error) {
    set_run_error(error, VORK_ERROR_OUTPUT,
                  "cannot write '%s': this build of vork has no GeoTIFF support (GDAL)", path);
    return 0;
}

int write_separation_geotiff(const RasterGrid*, double, const RasterCrs*, const char* path, RunError* error) {
    return write_rms_geotiff(nullptr, nullptr, path, error);
}

int write_mean_geotiff(const RasterGrid*, const RasterCrs*, const char* path, const char*, const char*, const char*,
                       RunError* error) {
    return write_rms_geotiff(nullptr, nullptr, path, error);
}

#endif

}  // namespace vork
