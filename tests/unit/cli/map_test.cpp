// The grid map and the histogram chart: tiny grid files are drawn and the PNG
// is read back with cairo to check its size, cell colours, the transparent
// background, and that refused input leaves no PNG (nor a temporary file).
#include <gtest/gtest.h>

#ifdef VORK_HAVE_MAP

#include <cairo.h>
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "fixture.h"
#include "map_draw.h"

// Fontconfig keeps a block of its parsed configuration for the life of the
// process, which the leak checker reports once cairo has drawn text.
// The hook must be exported for the sanitizer runtime to find it.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace {

using vork_tool::MapFrame;
using vork_tool::MapOptions;

const uint32_t kViridisBottom = 0xFF440154, kViridisMiddle = 0xFF21918C, kViridisTop = 0xFFFDE725;
const uint32_t kGreen = 0xFF1A9641, kYellow = 0xFFFFD92F, kRed = 0xFFD7191C;

class MapTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "vork-map-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        dir_ = name.data();
    }
    void TearDown() override {
        for (const std::string& f : files()) unlink((dir_ + "/" + f).c_str());
        rmdir(dir_.c_str());
        // Drops cairo's font caches so that the leak checker sees only our blocks.
        cairo_debug_reset_static_data();
    }
    std::string path(const char* name) const { return dir_ + "/" + name; }
    std::string write(const char* name, const std::string& text) const {
        std::string p = path(name);
        FILE* f = std::fopen(p.c_str(), "w");
        std::fputs(text.c_str(), f);
        std::fclose(f);
        return p;
    }
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        DIR* d = opendir(dir_.c_str());
        while (dirent* e = d ? readdir(d) : nullptr)
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        if (d) closedir(d);
        return names;
    }
    std::string dir_;
};

MapOptions options_with(double cell, double pixel) {
    MapOptions o;
    vork_tool::map_default_options(&o);
    o.cell_size_m = cell;
    o.pixel_m = pixel;
    return o;
}

struct Png {
    cairo_surface_t* s;
    explicit Png(const std::string& path) : s(cairo_image_surface_create_from_png(path.c_str())) {}
    ~Png() { cairo_surface_destroy(s); }
    int ok() const { return cairo_surface_status(s) == CAIRO_STATUS_SUCCESS; }
    int width() const { return cairo_image_surface_get_width(s); }
    int height() const { return cairo_image_surface_get_height(s); }
    uint32_t at(int x, int y) const {
        const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
        return reinterpret_cast<const uint32_t*>(row)[x];
    }
};

// The pixel that holds world position (x, y).
uint32_t pixel_at(const Png& png, const MapFrame& f, double x, double y) {
    return png.at(f.map_left + static_cast<int>((x - f.min_x) / f.pixel_m),
                  f.map_top + static_cast<int>((f.max_y - y) / f.pixel_m));
}

TEST_F(MapTest, ContinuousRampEndsMiddleAndTransparentGaps) {
    // Cells of 5 m along y = 2.5; x 5..10 and 20..25 hold no cell.
    std::string grid = write("grid.txt", "2.5 2.5 0.000\n12.5 2.5 0.100\n17.5 2.5 0.050\n27.5 2.5 0.250\n");
    MapOptions o = options_with(5.0, 1.0);
    MapFrame f;
    std::string error;
    ASSERT_EQ(vork_tool::draw_grid_map_frame(&o, grid.c_str(), path("map.png").c_str(), &f, &error), 1) << error;
    Png png(path("map.png"));
    ASSERT_TRUE(png.ok());
    EXPECT_EQ(pixel_at(png, f, 2.5, 2.5), kViridisBottom);
    EXPECT_EQ(pixel_at(png, f, 12.5, 2.5), kViridisTop);   // exactly the maximum
    EXPECT_EQ(pixel_at(png, f, 17.5, 2.5), kViridisMiddle);
    EXPECT_EQ(pixel_at(png, f, 27.5, 2.5), kViridisTop);   // above the maximum
    EXPECT_EQ(pixel_at(png, f, 7.5, 2.5) >> 24, 0u);
    EXPECT_EQ(pixel_at(png, f, 22.5, 2.5) >> 24, 0u);
}

