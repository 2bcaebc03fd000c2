// Tests of the smooth surface precision: a cell of four points whose plane
// and residuals are known, the cells the rule leaves out (steep, on a line,
// too few points, other classes), Gaussian noise of known sigma giving that
// sigma and the levels it passes; end to end on a generated plane, the
// plain outputs unchanged and the same table at every thread count, and the
// refusal in partial runs.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "commands.h"
#include "fixture.h"
#include "option_runs.h"
#include "output/raster_write.h"
#include "stats/precision.h"
#include "synth.h"
#include "vork.h"

#if __has_include(<gdal.h>)
#include <gdal.h>
#define VORK_TEST_GDAL 1
#endif

namespace {

using nlohmann::json;
using vork_test::read_text;
using vork_test::TempDir;

constexpr int32_t kUnits = 1000;   // units per metre in these tests

// The square's corner for points at x <= 0, y >= 0: u = y, v = -x.
const int32_t kClasses[] = {2};

struct Assessed {
    vork::PrecisionTotals totals{};
    explicit Assessed(const std::vector<vork::PointRecord>& points, double cell_m = 1.0, double slope = 5.0) {
        vork::init_precision(&totals, cell_m, slope, 1, kClasses);
        vork::PrecisionSquare square = {0.0, 0.0, static_cast<double>(kUnits), 1, kClasses};
        EXPECT_EQ(vork::assess_precision_square(&totals, &square, points.data(), static_cast<int32_t>(points.size())),
                  1);
    }
    ~Assessed() { vork::free_precision(&totals); }
    const vork::PrecisionLine& line(int k) const { return totals.lines[k]; }
};

// Four points at the quarter points of the 1 m cell (u, v) = (0, 0), on the
// plane z = 1 m + gradient·u, with residuals +d, -d, -d, +d: a pattern
// orthogonal to 1, u and v, so the fitted plane is the plane itself.
std::vector<vork::PointRecord> four_points(int32_t gradient_per_mille, int32_t d, uint8_t point_class = 2) {
    std::vector<vork::PointRecord> points;
    const int32_t at[4][2] = {{250, 250}, {750, 250}, {250, 750}, {750, 750}};
    const int32_t sign[4] = {1, -1, -1, 1};
    for (int k = 0; k < 4; ++k) {
        int32_t u = at[k][0], v = at[k][1];
        int32_t z = kUnits + gradient_per_mille * u / 1000 + sign[k] * d;
        points.push_back(vork_test::make_point(-v, u, z, point_class, 7));
    }
    return points;
}

TEST(Precision, FourPointsAboutAKnownPlaneGiveTheirRangeAndRmsdz) {
    Assessed a(four_points(20, 10));   // 2 % slope, residuals of ±1 cm
    ASSERT_EQ(a.totals.line_count, 1);
    const vork::PrecisionLine& l = a.line(0);
    EXPECT_EQ(l.line, 7);
    EXPECT_EQ(l.cells, 1);
    EXPECT_EQ(l.points, 4);
    EXPECT_EQ(l.degrees_of_freedom, 1);
    EXPECT_NEAR(l.max_range, 0.02, 1e-12);
    EXPECT_NEAR(l.sum_r2, 4e-4, 1e-15);
    vork::PrecisionFigures f;
    vork::precision_figures(&l, &f);
    EXPECT_NEAR(f.rmsdz, 0.02, 1e-12);
    EXPECT_NEAR(f.mean_range, 0.02, 1e-12);
    for (int q = 0; q < vork::kPrecisionLevels; ++q) EXPECT_EQ(f.passes[q], 1) << q;
}

TEST(Precision, TheRuleLeavesOutSteepCellsPointsOnALineTooFewPointsAndOtherClasses) {
    struct Case {
        const char* what;
        std::vector<vork::PointRecord> points;
        int64_t cells, steep;
    };
    std::vector<vork::PointRecord> collinear;
    for (int32_t k = 0; k < 6; ++k) collinear.push_back(vork_test::make_point(-500, 100 + 150 * k, kUnits + k % 2, 2, 7));
    std::vector<vork::PointRecord> three = four_points(0, 10);
    three.pop_back();
    Case cases[] = {
        {"a 2 % slope is flat", four_points(20, 10), 1, 0},
        {"a 20 % slope (11 degrees) is not", four_points(200, 10), 0, 1},
        {"points on one line span no plane", collinear, 0, 0},
        {"three points leave no freedom", three, 0, 0},
        {"class 6 is not assessed", four_points(0, 10, 6), 0, 0},
    };
    for (const Case& c : cases) {
        Assessed a(c.points);
        int64_t cells = a.totals.line_count ? a.line(0).cells : 0;
        int64_t steep = a.totals.line_count ? a.line(0).steep_cells : 0;
        EXPECT_EQ(cells, c.cells) << c.what;
        EXPECT_EQ(steep, c.steep) << c.what;
    }
    // A wider slope limit takes the steep cell in.
    Assessed wide(four_points(200, 10), 1.0, 15.0);
    EXPECT_EQ(wide.line(0).cells, 1);
}

// A 100 m square of two lines, 16 points of each per 1 m cell, on a tilted
// plane with Gaussian noise of `sigma` metres.
std::vector<vork::PointRecord> noisy_square(double sigma, uint64_t seed) {
    std::mt19937_64 random(seed);
    std::normal_distribution<double> noise(0.0, sigma);
    std::vector<vork::PointRecord> points;
    for (uint16_t line : {1, 2})
        for (int32_t cu = 0; cu < 100; ++cu)
            for (int32_t cv = 0; cv < 100; ++cv)
                for (int32_t k = 0; k < 16; ++k) {
                    int32_t u = cu * kUnits + 125 + 250 * (k / 4) + (line == 2 ? 60 : 0);
                    int32_t v = cv * kUnits + 125 + 250 * (k % 4);
                    double z = 50.0 + 0.03 * u / kUnits - 0.01 * v / kUnits + noise(random);
                    points.push_back(vork_test::make_point(-v, u, static_cast<int32_t>(std::lround(z * kUnits)), 2,
                                                           line));
                }
    return points;
}

TEST(Precision, NoiseOfKnownSigmaGivesThatRmsdzAndTheLevelsItsRangeMeets) {
    struct Case {
        double sigma;
        int passes[4];
    } cases[] = {{0.005, {1, 1, 1, 1}}, {0.015, {0, 1, 1, 1}}, {0.025, {0, 0, 0, 1}}};
    for (const Case& c : cases) {
        Assessed a(noisy_square(c.sigma, 11));
        ASSERT_EQ(a.totals.line_count, 2);
        for (int L = 0; L < 2; ++L) {
            const vork::PrecisionLine& l = a.line(L);
            // Noise tilts a few cells' planes past the slope limit.
            EXPECT_EQ(l.cells + l.steep_cells, 10000);
            EXPECT_GT(l.cells, 9800);
            EXPECT_EQ(l.degrees_of_freedom, l.cells * 13);
            vork::PrecisionFigures f;
            vork::precision_figures(&l, &f);
            // 130 000 degrees of freedom: the estimate is within 1 % (the
            // 1 mm rounding of the heights adds 0.3 mm in quadrature).
            double expected = std::sqrt(c.sigma * c.sigma + 1e-6 / 12.0);
            EXPECT_NEAR(f.rmsdz, expected, 0.01 * expected) << c.sigma;
            // The range of 16 residuals is about 3.4 sigma (3.53 for 16
            // free normal values, a little less about a fitted plane).
            EXPECT_GT(f.mean_range, 3.2 * c.sigma) << c.sigma;
            EXPECT_LT(f.mean_range, 3.6 * expected) << c.sigma;
            for (int q = 0; q < 4; ++q) EXPECT_EQ(f.passes[q], c.passes[q]) << c.sigma << " QL" << q;
        }
    }
}

using CliResult = vork_test::ToolRun;

CliResult run_cli(const std::vector<std::string>& args) { return vork_test::run_tool(vork_tool::cmd_run, args); }

// A generated survey of four lines over a tilted plane, no buildings or
// trees, a 2 % slope, 8 pts/m² per line with 2 cm noise.
struct Survey : vork_test::SynthSurvey {
    Survey()
        : SynthSurvey([](vork_tool::SynthOptions* o) {
              o->length = 200;
              o->swath = 150;
              o->terrain = vork_tool::kTerrainPlane;
              o->plane_a = 0.02;
              o->plane_b = 0.01;
              o->buildings = o->vegetation = 0;
              o->density = 8;
              o->noise = 0.02;
          }) {}
};

TEST(PrecisionRun, AGeneratedPlaneGivesItsNoiseAndThePlainOutputsStayTheSameAtEveryThreadCount) {
    Survey s;
    vork_test::OptionRuns runs = vork_test::run_option_against_plain(s.joblist, s.dir.path,
                                                                     {"--precision", "--precision-cell", "2"}, "precision");
    ASSERT_EQ(runs.summaries.size(), 3u);
    for (const json& with : runs.summaries) {
        const json& lines = with["precision"]["lines"];
        ASSERT_EQ(lines.size(), 4u);
        for (const json& l : lines) {
            EXPECT_GT(l["cells"].get<int64_t>(), 1000);
            EXPECT_NEAR(l["rmsdz_m"].get<double>(), 0.02, 0.001) << l;
        }
    }
    EXPECT_NE(runs.table.find("Smooth surface precision"), std::string::npos) << runs.table;
}

#ifdef VORK_TEST_GDAL
TEST(PrecisionRun, ThePrecisionGeoTiffHoldsTheCellsMeanRangeAndTheirLineFits) {
    if (!vork::can_write_geotiff()) GTEST_SKIP() << "built without GDAL";
    Survey s;
    std::string tif = s.dir.file("p.tif"), summary = s.dir.file("s.json");
    CliResult run = run_cli({"run", s.joblist, s.dir.file("r"), s.dir.file("g"), "--summary", summary, "--precision",
                             "--precision-cell", "2", "--precision-tif", tif, "--quiet"});
    ASSERT_EQ(run.status, 0) << run.err;
    GDALAllRegister();
    GDALDatasetH ds = GDALOpen(tif.c_str(), GA_ReadOnly);
    ASSERT_NE(ds, nullptr);
    double t[6];
    ASSERT_EQ(GDALGetGeoTransform(ds, t), CE_None);
    EXPECT_EQ(t[1], 2.0);
    int w = GDALGetRasterXSize(ds), h = GDALGetRasterYSize(ds);
    std::vector<float> mean(static_cast<size_t>(w) * h), fits(mean.size());
    ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Read, 0, 0, w, h, mean.data(), w, h, GDT_Float32, 0, 0),
              CE_None);
    ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(ds, 2), GF_Read, 0, 0, w, h, fits.data(), w, h, GDT_Float32, 0, 0),
              CE_None);
    GDALClose(ds);
    // Every line fit is one pixel's: the fits add up to the lines' cells,
    // and the ranges to their sums.
    double fit_count = 0.0, range_sum = 0.0;
    for (size_t k = 0; k < mean.size(); ++k)
        if (fits[k] > 0) {
            fit_count += fits[k];
            range_sum += static_cast<double>(mean[k]) * fits[k];
        }
    json lines = json::parse(read_text(summary))["precision"]["lines"];
    double cells = 0.0, ranges = 0.0;
    for (const json& l : lines) {
        cells += l["cells"].get<double>();
        ranges += l["mean_range_m"].get<double>() * l["cells"].get<double>();
    }
    EXPECT_EQ(fit_count, cells);
    EXPECT_NEAR(range_sum, ranges, 1e-5 * ranges);
}
#endif

