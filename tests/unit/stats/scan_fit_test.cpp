// Tests of the scan-angle fit: the least-squares line of known sums, the
// scan angles of both LAS forms read into hundredths of a degree, and end
// to end a flightline rolled by a known angle giving the expected slope in
// mm per degree (its partner the opposite one), the same table at every
// thread count with the plain outputs unchanged, a LAZ file's table equal
// to its LAS twin's, and the refusals: point files and partial runs.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands.h"
#include "fixture.h"
#include "las_fixture.h"
#include "points/las_read.h"
#include "stats/scan_fit.h"
#include "vork.h"

namespace {

using nlohmann::json;
using vork_test::read_text;
using vork_test::TempDir;

constexpr double kPi = 3.14159265358979323846;

TEST(ScanFit, DifferencesOnAStraightLineGiveItsSlopeAndInterceptWithNoError) {
    // dz = 0.02 + 0.003 θ at θ = -20 .. 20 degrees, and a rejected one far off.
    vork::Difference entries[42];
    int n = 0;
    for (int k = -20; k <= 20; ++k) entries[n++] = {0.02 + 0.003 * k, 0, 1, 1, k * 100};
    entries[n++] = {5.0, 0, 1, 0, 1000};
    vork::DifferenceLog log = {entries, n, n};
    vork::ScanFit fit{};
    ASSERT_EQ(vork::add_scan_fit_differences(&fit, &log), 1);
    vork::ScanFitFigures f;
    vork::scan_fit_figures(&fit.lines[0], &f);
    EXPECT_EQ(f.observations, 41);
    EXPECT_NEAR(f.slope_mm_per_deg, 3.0, 1e-9);
    EXPECT_NEAR(f.intercept_m, 0.02, 1e-12);
    EXPECT_NEAR(f.slope_se_mm_per_deg, 0.0, 1e-6);
    EXPECT_NEAR(f.mean_angle_deg, 0.0, 1e-12);
    vork::free_scan_fit(&fit);
}

TEST(ScanFit, TooFewDifferencesOrOneScanAngleLeaveTheLineNotFitted) {
    struct Case {
        int count;
        int angle_step;
    } cases[] = {{2, 100}, {10, 0}};
    for (const Case& c : cases) {
        std::vector<vork::Difference> entries;
        for (int k = 0; k < c.count; ++k) entries.push_back({0.01 * k, 0, 1, 1, k * c.angle_step});
        vork::DifferenceLog log = {entries.data(), c.count, c.count};
        vork::ScanFit fit{};
        ASSERT_EQ(vork::add_scan_fit_differences(&fit, &log), 1);
        vork::ScanFitFigures f;
        vork::scan_fit_figures(&fit.lines[0], &f);
        EXPECT_TRUE(std::isnan(f.slope_mm_per_deg)) << c.count;
        EXPECT_TRUE(std::isnan(f.intercept_m)) << c.count;
        vork::free_scan_fit(&fit);
    }
}

TEST(ScanFit, BothLasFormsOfTheScanAngleReadAsHundredthsOfADegree) {
    struct Case {
        int format;
        int raw;
        int hundredths;
    } cases[] = {{1, 15, 1500}, {1, -90, -9000}, {3, 0, 0},          {6, 5000, 3000},
                 {6, -5000, -3000}, {6, 1, 1},     {6, -1, -1},       {8, 15000, 9000}};
    for (const Case& c : cases) {
        bool extended = c.format >= 6;
        vork::LasConversion conversion{};
        conversion.return_bits = extended ? 4 : 3;
        conversion.gps_offset = -1;
        conversion.scan_offset = extended ? 18 : 16;
        conversion.scan_wide = extended;
        las_fixture::LasPoint p{0, 0, 0, 2, 1};
        p.has_scan_angle = true;
        p.scan_angle = c.raw;
        std::vector<uint8_t> bytes;
        las_fixture::put_point(bytes, 0, c.format, las_fixture::kFormatLength[c.format], p);
        vork::PointExtras extras{};
        vork::las_convert_extras(&conversion, bytes.data(), &extras);
        EXPECT_EQ(extras.scan_angle, c.hundredths) << c.format << " " << c.raw;
    }
}

// Two lines over one 100 m square, both flown north along x = 50 m at
// 1000 m above the flat ground, 0.5 m lattices a quarter metre apart, in
// LAS 1.4 format 6 (scan angles in 0.006 degree steps). Line 2 is rolled:
// its heights rise by tan(roll) per metre across track.
std::vector<uint8_t> rolled_survey(double tan_roll) {
    las_fixture::LasSpec spec;
    spec.version_minor = 4;
    spec.point_format = 6;
    spec.scale[0] = spec.scale[1] = spec.scale[2] = 0.001;
    for (int line = 1; line <= 2; ++line)
        for (int j = 0; j < 200; ++j)
            for (int i = 0; i < 200; ++i) {
                double x = 0.25 * line + 0.5 * i, y = 0.25 * line + 0.5 * j;
                double z = 100.0 + (line == 2 ? (x - 50.0) * tan_roll : 0.0);
                las_fixture::LasPoint p{static_cast<int32_t>(std::lround(x * 1000)),
                                        static_cast<int32_t>(std::lround(y * 1000)),
                                        static_cast<int32_t>(std::lround(z * 1000)), 2,
                                        static_cast<uint16_t>(line)};
                p.return_number = p.return_count = 1;
                p.has_scan_angle = true;
                double theta = std::atan((x - 50.0) / 1000.0) * 180.0 / kPi;
                p.scan_angle = static_cast<int>(std::lround(theta / 0.006));
                spec.points.push_back(p);
            }
    return las_fixture::las_bytes(spec);
}

using CliResult = vork_test::ToolRun;

CliResult run_cli(const std::vector<std::string>& args) { return vork_test::run_tool(vork_tool::cmd_run, args); }

TEST(ScanFitRun, ALineRolledByAKnownAngleGivesTheExpectedSlopeInMillimetresPerDegree) {
    TempDir dir;
    // A roll of 0.0573 degrees (tan = 0.001): at 1000 m above ground dz is
    // 1000 · tan θ · 0.001 = tan θ metres, 1000 · (π / 180) · 0.001 m =
    // 17.45 mm per degree near nadir (sec²θ adds 0.1 % at these ±2.9°).
    std::string las = dir.file("rolled.las"), summary = dir.file("s.json");
    las_fixture::write_bytes(las, rolled_survey(0.001));
    CliResult run = run_cli({"run", "--report", dir.file("r"), "--grid", dir.file("g"), "--summary", summary,
                             "--quiet", "--scan-angle-fit", las});
    ASSERT_EQ(run.status, 0) << run.err;
    const double expected = 1000.0 * (kPi / 180.0) * 0.001 * 1000.0;
    json lines = json::parse(read_text(summary))["scan_angle_fit"]["lines"];
    ASSERT_EQ(lines.size(), 2u);
    for (const json& l : lines) {
        double sign = l["line"] == 2 ? 1.0 : -1.0;   // line 1 measured on the rolled line reads the tilt reversed
        EXPECT_GT(l["observations"].get<int64_t>(), 30000);
        EXPECT_NEAR(l["slope_mm_per_deg"].get<double>(), sign * expected, 0.002 * expected) << l;
        EXPECT_LT(l["slope_se_mm_per_deg"].get<double>(), 0.01);
        // No height offset: within the half millimetre of rounding the heights to 1 mm.
        EXPECT_NEAR(l["intercept_m"].get<double>(), 0.0, 5e-4) << l;
    }
    EXPECT_NE(run.out.find("Scan-angle fit"), std::string::npos) << run.out;

    // The same table at every thread count; the plain outputs as without it.
    CliResult plain = run_cli({"run", "--report", dir.file("r0"), "--grid", dir.file("g0"), "--threads", "1", las});
    ASSERT_EQ(plain.status, 0) << plain.err;
    std::string tables;
    for (const char* threads : {"1", "3", "8"}) {
        CliResult again = run_cli({"run", "--report", dir.file("r"), "--grid", dir.file("g"), "--threads", threads,
                                   "--scan-angle-fit", las});
        ASSERT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(read_text(dir.file("r")), read_text(dir.file("r0")));
        EXPECT_EQ(read_text(dir.file("g")), read_text(dir.file("g0")));
        ASSERT_EQ(again.out.substr(0, plain.out.size()), plain.out);
        std::string table = again.out.substr(plain.out.size());
        if (tables.empty()) tables = table;
        EXPECT_EQ(table, tables) << threads;
    }
}

TEST(ScanFitRun, ALazFileGivesTheTableOfItsLasTwin) {
    const std::string shared = std::string(VORK_SHARED_DIR) + "/data/";
    if (!vork_test::file_exists(shared + "laz/faceraster.laz")) GTEST_SKIP() << "shared LAZ files not found";
    TempDir dir;
    std::string out[2];
    const std::string files[2] = {shared + "laz/faceraster.laz", shared + "faceraster.las"};
    for (int k = 0; k < 2; ++k) {
        CliResult run = run_cli({"run", "--report", dir.file("r"), "--grid", dir.file("g"), "--quiet",
                                 "--scan-angle-fit", files[k]});
        ASSERT_EQ(run.status, 0) << run.err;
        out[k] = run.out;
    }
    EXPECT_EQ(out[0], out[1]);
    EXPECT_NE(out[0].find("mm/deg"), std::string::npos) << out[0];
}

TEST(ScanFitRun, PointFilesAndPartialRunsAreRefusedWithTheReason) {
    TempDir dir;
    std::string points = dir.file("p.bin");
    vork_test::write_point_file(points, vork_test::make_header(100), vork_test::overlap(0, 0, 12, 1, 2));
    CliResult run = run_cli({"run", "--report", dir.file("r"), "--grid", dir.file("g"), "--quiet",
                             "--scan-angle-fit", points});
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find("point files carry no scan angle"), std::string::npos) << run.err;
    vork_test::write_text(dir.file("jobs"), "B " + points + "\n");
    EXPECT_EQ(run_cli({"run", "--partial", dir.file("p.vpr"), "--scan-angle-fit", dir.file("jobs")}).status, 2);
    VorkRunOptions o{};
    o.size = sizeof o;
    o.joblist_path = nullptr;
    std::string jobs = dir.file("jobs"), part = dir.file("q.vpr");
    o.joblist_path = jobs.c_str();
    o.partial_path = part.c_str();
    int32_t classes[] = {2};
    o.class_count = 1;
    o.classes = classes;
    o.cell_size = 5.0f;
    o.dz_limit = 0.5f;
    o.scan_angle_fit = 1;
    VorkRunResult r{};
    r.size = sizeof r;
    EXPECT_EQ(vork_run(&o, &r), 0);
    EXPECT_EQ(r.error_code, VORK_ERROR_ARGUMENT);
    EXPECT_NE(std::string(r.error).find("partial runs and their merge refuse it"), std::string::npos) << r.error;
    vork_run(nullptr, &r);
}

}  // namespace