// The legend's no-data swatch is as transparent as the map's cells without
// data, in both legends, so it looks like them however a viewer shows it.
TEST_F(MapTest, TheNoDataSwatchLooksLikeTheMapsNoData) {
    std::string grid = write("grid.txt", "2.5 2.5 0.000\n12.5 2.5 0.100\n");
    for (int bands : {0, 1}) {
        MapOptions o = options_with(5.0, 1.0);
        o.ramp_bands = bands;
        MapFrame f;
        std::string error;
        ASSERT_EQ(vork_tool::draw_grid_map_frame(&o, grid.c_str(), path("map.png").c_str(), &f, &error), 1) << error;
        Png png(path("map.png"));
        ASSERT_TRUE(png.ok());
        uint32_t gap = pixel_at(png, f, 7.5, 2.5);
        EXPECT_EQ(gap >> 24, 0u) << bands;
        for (int dy : {2, 11, 19})
            for (int dx : {2, 11, 19}) EXPECT_EQ(png.at(f.no_data_left + dx, f.no_data_top + dy), gap) << bands;
        // Framed in ink, on the panel's white.
        EXPECT_EQ(png.at(f.no_data_left, f.no_data_top + 11) >> 24, 0xffu) << bands;
        EXPECT_EQ(png.at(f.no_data_left - 4, f.no_data_top + 11), 0xffffffffu) << bands;
    }
}

// The title is the survey's and the line under it says what was compared,
// read from the run's summary: the map equals one given that title and line.
TEST_F(MapTest, TheTitleIsTheSurveyOfTheSummary) {
    std::string grid = write("grid.txt", "2.5 2.5 0.000\n12.5 2.5 0.100\n");
    std::string summary = write("s.json",
                                "{\"global\": {\"rms_m\": 0.021}, \"histogram\": {\"counts\": [], \"levels\": []},"
                                " \"settings\": {\"job_list\": \"blocks/elbe-7\", \"classes\": [2, 6],"
                                " \"dz_limit_m\": 0.5}, \"requirement\": {\"class\": \"QL1\"}}\n");
    MapOptions read = options_with(5.0, 1.0);
    std::string error;
    ASSERT_EQ(vork_tool::read_summary_numbers(summary.c_str(), &read, &error), 1) << error;
    EXPECT_EQ(read.survey, "blocks/elbe-7");
    EXPECT_EQ(read.detail, "classes 2, 6   \xC2\xB7   dz limit 0.5 m   \xC2\xB7   against QL1");
    ASSERT_EQ(vork_tool::draw_grid_map(&read, grid.c_str(), path("from_summary.png").c_str(), &error), 1) << error;
    MapOptions given = options_with(5.0, 1.0);
    given.have_numbers = 1;
    given.survey_rms_m = 0.021;
    given.title = "blocks/elbe-7";
    given.detail = read.detail;
    ASSERT_EQ(vork_tool::draw_grid_map(&given, grid.c_str(), path("given.png").c_str(), &error), 1) << error;
    EXPECT_TRUE(vork_test::read_text(path("from_summary.png")) == vork_test::read_text(path("given.png")));
    // The grid file's name is the title only where nothing better is known;
    // a name that is not UTF-8 is drawn with its bad bytes replaced.
    MapOptions plain = options_with(5.0, 1.0);
    ASSERT_EQ(vork_tool::draw_grid_map(&plain, grid.c_str(), path("plain.png").c_str(), &error), 1) << error;
    EXPECT_FALSE(vork_test::read_text(path("plain.png")) == vork_test::read_text(path("given.png")));
    plain.title = "survey \xFF";
    EXPECT_EQ(vork_tool::draw_grid_map(&plain, grid.c_str(), path("bad.png").c_str(), &error), 1) << error;
}

TEST_F(MapTest, ImageSizeFollowsPixelSizeWithNorthUp) {
    // Extent 1000 m x 500 m; the low cell is dark, the north-east one yellow.
    std::string grid = write("grid.txt", "2.5 2.5 0.000\n997.5 497.5 0.100\n");
    MapFrame fine, coarse, automatic;
    std::string error;
    MapOptions o = options_with(5.0, 1.0);
    ASSERT_EQ(vork_tool::draw_grid_map_frame(&o, grid.c_str(), path("a.png").c_str(), &fine, &error), 1) << error;
    o.pixel_m = 2.0;
    ASSERT_EQ(vork_tool::draw_grid_map_frame(&o, grid.c_str(), path("b.png").c_str(), &coarse, &error), 1);
    o.pixel_m = 0.0;
    ASSERT_EQ(vork_tool::draw_grid_map_frame(&o, grid.c_str(), path("c.png").c_str(), &automatic, &error), 1);

    EXPECT_EQ(fine.map_width, 1000);
    EXPECT_EQ(fine.map_height, 500);
    EXPECT_EQ(coarse.map_width, 500);
    EXPECT_EQ(coarse.map_height, 250);
    EXPECT_EQ(fine.image_width - coarse.image_width, 500);
    Png a(path("a.png"));
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a.width(), fine.image_width);
    EXPECT_EQ(a.height(), fine.image_height);
    EXPECT_EQ(a.at(fine.map_left + 997, fine.map_top + 2), kViridisTop);
    EXPECT_EQ(a.at(fine.map_left + 2, fine.map_top + 497), kViridisBottom);

    EXPECT_LE(automatic.image_width, 2000);
    EXPECT_LE(automatic.pixel_m, 5.0);
    Png c(path("c.png"));
    EXPECT_EQ(c.width(), automatic.image_width);
}