TEST(PrecisionRun, PartialRunsAndBadSettingsAreRefused) {
    Survey s;
    EXPECT_EQ(run_cli({"run", "--partial", s.dir.file("p.vpr"), "--precision", s.joblist}).status, 2);
    EXPECT_EQ(run_cli({"run", s.joblist, s.dir.file("r"), s.dir.file("g"), "--precision-slope", "3"}).status, 2);
    EXPECT_EQ(run_cli({"run", s.joblist, s.dir.file("r"), s.dir.file("g"), "--precision", "--precision-slope", "90"})
                  .status,
              2);
    struct Case {
        const char* partial;
        double cell, slope;
        const char* reason;
    } cases[] = {{"q.vpr", 0.0, 0.0, "keep no precision sums"},
                 {nullptr, 3.0, 0.0, "whole number of cells"},
                 {nullptr, 0.0, 95.0, "below 90 degrees"}};
    for (const Case& c : cases) {
        VorkRunOptions o{};
        o.size = sizeof o;
        o.joblist_path = s.joblist.c_str();
        std::string part = c.partial ? s.dir.file(c.partial) : std::string();
        std::string report = s.dir.file("r"), grid = s.dir.file("g");
        if (c.partial) o.partial_path = part.c_str();
        else {
            o.report_path = report.c_str();
            o.grid_path = grid.c_str();
        }
        o.class_count = 1;
        o.classes = kClasses;
        o.cell_size = 5.0f;
        o.dz_limit = 0.5f;
        o.precision = 1;
        o.precision_cell = c.cell;
        o.precision_slope = c.slope;
        VorkRunResult r{};
        r.size = sizeof r;
        EXPECT_EQ(vork_run(&o, &r), 0);
        EXPECT_EQ(r.error_code, VORK_ERROR_ARGUMENT);
        EXPECT_NE(std::string(r.error).find(c.reason), std::string::npos) << r.error;
        vork_run(nullptr, &r);
    }
}

}  // namespace
