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
        vork::RunError error = {VORK_OK, ""};
        EXPECT_EQ(vork::build_raster_grid(&acc, &grid, &error), 1) << error.text;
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
    vork::RunError error = {VORK_OK, ""};
    ASSERT_EQ(vork::write_rms_geotiff(&g.grid, &crs, path.c_str(), &error), 1) << error.text;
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
    vork::RunError error = {VORK_OK, ""};
    ASSERT_EQ(vork::write_rms_geotiff(&g.grid, &crs, path.c_str(), &error), 1) << error.text;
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
    vork::RunError error = {VORK_OK, ""};
    EXPECT_EQ(vork::write_rms_geotiff(&g.grid, &crs, path.c_str(), &error), 0);
    EXPECT_NE(std::strstr(error.text, path.c_str()), nullptr) << error.text;
    EXPECT_FALSE(vork_test::file_exists(path));
}

TEST(SeparationImage, TheGeoTiffHoldsTheColoursAndATransparentGap) {
    if (!vork::can_write_geotiff()) GTEST_SKIP() << "built without GDAL";
    SmallGrid g;
    TempDir dir;
    std::string path = dir.file("sep.tif");
    vork::RasterCrs crs = {25832, nullptr, nullptr};
    vork::RunError error = {VORK_OK, ""};
    ASSERT_EQ(vork::write_separation_image(&g.grid, 0.08, nullptr, &crs, path.c_str(), &error), 1) << error.text;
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
// A PNG read back with cairo, its pixels as ARGB words.
struct Png {
    cairo_surface_t* s;
    int width = 0, height = 0, stride = 0;
    const unsigned char* data = nullptr;
    explicit Png(const std::string& path) : s(cairo_image_surface_create_from_png(path.c_str())) {
        if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) return;
        width = cairo_image_surface_get_width(s);
        height = cairo_image_surface_get_height(s);
        stride = cairo_image_surface_get_stride(s);
        data = cairo_image_surface_get_data(s);
    }
    ~Png() { cairo_surface_destroy(s); }
    uint32_t argb(int x, int y) const { return *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4); }
    // Opaque pixels darker than mid grey in the box: ink.
    int ink(int x0, int y0, int w, int h) const {
        int n = 0;
        for (int y = y0; y < y0 + h && y < height; ++y)
            for (int x = x0; x < x0 + w && x < width; ++x) {
                uint32_t p = argb(x, y);
                n += (p >> 24) == 0xff && ((p >> 16) & 0xff) < 0x80 && ((p >> 8) & 0xff) < 0x80 && (p & 0xff) < 0x80;
            }
        return n;
    }
};

int32_t kGroundAndBuildings[] = {2, 6};

int write_png(const SmallGrid& g, const vork::SeparationLabels* labels, const std::string& path,
              vork::SeparationLayout* layout) {
    vork::RunError error = {VORK_OK, ""};
    int ok = vork::write_separation_png(&g.grid, 0.08, labels, path.c_str(), layout, &error);
    EXPECT_EQ(ok, 1) << error.text;
    return ok;
}

TEST(SeparationImage, ThePngHoldsWholeBlocksAndALegend) {
    if (!vork::can_write_png()) GTEST_SKIP() << "built without cairo";
    SmallGrid g;
    TempDir dir;
    std::string path = dir.file("sep.png");
    vork::RasterCrs crs = {0, nullptr, nullptr};
    vork::RunError error = {VORK_OK, ""};
    ASSERT_EQ(vork::write_separation_image(&g.grid, 0.08, nullptr, &crs, path.c_str(), &error), 1) << error.text;
    // The same image as the PNG writer's, whose layout says where the map went.
    vork::SeparationLayout l;
    ASSERT_TRUE(write_png(g, nullptr, dir.file("again.png"), &l));
    EXPECT_EQ(vork_test::read_text(path), vork_test::read_text(dir.file("again.png")));
    Png png(path);
    ASSERT_NE(png.data, nullptr);
    // 3 x 2 pixels get blocks of 16 screen pixels; the legend follows.
    EXPECT_EQ(l.block, 16);
    EXPECT_GT(png.width, 3 * 16 + 100);
    int x = l.map_left, y = l.map_top;
    EXPECT_EQ(png.argb(x + 0, y + 0), 0xff1a9641u);
    EXPECT_EQ(png.argb(x + 15, y + 15), 0xff1a9641u);
    EXPECT_EQ(png.argb(x + 16 + 8, y + 16 + 8), 0xffffd92fu);
    EXPECT_EQ(png.argb(x + 32 + 15, y + 31), 0xffd7191cu);
    EXPECT_EQ(png.argb(x + 16 + 8, y + 8) >> 24, 0u);    // no data
    EXPECT_EQ(png.argb(x + 3 * 16 + 15, y + 5), 0xffffffffu);   // the panel's paper, past the gap
}

