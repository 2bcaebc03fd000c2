// Tests of the point density: the cell sizes that divide a square, two
// interleaved lines of 1 pt/m² each giving exactly the QL2 density, a thinned
// patch failing QL2 and showing as the share of the area that misses it, the
// single-swath density of every line; end to end the plain outputs
// unchanged, the same table at every thread count, the summary's figures and
// the refusal in partial runs.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands.h"
#include "fixture.h"
#include "option_runs.h"
#include "las_fixture.h"
#include "output/raster_write.h"
#include "stats/density.h"
#include "synth.h"
#include "vork.h"

#if __has_include(<gdal.h>)
#include <gdal.h>
// Defined where the GDAL headers are found, since the GeoTIFF test and its pixel reader call GDAL
// directly and would not compile elsewhere.
#define VORK_TEST_GDAL 1
#endif

namespace {

using nlohmann::json;
using vork_test::read_text;
using vork_test::TempDir;

// A square is 100 m on a side, so 2.5 m gives 40 cells a side and passes, while 3 m gives 33.3 and
// fails. Dividing evenly is not enough: 0.05 m would give 2000 a side and is refused, 0.1 m with
// 1000 is accepted. NaN and infinity must be refused as well.
TEST(Density, TheCellMustDivideTheSquareIntoWholeCells) {
    struct Case {
        double cell_m;
        int valid;
    } cases[] = {{1.0, 1}, {0.5, 1}, {2.0, 1}, {0.1, 1}, {100.0, 1}, {2.5, 1}, {3.0, 0},
                 {0.05, 0}, {200.0, 0}, {0.0, 0}, {-1.0, 0}, {std::nan(""), 0}, {INFINITY, 0}};
    for (const Case& c : cases) EXPECT_EQ(vork::density_cell_valid(c.cell_m), c.valid) << c.cell_m;
}

// The index runs from the strictest level to the loosest, with QL2 at 2 and QL3 at 3; the later
// tests index `passes` and `share_meeting` the same way. Both tables must hold an entry for each
// of the kDensityLevels levels.
TEST(Density, TheLevelsRequireTheirAggregateNominalPulseDensity) {
    const double anpd[] = {8.0, 8.0, 2.0, 0.5};
    const double anps[] = {0.354, 0.354, 0.707, 1.414};
    for (int q = 0; q < vork::kDensityLevels; ++q) {
        EXPECT_EQ(vork::density_level_anpd(q), anpd[q]);
        // Spacing is one over the root of the density: 1 / sqrt(8) = 0.35355. The table is rounded
        // to three decimals, hence a tolerance of half a thousandth.
        EXPECT_NEAR(vork::density_level_anps(q), anps[q], 5e-4);
    }
}

// Two lines over one 100 m square at 100 units per metre, each a 1 m
// lattice, line 2 half a metre from line 1 in both directions: every 1 m
// cell of the grid (which starts at the smallest coordinates) holds one
// point of each. `thinned`: line 2 leaves out a 20 m by 20 m patch.
std::vector<vork::PointRecord> two_lines(bool thinned) {
    std::vector<vork::PointRecord> points = vork_test::lattice(25, 25, 100, 100, 100, 0, 2, 1);
    for (int32_t j = 0; j < 100; ++j)
        for (int32_t i = 0; i < 100; ++i)
            if (!thinned || i >= 20 || j >= 20) points.push_back(vork_test::make_point(75 + 100 * i, 75 + 100 * j, 0, 2, 2));
    return points;
}

// Takes one square through the required order: init_density, count_density_square, then
// density_figures, which works from the finished totals. It owns the totals and frees them when it
// goes. The count is checked with EXPECT because gtest's ASSERT macros return, which a constructor
// does not allow.
struct Counted {
    vork::DensityTotals totals{};
    vork::DensityFigures figures{};
    explicit Counted(const std::vector<vork::PointRecord>& points, double cell_m = 1.0) {
        vork::init_density(&totals, cell_m);
        // The square as the grid has it: u = y and v = -x from their minima.
        vork::DensitySquare square = {25.0, -9975.0, 100.0};
        EXPECT_EQ(vork::count_density_square(&totals, &square, points.data(), static_cast<int32_t>(points.size())), 1);
        vork::density_figures(&totals, &figures);
    }
    ~Counted() { vork::free_density(&totals); }
};

TEST(Density, TwoLinesOfOnePointPerSquareMetreMeetQl2AndQl3ButNotQl1) {
    Counted c(two_lines(false));
    EXPECT_EQ(c.totals.points, 20000);
    EXPECT_EQ(c.totals.cells, 10000);
    // The histogram is indexed by the number of points in a cell, so entry 2 counts the cells
    // holding exactly two.
    EXPECT_EQ(c.totals.histogram[2], 10000);
    // 20000 points over 10000 cells of 1 m² is exactly 2.0, right on the QL2 limit. The comparison
    // must therefore be "at least": a strict one would fail both the level and its share of the
    // area.
    EXPECT_EQ(c.figures.anpd, 2.0);
    EXPECT_EQ(c.figures.anps, 1.0 / std::sqrt(2.0));
    EXPECT_EQ(c.figures.area_m2, 10000.0);
    const int passes[] = {0, 0, 1, 1};
    const double shares[] = {0.0, 0.0, 1.0, 1.0};
    for (int q = 0; q < vork::kDensityLevels; ++q) {
        EXPECT_EQ(c.figures.passes[q], passes[q]) << q;
        EXPECT_EQ(c.figures.share_meeting[q], shares[q]) << q;
    }
    // Stops the test here on a wrong count, since the loop below reads two line entries.
    ASSERT_EQ(c.totals.line_count, 2);
    for (int L = 0; L < 2; ++L) {
        EXPECT_EQ(c.totals.lines[L].line, L + 1);
        EXPECT_EQ(c.totals.lines[L].points, 10000);
        EXPECT_EQ(c.totals.lines[L].cells, 10000);
        EXPECT_EQ(vork::density_line_anpd(&c.totals, &c.totals.lines[L]), 1.0);
    }
}

TEST(Density, AThinnedPatchFailsQl2AndShowsInTheShareOfTheArea) {
    Counted c(two_lines(true));
    EXPECT_EQ(c.totals.points, 19600);
    EXPECT_EQ(c.totals.cells, 10000);
    EXPECT_EQ(c.totals.histogram[1], 400);
    EXPECT_EQ(c.figures.anpd, 1.96);
    EXPECT_EQ(c.figures.passes[2], 0);
    EXPECT_EQ(c.figures.passes[3], 1);
    EXPECT_EQ(c.figures.share_meeting[2], 0.96);
    EXPECT_EQ(c.figures.share_meeting[3], 1.0);
    // Line 2's own density is still 1 pt/m²: it counts only the cells it reaches.
    EXPECT_EQ(c.totals.lines[1].points, 9600);
    EXPECT_EQ(c.totals.lines[1].cells, 9600);
}

TEST(Density, CellsOfTwoMetresHoldFourTimesThePointsOnAQuarterOfTheCells) {
    Counted c(two_lines(false), 2.0);
    EXPECT_EQ(c.totals.cells, 2500);
    // A 2 m cell takes 4 points of each line, so the histogram entry is 8, a count and not a
    // density. Divided by the cell's 4 m² it is again 2 pts/m².
    EXPECT_EQ(c.totals.histogram[8], 2500);
    EXPECT_EQ(c.figures.anpd, 2.0);
    EXPECT_EQ(c.totals.lines[0].cells, 2500);
}

TEST(Density, SquaresAddUpAndAnEmptySquareCountsNothing) {
    vork::DensityTotals t{};
    vork::init_density(&t, 1.0);
    std::vector<vork::PointRecord> points = two_lines(false);
    vork::DensitySquare square = {25.0, -9975.0, 100.0};
    for (int k = 0; k < 3; ++k)
        ASSERT_EQ(vork::count_density_square(&t, &square, points.data(), static_cast<int32_t>(points.size())), 1);
    // A null pointer is acceptable with a count of zero; the call still reports success and the
    // totals below stay at three squares' worth.
    ASSERT_EQ(vork::count_density_square(&t, &square, nullptr, 0), 1);
    EXPECT_EQ(t.points, 60000);
    EXPECT_EQ(t.cells, 30000);
    EXPECT_EQ(t.lines[0].cells, 30000);
    vork::free_density(&t);
}

using CliResult = vork_test::ToolRun;

CliResult run_cli(const std::vector<std::string>& args) { return vork_test::run_tool(vork_tool::cmd_run, args); }

TEST(DensityRun, AFileOfKnownDensityPassesAndFailsAtTheRightLevels) {
    TempDir dir;
    struct Case {
        bool thinned;
        const char* ql2;
        double anpd;
    } cases[] = {{false, "QL2 (>= 2 pts/m2): pass, 100.0 % of the area meets it", 2.0},
                 {true, "QL2 (>= 2 pts/m2): fail, 96.0 % of the area meets it", 1.96}};
    for (const Case& c : cases) {
        std::string points = dir.file("p.bin"), summary = dir.file("s.json");
        // The second case writes over the files of the first, so the run has to finish and its
        // summary be read within the same pass of the loop.
        vork_test::write_point_file(points, vork_test::make_header(100), two_lines(c.thinned));
        vork_test::write_text(dir.file("jobs"), "B " + points + "\n");
        // The level lines are looked for in standard output although --quiet is given, so that
        // option must not silence the density table.
        CliResult run = run_cli({"run", dir.file("jobs"), dir.file("r"), dir.file("g"), "--density", "--summary",
                                 summary, "--quiet"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(c.ql2), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("QL3 (>= 0.5 pts/m2): pass"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("QL1 (>= 8 pts/m2): fail"), std::string::npos) << run.out;
        json d = json::parse(read_text(summary))["density"];
        EXPECT_EQ(d["cell_m"].get<double>(), 1.0);
        EXPECT_EQ(d["density_per_m2"].get<double>(), c.anpd);
        EXPECT_EQ(d["levels"][2]["level"], "QL2");
        EXPECT_EQ(d["levels"][2]["passes"].get<bool>(), !c.thinned);
        EXPECT_EQ(d["levels"][3]["share_of_area_meeting"].get<double>(), 1.0);
        ASSERT_EQ(d["lines"].size(), 2u);
        EXPECT_EQ(d["lines"][1]["density_per_m2"].get<double>(), 1.0);
        EXPECT_EQ(d["lines"][1]["spacing_m"].get<double>(), 1.0);
    }
}

#ifdef VORK_TEST_GDAL
// Reads a single pixel, with y counted down from the top row of the image. A failed read is
// recorded as a test failure and yields 0.
float band_value(GDALDatasetH ds, int band, int x, int y) {
    float v = 0;
    EXPECT_EQ(GDALRasterIO(GDALGetRasterBand(ds, band), GF_Read, x, y, 1, 1, &v, 1, 1, GDT_Float32, 0, 0), CE_None);
    return v;
}

TEST(DensityRun, TheDensityGeoTiffHoldsEachCellsDensityAndShowsTheThinnedPatch) {
    // Having the GDAL headers for this test does not mean the library was built with GDAL, so that
    // is asked at run time.
    if (!vork::can_write_geotiff()) GTEST_SKIP() << "built without GDAL";
    TempDir dir;
    std::string points = dir.file("p.bin"), tif = dir.file("d.tif");
    vork_test::write_point_file(points, vork_test::make_header(100), two_lines(true));
    vork_test::write_text(dir.file("jobs"), "B " + points + "\n");
    CliResult run = run_cli({"run", dir.file("jobs"), dir.file("r"), dir.file("g"), "--density", "--density-tif", tif,
                             "--quiet"});
    ASSERT_EQ(run.status, 0) << run.err;
    // GDAL's drivers must be registered before GDALOpen can recognise the file.
    GDALAllRegister();
    GDALDatasetH ds = GDALOpen(tif.c_str(), GA_ReadOnly);
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(GDALGetRasterXSize(ds), 100);
    EXPECT_EQ(GDALGetRasterYSize(ds), 100);
    double t[6];
    ASSERT_EQ(GDALGetGeoTransform(ds, t), CE_None);
    // The image's edges are expected on whole metres, 0 at the left and 100 at the top, although
    // the first point lies at 0.25 m. A pixel still holds one point of each line, at 0.25 and 0.75
    // m.
    EXPECT_EQ(t[0], 0.0);
    EXPECT_EQ(t[1], 1.0);
    EXPECT_EQ(t[3], 100.0);
    // The thinned 20 m patch is the south-west corner: image rows 80 to 99.
    struct Pixel {
        // The middle pixels straddle the patch's edges: columns 19 and 20 in row 80, then row 79
        // above it. Row 80 covers y from 19 to 20 m, so a flipped or shifted image would show
        // here.
        int x, y;
        float density;
    } pixels[] = {{0, 99, 1.0f}, {19, 80, 1.0f}, {20, 80, 2.0f}, {19, 79, 2.0f}, {50, 10, 2.0f}, {99, 0, 2.0f}};
    for (const Pixel& p : pixels) {
        EXPECT_EQ(band_value(ds, 1, p.x, p.y), p.density) << p.x << "," << p.y;
        EXPECT_EQ(band_value(ds, 2, p.x, p.y), 1.0f) << p.x << "," << p.y;
    }
    GDALClose(ds);
    // A GeoTIFF without the figure is a usage error; a failed run leaves none.
    EXPECT_EQ(run_cli({"run", dir.file("jobs"), dir.file("r"), dir.file("g"), "--density-tif", tif}).status, 2);
}
#endif

TEST(DensityRun, FirstReturnsCountPulsesAsTheStandardDoes) {
    // The two interleaved lines as LAS, every pulse with a second return
    // half a metre below: 2 pulses but 4 points per m².
    TempDir dir;
    las_fixture::LasSpec spec;
    spec.point_format = 1;
    for (const vork::PointRecord& r : two_lines(false))
        for (int k = 1; k <= 2; ++k) {
            // The second return keeps the position, class and line of the first, so it falls in
            // the same cell and only the return numbers tell the two apart. 50 units are half a
            // metre at 100 units per metre.
            las_fixture::LasPoint p{r.x, r.y, r.z - 50 * (k - 1), 2, r.line};
            p.return_number = k;
            p.return_count = 2;
            spec.points.push_back(p);
        }
    std::string las = dir.file("p.las");
    las_fixture::write_bytes(las, las_fixture::las_bytes(spec));
    // Over 10000 m² there are 40000 points, of which 20000 are first returns: 4.000 against 2.000.
    struct Case {
        const char* returns;
        const char* aggregate;
    } cases[] = {{"first", "aggregate: 2.000 pts/m2"}, {"all", "aggregate: 4.000 pts/m2"}};
    for (const Case& c : cases) {
        CliResult run = run_cli({"run", "--report", dir.file("r"), "--grid", dir.file("g"), "--density", "--returns",
                                 c.returns, "--quiet", las});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(c.aggregate), std::string::npos) << c.returns << "\n" << run.out;
    }
}

// A generated survey of four lines over hills.
struct Survey : vork_test::SynthSurvey {
    explicit Survey(int las = 0)
        : SynthSurvey([las](vork_tool::SynthOptions* o) {
              o->length = 300;
              o->swath = 150;
              o->las = las;
          }) {}
};

TEST(DensityRun, ThePlainOutputsStayByteIdenticalAndTheTableIsTheSameAtEveryThreadCount) {
    for (int las : {0, 1}) {
        Survey s(las);
        vork_test::OptionRuns runs = vork_test::run_option_against_plain(s.joblist, s.dir.path, {"--density"}, "density");
        // Without this check the loop below would pass on an empty list.
        ASSERT_EQ(runs.summaries.size(), 3u);
        // The generator's 2 pts/m² per line, more where lines overlap.
        for (const json& with : runs.summaries) EXPECT_GT(with["density"]["density_per_m2"].get<double>(), 1.5);
        EXPECT_NE(runs.table.find("Point density"), std::string::npos);
    }
}

TEST(DensityRun, PartialRunsAndBadCellsAreRefusedWithAReason) {
    Survey s;
    // The command line refuses both misuses with status 2: density in a partial run, and a cell
    // size without --density. The cases below put refusals to vork_run itself and check its error
    // code and reason.
    EXPECT_EQ(run_cli({"run", "--partial", s.dir.file("p.vpr"), "--density", s.joblist}).status, 2);
    EXPECT_EQ(run_cli({"run", s.joblist, s.dir.file("r"), s.dir.file("g"), "--density-cell", "2"}).status, 2);
    struct Case {
        const char* partial;
        double cell;
        const char* reason;
    } cases[] = {{"q.vpr", 0.0, "partial runs and their merge keep no counts"},
                 {nullptr, 3.0, "whole number of cells"}};
    for (const Case& c : cases) {
        VorkRunOptions o{};
        o.size = sizeof o;
        o.joblist_path = s.joblist.c_str();
        // The options record holds bare pointers, so these strings have to live until vork_run
        // returns.
        std::string part = c.partial ? s.dir.file(c.partial) : std::string();
        std::string report = s.dir.file("r"), grid = s.dir.file("g");
        if (c.partial) o.partial_path = part.c_str();
        else {
            // A run that is not partial needs its report and grid paths, or a missing path could
            // be the failure reported instead of the cell size.
            o.report_path = report.c_str();
            o.grid_path = grid.c_str();
        }
        int32_t classes[] = {2};
        o.class_count = 1;
        o.classes = classes;
        o.cell_size = 5.0f;
        o.dz_limit = 0.5f;
        o.density = 1;
        o.density_cell = c.cell;
        VorkRunResult r{};
        r.size = sizeof r;
        EXPECT_EQ(vork_run(&o, &r), 0);
        EXPECT_EQ(r.error_code, VORK_ERROR_ARGUMENT);
        EXPECT_NE(std::string(r.error).find(c.reason), std::string::npos) << r.error;
        // Releases what the result holds, after the last use of r.error.
        vork_run(nullptr, &r);
    }
}

}  // namespace