// Square A's sub-area grid is anchored at x 0, square B's at x 6.4: drawn at
// their own centres the two cells left a 1.4 m seam; on the regular grid of
// the cell size B's cell takes the cell from 5 to 10 m.
TEST_F(MapTest, SubAreasOfMisalignedSquaresMeetWithoutASeam) {
    std::string grid = write("grid.txt", "2.5 2.5 0.050\n8.9 2.5 0.050\n");
    MapOptions o = options_with(5.0, 0.5);
    MapFrame f;
    std::string error;
    ASSERT_EQ(vork_tool::draw_grid_map_frame(&o, grid.c_str(), path("map.png").c_str(), &f, &error), 1) << error;
    EXPECT_EQ(f.min_x, 0.0);
    EXPECT_EQ(f.map_width, 20);
    Png png(path("map.png"));
    ASSERT_TRUE(png.ok());
    for (int x = 0; x < 20; ++x)
        for (int y = 0; y < 10; ++y) EXPECT_EQ(png.at(f.map_left + x, f.map_top + y), kViridisMiddle) << x << "," << y;
    EXPECT_EQ(png.at(f.map_left + 20, f.map_top + 5) >> 24, 0u);
}

TEST_F(MapTest, BandsIncludeTheirUpperLimit) {
    struct Case { double rms; double band1, band2; uint32_t colour; } const cases[] = {
        {0.050, 0.08, 0.16, kGreen}, {0.080, 0.08, 0.16, kGreen}, {0.081, 0.08, 0.16, kYellow},
        {0.160, 0.08, 0.16, kYellow}, {0.300, 0.08, 0.16, kRed},  {0.030, 0.02, 0.04, kYellow},
        {0.050, 0.02, 0.04, kRed},
    };
    for (const Case& c : cases) {
        char line[64];
        std::snprintf(line, sizeof line, "2.5 2.5 %.3f\n", c.rms);
        std::string grid = write("grid.txt", line);
        MapOptions o = options_with(5.0, 1.0);
        o.ramp_bands = 1;
        o.band1_m = c.band1;
        o.band2_m = c.band2;
        MapFrame f;
        std::string error;
        ASSERT_EQ(vork_tool::draw_grid_map_frame(&o, grid.c_str(), path("map.png").c_str(), &f, &error), 1);
        Png png(path("map.png"));
        EXPECT_EQ(pixel_at(png, f, 2.5, 2.5), c.colour) << "rms " << c.rms << " bands " << c.band1;
    }
}

TEST_F(MapTest, RefusedGridLeavesNoPngNorTemporaryFile) {
    const char* const bad[] = {
        "1 2 0.1\n3 4 x\n", "1 2\n", "1 2 -0.1\n", "1 2 nan\n", "1,2,0.1\n", "1 2 0.1 4\n", "", " \n\n",
    };
    for (const char* text : bad) {
        std::string grid = write("grid.txt", text);
        MapOptions o = options_with(5.0, 0.0);
        std::string error;
        EXPECT_EQ(vork_tool::draw_grid_map(&o, grid.c_str(), path("map.png").c_str(), &error), 0) << text;
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(files(), std::vector<std::string>{"grid.txt"}) << text;
    }
    MapOptions o = options_with(5.0, 0.0);
    std::string error;
    EXPECT_EQ(vork_tool::draw_grid_map(&o, path("missing.txt").c_str(), path("map.png").c_str(), &error), 0);
    EXPECT_NE(error.find("missing.txt"), std::string::npos);
}

// A summary file with the fields vork map reads: the total RMS, `bins`
// histogram counts from `count`, and the 50 and 95 % levels.
std::string summary_text(int bins, int (*count)(int)) {
    std::string counts;
    for (int b = 0; b < bins; ++b) counts += (b ? ", " : "") + std::to_string(count(b));
    return "{\"global\": {\"rms_m\": 0.021}, \"histogram\": {\"counts\": [" + counts +
           "], \"levels\": [{\"percent\": 50, \"below_mm\": 12}, {\"percent\": 95, \"below_mm\": 40}]}}\n";
}

int some_counts(int b) { return b == 12 ? 30 : b == 40 ? 5 : b < 20 ? b : 0; }