// The PNG says what it shows: a title (the survey) over a line with the
// classes and the limit, a legend whose no-data swatch is transparent like
// the grid's no data, a north arrow, a scale bar and the pixel size; the
// data pixels are those of an image without labels.
TEST(SeparationImage, ThePngStandsAlone) {
    if (!vork::can_write_png()) GTEST_SKIP() << "built without cairo";
    SmallGrid g;
    TempDir dir;
    vork::SeparationLabels labels = {"block 7 of the Elbe survey", 2, kGroundAndBuildings, "QL2"};
    vork::SeparationLayout l, bare_layout;
    ASSERT_TRUE(write_png(g, &labels, dir.file("sep.png"), &l));
    ASSERT_TRUE(write_png(g, nullptr, dir.file("bare.png"), &bare_layout));
    Png png(dir.file("sep.png")), bare(dir.file("bare.png"));
    ASSERT_NE(png.data, nullptr);
    ASSERT_NE(bare.data, nullptr);
    // Data pixels: unchanged by the labels, block for block.
    for (int r = 0; r < g.grid.rows; ++r)
        for (int c = 0; c < g.grid.columns; ++c)
            for (int dy : {0, l.block - 1})
                for (int dx : {0, l.block - 1})
                    EXPECT_EQ(png.argb(l.map_left + c * l.block + dx, l.map_top + r * l.block + dy),
                              bare.argb(bare_layout.map_left + c * l.block + dx, bare_layout.map_top + r * l.block + dy))
                        << r << " " << c;
    // The swatches: the three colours, and no data as transparent as the map's.
    const uint32_t colours[3] = {0xff1a9641u, 0xffffd92fu, 0xffd7191cu};
    int inside = l.swatch_side / 2;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(png.argb(l.swatch_left + inside, l.swatch_top[i] + inside), colours[i]) << i;
    EXPECT_EQ(png.argb(l.swatch_left + inside, l.swatch_top[3] + inside) >> 24, 0u);
    EXPECT_EQ(png.argb(l.map_left + 16 + 8, l.map_top + 8), png.argb(l.swatch_left + inside, l.swatch_top[3] + inside));
    EXPECT_GT(png.ink(l.swatch_left - 1, l.swatch_top[3] - 1, l.swatch_side + 2, 1), l.swatch_side / 2);  // its frame
    // The north arrow's axis is ink below its tip; beside the arrow, paper.
    EXPECT_GT(png.ink(l.north_x - 1, (l.north_top + l.north_bottom) / 2, 3, 3), 0);
    EXPECT_EQ(png.argb(l.north_x + 14, (l.north_top + l.north_bottom) / 2), 0xffffffffu);
    // The scale bar: dark, white, dark, white quarters, standing for a round
    // length at the image's scale (5 m pixels drawn 16 wide).
    int quarter = l.scale_length / 4, mid = l.scale_top + l.scale_height / 2;
    EXPECT_GT(l.scale_length, 40);
    EXPECT_NEAR(l.scale_m, l.scale_length * 5.0 / 16.0, 5.0 / 16.0);
    EXPECT_EQ(png.ink(l.scale_left + quarter / 2, mid, 1, 1), 1);
    EXPECT_EQ(png.argb(l.scale_left + quarter + quarter / 2, mid), 0xffffffffu);
    EXPECT_EQ(png.ink(l.scale_left + 2 * quarter + quarter / 2, mid, 1, 1), 1);
    // The title is drawn, and is the survey's: another name, other pixels.
    int title_ink = png.ink(l.title_left, l.title_top, l.title_width, l.title_height);
    EXPECT_GT(title_ink, 100);
    EXPECT_EQ(bare.ink(l.title_left, l.title_top, l.title_width, l.title_height) > 0, true);  // "Swath separation"
    vork::SeparationLabels other = labels;
    other.title = "block 8 of the Elbe survey";
    vork::SeparationLayout other_layout;
    ASSERT_TRUE(write_png(g, &other, dir.file("other.png"), &other_layout));
    Png other_png(dir.file("other.png"));
    int differ = 0;
    for (int y = l.title_top; y < l.title_top + l.title_height; ++y)
        for (int x = l.title_left; x < l.title_left + l.title_width; ++x) differ += png.argb(x, y) != other_png.argb(x, y);
    EXPECT_GT(differ, 10);
    // The line under the title names the classes and the limit: QL0 draws
    // other pixels there than QL2, and the pixel size line is drawn.
    vork::SeparationLabels ql0 = labels;
    ql0.limit_name = "QL0";
    ASSERT_TRUE(write_png(g, &ql0, dir.file("ql0.png"), &other_layout));
    Png ql0_png(dir.file("ql0.png"));
    differ = 0;
    for (int y = l.title_top + l.title_height; y < 56; ++y)
        for (int x = 0; x < png.width; ++x) differ += png.argb(x, y) != ql0_png.argb(x, y);
    EXPECT_GT(differ, 10);
    EXPECT_GT(png.ink(l.scale_left - 4, l.scale_top + l.scale_height + 32, 150, 14), 20);
}

