// Tests of the raster outputs, read back with the libraries that read them
// in practice: the GeoTIFF with GDAL (extent, pixel size, coordinate system,
// values, nodata, statistics), the separation image as GeoTIFF with GDAL and
// as PNG with cairo; and the coordinate systems that LAS files declare.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "fixture.h"
#include "output/raster_grid.h"
#include "output/raster_write.h"
#include "points/las_crs.h"

#ifdef VORK_HAVE_MAP
#include <cairo.h>
#endif
#if __has_include(<gdal.h>)
#include <gdal.h>
#include <ogr_srs_api.h>
#define VORK_TEST_GDAL 1
#endif

namespace {

using vork_test::TempDir;

const std::string kData = std::string(VORK_SHARED_DIR) + "/data";

// Three pixels of 5 m: two sub-areas share the north-west one.
struct SmallGrid {
    vork::RasterAccumulator acc{};
    vork::RasterGrid grid{};
    SmallGrid() {
        vork::raster_accumulator_init(&acc, 5.0);
        vork::raster_add_sums(&acc, 1001.0, 2008.0, 0.0009, 1);   // column 200, row 401
        vork::raster_add_sums(&acc, 1004.0, 2006.0, 0.0027, 3);   // same pixel: rms sqrt(0.0036 / 4) = 0.03
        vork::raster_add_sums(&acc, 1012.0, 2002.0, 0.0400, 1);   // column 202, row 400: 0.2
        vork::raster_add_sums(&acc, 1007.0, 2003.0, 0.0100, 1);   // column 201, row 400: 0.1
        char error[200];
        EXPECT_EQ(vork::build_raster_grid(&acc, &grid, error, sizeof error), 1) << error;
    }
    ~SmallGrid() {
        vork::free_raster_grid(&grid);
        vork::free_raster_accumulator(&acc);
    }
};

std::string las_path(const std::string& name) {
    std::string path = kData + "/" + name;
    return vork_test::file_exists(path) ? path : "";
}

TEST(LasCrs, TheDeclaredCoordinateSystemIsFound) {
    struct Case {
        const char* file;
        int32_t epsg;
        const char* wkt_start;  // null: no WKT
    } cases[] = {{"faceraster.las", 2154, nullptr},
                 {"mvk-thin.las", 26995, nullptr},
                 {"laz/autzen_trim.las", 0, "PROJCS[\"NAD_1983_HARN_Lambert_Conformal_Conic\""},
                 {"laz/1_4_w_evlr.las", 0, "PROJCS[\"NAD83(HARN) / New Mexico Central (ftUS)\""},
                 {"sample_c.las", 0, nullptr}};
    for (const Case& c : cases) {
        std::string path = las_path(c.file);
        if (path.empty()) {
            GTEST_SKIP() << "shared data not found at " << kData;
        }
        FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        vork::LasCrs crs;
        ASSERT_EQ(vork::las_read_crs(f, &crs), 1);
        std::fclose(f);
        EXPECT_EQ(crs.epsg, c.epsg) << c.file;
        if (c.wkt_start) {
            ASSERT_NE(crs.wkt, nullptr) << c.file;
            EXPECT_EQ(std::string(crs.wkt).rfind(c.wkt_start, 0), 0u) << crs.wkt;
        } else {
            EXPECT_EQ(crs.wkt, nullptr) << c.file;
        }
        if (!c.wkt_start && c.epsg == 0) {
            EXPECT_STREQ(crs.note, "the LAS file declares no coordinate system");
        }
        vork::free_las_crs(&crs);
    }
}

TEST(LasCrs, RecordsRunningPastTheEndAreIgnored) {
    TempDir dir;
    std::string path = dir.file("cut.las");
    std::string source = las_path("faceraster.las");
    if (source.empty()) GTEST_SKIP() << "shared data not found";
    // The header and the first 40 bytes of the first record only.
    std::string bytes = vork_test::read_text(source).substr(0, 227 + 40);
    vork_test::write_text(path, bytes);
    FILE* f = std::fopen(path.c_str(), "rb");
    vork::LasCrs crs;
    ASSERT_EQ(vork::las_read_crs(f, &crs), 1);
    std::fclose(f);
    EXPECT_EQ(crs.epsg, 0);
    EXPECT_EQ(crs.wkt, nullptr);
    vork::free_las_crs(&crs);
}

TEST(SeparationClass, LimitsAreInclusive) {
    EXPECT_EQ(vork::separation_class(0.08, 0.08), 0);
    EXPECT_EQ(vork::separation_class(0.0800001, 0.08), 1);
    EXPECT_EQ(vork::separation_class(0.16, 0.08), 1);
    EXPECT_EQ(vork::separation_class(0.17, 0.08), 2);
}

#ifdef VORK_TEST_GDAL

struct Dataset {
    GDALDatasetH ds;
    explicit Dataset(const std::string& path) {
        GDALAllRegister();
        ds = GDALOpen(path.c_str(), GA_ReadOnly);
    }
    ~Dataset() {
        if (ds) GDALClose(ds);
    }
    float value(int band, int x, int y) const {
        float v = 0;
        EXPECT_EQ(GDALRasterIO(GDALGetRasterBand(ds, band), GF_Read, x, y, 1, 1, &v, 1, 1, GDT_Float32, 0, 0),
                  CE_None);
        return v;
    }
};

TEST(RmsGeoTiff, OpensWithItsExtentCrsValuesAndNodata) {
    if (!vork::can_write_geotiff()) GTEST_SKIP() << "built without GDAL";
    SmallGrid g;
    TempDir dir;
    std::string path = dir.file("rms.tif");
    vork::RasterCrs crs = {2154, nullptr, nullptr};
    char error[300] = "";
    ASSERT_EQ(vork::write_rms_geotiff(&g.grid, &crs, path.c_str(), error, sizeof error), 1) << error;
    Dataset d(path);
    ASSERT_NE(d.ds, nullptr);
    EXPECT_EQ(GDALGetRasterXSize(d.ds), 3);
    EXPECT_EQ(GDALGetRasterYSize(d.ds), 2);
    EXPECT_EQ(GDALGetRasterCount(d.ds), 2);
    double t[6];
    ASSERT_EQ(GDALGetGeoTransform(d.ds, t), CE_None);
    EXPECT_EQ(t[0], 1000.0);
    EXPECT_EQ(t[1], 5.0);
    EXPECT_EQ(t[3], 2010.0);
    EXPECT_EQ(t[5], -5.0);
    OGRSpatialReferenceH srs = OSRNewSpatialReference(GDALGetProjectionRef(d.ds));
    ASSERT_NE(srs, nullptr);
    EXPECT_STREQ(OSRGetAuthorityCode(srs, nullptr), "2154");
    OSRDestroySpatialReference(srs);
    EXPECT_EQ(GDALGetRasterDataType(GDALGetRasterBand(d.ds, 1)), GDT_Float32);
    EXPECT_EQ(d.value(1, 0, 0), static_cast<float>(std::sqrt(0.0036 / 4.0)));
    EXPECT_EQ(d.value(2, 0, 0), 4.0f);
    EXPECT_EQ(d.value(1, 1, 1), static_cast<float>(0.1));
    EXPECT_EQ(d.value(1, 2, 1), static_cast<float>(0.2));
    int has_nodata = 0;
    EXPECT_EQ(GDALGetRasterNoDataValue(GDALGetRasterBand(d.ds, 1), &has_nodata), vork::kRasterNoData);
    EXPECT_TRUE(has_nodata);
    EXPECT_EQ(d.value(1, 1, 0), vork::kRasterNoData);
    EXPECT_EQ(d.value(2, 2, 0), vork::kRasterNoData);
    const char* max = GDALGetMetadataItem(GDALGetRasterBand(d.ds, 1), "STATISTICS_MAXIMUM", nullptr);
    ASSERT_NE(max, nullptr);
    EXPECT_NEAR(std::atof(max), 0.2, 1e-6);
}

TEST(RmsGeoTiff, WithoutACoordinateSystemTheFileSaysWhy) {
    if (!vork::can_write_geotiff()) GTEST_SKIP() << "built without GDAL";
    SmallGrid g;
    TempDir dir;
    std::string path = dir.file("rms.tif");
    vork::RasterCrs crs = {0, nullptr, "the LAS file declares no coordinate system"};
    char error[300] = "";
    ASSERT_EQ(vork::write_rms_geotiff(&g.grid, &crs, path.c_str(), error, sizeof error), 1) << error;
    Dataset d(path);
    ASSERT_NE(d.ds, nullptr);
    EXPECT_STREQ(GDALGetProjectionRef(d.ds), "");
    const char* note = GDALGetMetadataItem(d.ds, "VORK_CRS", nullptr);
    ASSERT_NE(note, nullptr);
    EXPECT_STREQ(note, "the LAS file declares no coordinate system");
}

TEST(RmsGeoTiff, AnUnwritablePlaceLeavesNoFile) {
    if (!vork::can_write_geotiff()) GTEST_SKIP() << "built without GDAL";
    SmallGrid g;
    TempDir dir;
    std::string path = dir.file("missing/rms.tif");
    vork::RasterCrs crs = {0, nullptr, nullptr};
    char error[300] = "";
    EXPECT_EQ(vork::write_rms_geotiff(&g.grid, &crs, path.c_str(), error, sizeof error), 0);
    EXPECT_NE(std::strstr(error, path.c_str()), nullptr) << error;
    EXPECT_FALSE(vork_test::file_exists(path));
}

TEST(SeparationImage, TheGeoTiffHoldsTheColoursAndATransparentGap) {
    if (!vork::can_write_geotiff()) GTEST_SKIP() << "built without GDAL";
    SmallGrid g;
    TempDir dir;
    std::string path = dir.file("sep.tif");
    vork::RasterCrs crs = {25832, nullptr, nullptr};
    char error[300] = "";
    ASSERT_EQ(vork::write_separation_image(&g.grid, 0.08, &crs, path.c_str(), error, sizeof error), 1) << error;
    Dataset d(path);
    ASSERT_NE(d.ds, nullptr);
    ASSERT_EQ(GDALGetRasterCount(d.ds), 4);
    EXPECT_EQ(GDALGetRasterColorInterpretation(GDALGetRasterBand(d.ds, 4)), GCI_AlphaBand);
    auto pixel = [&](int x, int y) {
        unsigned char rgba[4];
        int bands[4] = {1, 2, 3, 4};
        EXPECT_EQ(GDALDatasetRasterIO(d.ds, GF_Read, x, y, 1, 1, rgba, 1, 1, GDT_Byte, 4, bands, 4, 0, 1), CE_None);
        return (rgba[0] << 24) | (rgba[1] << 16) | (rgba[2] << 8) | rgba[3];
    };
    EXPECT_EQ(pixel(0, 0), 0x1a9641ff);   // 3 cm: green
    EXPECT_EQ(pixel(1, 1), 0xffd92fff);   // 10 cm: yellow
    EXPECT_EQ(pixel(2, 1), 0xd7191cff);   // 20 cm: red
    EXPECT_EQ(pixel(1, 0) & 0xff, 0);     // no data: transparent
}

#endif  // VORK_TEST_GDAL

#ifdef VORK_HAVE_MAP
TEST(SeparationImage, ThePngHoldsWholeBlocksAndALegend) {
    if (!vork::can_write_png()) GTEST_SKIP() << "built without cairo";
    SmallGrid g;
    TempDir dir;
    std::string path = dir.file("sep.png");
    vork::RasterCrs crs = {0, nullptr, nullptr};
    char error[300] = "";
    ASSERT_EQ(vork::write_separation_image(&g.grid, 0.08, &crs, path.c_str(), error, sizeof error), 1) << error;
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
    int width = cairo_image_surface_get_width(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    auto argb = [&](int x, int y) { return *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4); };
    // 3 x 2 pixels get blocks of 16 screen pixels; the legend follows.
    EXPECT_GT(width, 3 * 16 + 100);
    EXPECT_EQ(argb(0, 0), 0xff1a9641u);
    EXPECT_EQ(argb(15, 15), 0xff1a9641u);
    EXPECT_EQ(argb(16 + 8, 16 + 8), 0xffffd92fu);
    EXPECT_EQ(argb(32 + 15, 31), 0xffd7191cu);
    EXPECT_EQ(argb(16 + 8, 8) >> 24, 0u);    // no data
    EXPECT_EQ(argb(3 * 16 + 20, 5), 0xffffffffu);   // legend background
    cairo_surface_destroy(s);
}
#endif

}  // namespace