TEST_F(MapTest, HistogramChartFromTheSummaryAndABrokenSummaryLeavesNeitherPng) {
    std::string summary = write("s.json", summary_text(1000, some_counts));
    MapOptions o = options_with(5.0, 0.0);
    std::string error;
    ASSERT_EQ(vork_tool::read_summary_numbers(summary.c_str(), &o, &error), 1) << error;
    EXPECT_EQ(o.survey_rms_m, 0.021);
    EXPECT_EQ(o.level50, 12);
    EXPECT_EQ(o.level95, 40);
    ASSERT_EQ(vork_tool::draw_histogram(&o, path("hist.png").c_str(), &error), 1) << error;
    Png png(path("hist.png"));
    ASSERT_TRUE(png.ok());
    EXPECT_GT(png.width(), 0);

    // Whatever is wrong with a summary file, nothing is drawn from it.
    const char* const broken[] = {"{\"global\": {\"rms_m\": 0.021}}", "{\"global\": {}, \"histogram\": {}}",
                                  "{\"global\": {\"rms_m\": \"x\"}, \"histogram\": {\"counts\": [], \"levels\": []}}",
                                  "not json", ""};
    for (const char* text : broken) {
        MapOptions b = options_with(5.0, 0.0);
        EXPECT_EQ(vork_tool::read_summary_numbers(write("broken.json", text).c_str(), &b, &error), 0) << text;
        EXPECT_NE(error.find("broken.json"), std::string::npos) << error;
        EXPECT_FALSE(b.have_numbers);
    }
    MapOptions without = options_with(5.0, 0.0);
    EXPECT_EQ(vork_tool::draw_histogram(&without, path("h2.png").c_str(), &error), 0);
    EXPECT_EQ(access(path("h2.png").c_str(), F_OK), -1);
}

TEST_F(MapTest, CommandExitStatus) {
    std::string grid = write("grid.txt", "2.5 2.5 0.010\n");
    std::string summary = write("s.json", summary_text(1000, some_counts));
    std::string report = write("report.txt", " VORK (Velmora) output report\n");
    std::string png = path("map.png"), missing = path("missing.txt");
    struct Case { std::vector<std::string> args; int status; } const cases[] = {
        {{"--help"}, 0},
        {{}, 2},
        {{grid, "-o", png}, 2},
        {{grid, "--cell-size", "5"}, 2},
        {{grid, "--cell-size", "0", "-o", png}, 2},
        {{grid, "--cell-size", "5", "-o", png, "--ramp", "rainbow"}, 2},
        {{grid, "--cell-size", "5", "-o", png, "--bands", "0.2,0.1"}, 2},
        {{grid, "--cell-size", "5", "-o", png, "--histogram", path("h.png")}, 2},
        {{grid, "--cell-size", "5", "-o", png, "--frobnicate"}, 2},
        {{missing, "--cell-size", "5", "-o", png}, 1},
        {{grid, "--cell-size", "5", "-o", png, "--summary", grid}, 1},
        {{grid, "--cell-size", "inf", "-o", png}, 2},
        {{grid, "--cell-size", "nan", "-o", png}, 2},
        {{grid, "--cell-size", "5", "-o", grid}, 2},
        {{grid, "--cell-size", "5", "-o", path("./grid.txt")}, 2},
        {{grid, "--cell-size", "5", "-o", png, "--summary", summary, "--histogram", summary}, 2},
        {{grid, "--cell-size", "5", "-o", png, "--summary", summary, "--histogram", png}, 2},
        {{grid, "--cell-size", "5", "-o", path("none/map.png")}, 2},
        {{"--cell-size", "5", "-o", png, "--", grid}, 0},
        {{grid, "--cell-size=5", "-o", png, "--summary", summary, "--histogram", path("h.png"), "--bands=0.02,0.04"},
         0},
        {{grid, "--cell-size", "5", "-o", png, "--report", report}, 2},        // the report is not read
        {{grid, "--cell-size", "5", "-o", png, "--summary", report}, 1},       // a report is no summary
        {{grid, "--cell-size", "5", "-o", png, "--summary", missing}, 1},
        {{grid, "--cell-size", "5", "-o", png, "--summary", summary, "--histogram", path("h2.png")}, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"map"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(vork_test::run_tool(vork_tool::cmd_map, args).status, c.status)
            << (c.args.empty() ? "" : c.args.back());
    }
    EXPECT_EQ(access(png.c_str(), F_OK), 0);
    EXPECT_EQ(access(path("h.png").c_str(), F_OK), 0);
    EXPECT_EQ(access(path("h2.png").c_str(), F_OK), 0);
    EXPECT_EQ(vork_test::read_text(grid), "2.5 2.5 0.010\n") << "an output overwrote the grid file";
    EXPECT_EQ(vork_test::read_text(summary), summary_text(1000, some_counts)) << "an output overwrote the summary";
}

}  // namespace

#endif  // VORK_HAVE_MAP