// A survey name that is not UTF-8 (binary bytes in a path) is drawn with
// its bad bytes replaced, not refused by cairo.
TEST(SeparationImage, ATitleThatIsNotUtf8IsDrawnReplaced) {
    if (!vork::can_write_png()) GTEST_SKIP() << "built without cairo";
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"bad\xFF" "byte", "bad?byte"},
        {"cut \xE2\x89", "cut ??"},
        {"over\xC0\xAFlong", "over??long"},
        {"tab\there", "tab?here"},
    };
    for (const Case& c : cases) {
        char out[64];
        vork::drawable_text(c.in, out, sizeof out);
        EXPECT_STREQ(out, c.out) << c.in;
    }
    char small[5];
    vork::drawable_text("ab\xC3\xA9z", small, sizeof small);
    EXPECT_STREQ(small, "ab\xC3\xA9");
    vork::drawable_text("abc\xC3\xA9", small, sizeof small);
    EXPECT_STREQ(small, "abc");
    SmallGrid g;
    TempDir dir;
    vork::SeparationLabels labels = {"survey\xFF\xFE", 1, kGroundAndBuildings, nullptr};
    vork::SeparationLayout l;
    EXPECT_TRUE(write_png(g, &labels, dir.file("sep.png"), &l));
}

TEST(SeparationImage, TheSurveysTitleNamesTheJobListOrTheFiles) {
    const char* files[] = {"a.laz", "b.laz", "c.laz"};
    struct Case {
        const char* joblist;
        int32_t count;
        const char* title;
    } cases[] = {
        {"jobs/block7", 0, "jobs/block7"},
        {nullptr, 1, "a.laz"},
        {nullptr, 2, "a.laz and b.laz"},
        {nullptr, 3, "a.laz and 2 more files"},
        {nullptr, 0, ""},
    };
    for (const Case& c : cases) {
        char title[64];
        vork::survey_title(c.joblist, c.count ? files : nullptr, c.count, title, sizeof title);
        EXPECT_STREQ(title, c.title);
    }
}
#endif

}  // namespace
