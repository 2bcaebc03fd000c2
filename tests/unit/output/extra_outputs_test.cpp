// Tests of the extra outputs as a run writes them: the coordinate system the
// rasters get (option, first file, none with a warning), the EPSG option's
// accepted forms, and the printed pair and verdict tables.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "base/fault.h"
#include "fixture.h"
#include "output/extra_outputs.h"
#include "output/raster_write.h"
#include "run_tables.h"

namespace {

// The prefix is needed and may be in lower case. What follows has to be a positive number made of
// digits alone, so a bare code, a path and a web address are all refused.
TEST(ParseEpsg, OnlyAnEpsgCodeIsAccepted) {
    struct Case {
        const char* text;
        int ok;
        int32_t epsg;
    } cases[] = {{"EPSG:25832", 1, 25832}, {"epsg:4326", 1, 4326}, {"EPSG:0", 0, 0},     {"EPSG:", 0, 0},
                 {"EPSG:12a", 0, 0},       {"EPSG:1234567", 0, 0}, {"/etc/passwd", 0, 0}, {"http://x/y", 0, 0},
                 {"25832", 0, 0},          {"EPSG:-5", 0, 0}};
    for (const Case& c : cases) {
        int32_t epsg = 0;
        EXPECT_EQ(vork::parse_epsg(c.text, &epsg), c.ok) << c.text;
        // The output value is checked only for accepted texts; what a refusal leaves in it is not
        // part of the test.
        if (c.ok) {
            EXPECT_EQ(epsg, c.epsg);
        }
    }
}

// A differing system is not an error: the call still returns 1 and only sets the flag. Repeating
// the first file's text leaves the flag clear, while a bare EPSG code after a text counts as
// different and does not replace the stored text.
TEST(RasterCrsState, TheFirstFileDecidesAndADifferentOneIsNoted) {
    vork::RasterCrsState crs{};
    ASSERT_EQ(vork::note_file_crs(&crs, 0, "PROJCS[\"a\"]", nullptr), 1);
    ASSERT_EQ(vork::note_file_crs(&crs, 0, "PROJCS[\"a\"]", nullptr), 1);
    EXPECT_FALSE(crs.differs);
    ASSERT_EQ(vork::note_file_crs(&crs, 2154, nullptr, nullptr), 1);
    EXPECT_TRUE(crs.differs);
    EXPECT_STREQ(crs.wkt, "PROJCS[\"a\"]");
    // The state owns its copy of the text. Nothing else in this test releases it, since no
    // ExtraState is involved.
    vork::vork_free(crs.wkt);
}

struct Extras {
    vork::ExtraRequest request{};
    vork::ExtraState state{};
    vork::RunTotals totals{};
    vork::RunSummary summary{};
    vork::PairTable pairs{};
    vork::RunVerdicts verdicts{};
    vork::SummaryInputs inputs{};
    vork_test::TempDir dir;
    char warning[256] = "";
    vork::RunError error = {VORK_OK, ""};
    Extras() {
        request.geotiff_path = nullptr;
        vork::reset_run_totals(&totals);
        // The line number 4 is not the array index; add_line returns the index at which this
        // line's sums are kept.
        int32_t L = vork::add_line(&totals, 4);
        totals.line_obs[L] = 2;
        // The RMS is the root of 0.02 / 2, that is 0.1 m, which is what the requirement test below
        // relies on.
        totals.line_sum_dz2[L] = 0.02;
        totals.line_max_dz[L] = 0.1;
        vork::add_pair_difference(&pairs, 4, 5, 0.1, 1);
        vork::add_pair_difference(&pairs, 4, 5, 0.1, 1);
        // The summary is computed from the totals, so this has to come after the line's sums are
        // set.
        EXPECT_EQ(vork::summarize_run(&totals, &summary), 1);
        inputs.version = "test";
        inputs.outcome = "completed";
        inputs.cell_size_m = 5.0;
    }
    void start() {
        // Kept out of the constructor because the state is set up from the request, which each
        // test completes first. The 5.0 m cell matches cell_size_m in the inputs.
        vork::init_extra_state(&state, &request, 5.0);
        // The point is the centre of the first 5 m cell. Its sums repeat the line's: 0.02 over 2
        // observations.
        vork::raster_add_sums(&state.raster, 2.5, 2.5, 0.02, 2);
    }
    int write() {
        return vork::write_extra_outputs(&request, &state, &inputs, &summary, &pairs, &verdicts, warning,
                                         sizeof warning, &error);
    }
    // Runs after a failed ASSERT as well, so whatever write() had allocated by then is released on
    // every path out of a test.
    ~Extras() {
        vork::free_run_verdicts(&verdicts);
        vork::free_extra_state(&state);
        vork::free_pair_table(&pairs);
        vork::free_run_summary(&summary);
        vork::free_run_totals(&totals);
    }
};

TEST(ExtraOutputs, RastersWithoutACoordinateSystemWarnAndTheSummaryNamesThem) {
    if (!vork::can_write_geotiff()) GTEST_SKIP() << "built without GDAL";
    Extras x;
    std::string tif = x.dir.file("rms.tif"), json = x.dir.file("s.json");
    x.request.geotiff_path = tif.c_str();
    x.request.summary_path = json.c_str();
    vork::requirement_for_class("QL1", &x.request.requirement);
    x.start();
    // No code and no text means the file declares nothing. The reason passed here comes back in
    // brackets in the warning checked below.
    ASSERT_EQ(vork::note_file_crs(&x.state.crs, 0, nullptr, "the LAS file declares no coordinate system"), 1);
    ASSERT_EQ(x.write(), 1) << x.error.text;
    EXPECT_STREQ(x.warning,
                 "the rasters have no coordinate system (the LAS file declares no coordinate system); give one "
                 "with --crs");
    EXPECT_TRUE(vork_test::file_exists(tif));
    nlohmann::json doc = nlohmann::json::parse(vork_test::read_text(json));
    // Only the raster that was asked for is named by its path; the other one is present in the
    // summary as null.
    EXPECT_EQ(doc["rasters"]["geotiff"], tif);
    EXPECT_TRUE(doc["rasters"]["separation"].is_null());
    EXPECT_EQ(doc["requirement"]["overall"], "fail");   // RMS 0.1 m against 0.08 m
}

TEST(ExtraOutputs, TheOptionsCrsWinsOverTheFiles) {
    if (!vork::can_write_geotiff()) GTEST_SKIP() << "built without GDAL";
    Extras x;
    std::string tif = x.dir.file("sep.tif"), json = x.dir.file("s.json");
    x.request.separation_path = tif.c_str();
    x.request.summary_path = json.c_str();
    x.request.crs_epsg = 25832;
    x.start();
    // The file's 2154 disagrees with the option's 25832. The option wins, and the disagreement
    // brings no warning.
    ASSERT_EQ(vork::note_file_crs(&x.state.crs, 2154, nullptr, nullptr), 1);
    ASSERT_EQ(x.write(), 1) << x.error.text;
    EXPECT_STREQ(x.warning, "");
    nlohmann::json doc = nlohmann::json::parse(vork_test::read_text(json));
    EXPECT_EQ(doc["rasters"]["crs"], "EPSG:25832");
    // No requirement was set, yet the separation raster still has a limit of 0.08 m, and the
    // summary records it while its requirement stays null.
    EXPECT_EQ(doc["rasters"]["separation_limit_m"], 0.08);
    EXPECT_TRUE(doc["requirement"].is_null());
}

TEST(ExtraOutputs, ARasterThatCannotBeWrittenFailsWithoutASummary) {
    if (!vork::can_write_geotiff()) GTEST_SKIP() << "built without GDAL";
    Extras x;
    // The folder "missing" is never created, so the raster cannot be opened for writing.
    std::string tif = x.dir.file("missing/rms.tif"), json = x.dir.file("s.json");
    x.request.geotiff_path = tif.c_str();
    x.request.summary_path = json.c_str();
    x.start();
    EXPECT_EQ(x.write(), 0);
    EXPECT_NE(std::strstr(x.error.text, "rms.tif"), nullptr) << x.error.text;
    // A summary must not exist beside a raster that failed, as it would name a file that is not
    // there. The verdicts must likewise be left unallocated.
    EXPECT_FALSE(vork_test::file_exists(json));
    EXPECT_EQ(x.verdicts.lines, nullptr);
}

// The "all" figures are made to differ from the accepted ones (one more observation, twice the
// RMS, three times the maximum), so a table that mixes up the two groups of columns cannot match.
VorkPairStats pair(int32_t a, int32_t b, int64_t n, double mean, double rms, double max, int32_t verdict) {
    VorkPairStats p{};
    p.point_line = a;
    p.surface_line = b;
    p.accepted = {n, mean, rms, max};
    p.all = {n + 1, mean, rms * 2, max * 3};
    p.verdict = verdict;
    return p;
}

// The print functions want a FILE*, so the text goes through a temporary file. The rewind between
// writing and reading is required, and lines longer than the buffer are joined again by the
// appending loop.
std::string printed(const std::function<void(FILE*)>& print) {
    FILE* f = std::tmpfile();
    print(f);
    std::rewind(f);
    std::string text;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, f)) text += buffer;
    std::fclose(f);
    return text;
}

TEST(RunTables, PairAndVerdictTablesShowEveryPairAndTheFailingOnes) {
    // The first pair's second half follows from pair(): 1200 + 1 = 1201, 0.034 * 2 = 0.068 and
    // -0.15 * 3 = -0.450, the figures in the row looked for below.
    VorkPairStats pairs[2] = {pair(1, 2, 1200, 0.031, 0.034, -0.15, VORK_PASS),
                              pair(2, 1, 1100, -0.030, 0.09, 0.2, VORK_FAIL)};
    VorkLineStats lines[1] = {{1, {1200, 0.031, 0.034, -0.15}, VORK_PASS}};
    VorkRunResult r{};
    r.observations = 2300;
    r.rms = 0.066;
    r.max_dz = 0.2;
    r.pairs = pairs;
    r.pair_count = 2;
    r.lines = lines;
    r.line_count = 1;
    // The run fails although its global verdict passes (0.066 m against 0.08 m), because pair 2 on
    // 1 breaks both limits: 0.090 m over 0.080 m and 0.200 m over 0.160 m.
    r.verdict = VORK_FAIL;
    r.global_verdict = VORK_PASS;
    r.required_rms = 0.08;
    r.required_abs = 0.16;
    std::string table = printed([&](FILE* f) { vork_tool::print_pair_table(f, &r, 0.5f); });
    EXPECT_NE(table.find("       1      2       1200   +0.031   0.034   -0.150  |       1201   0.068   -0.450\n"),
              std::string::npos)
        << table;
    EXPECT_NE(table.find("       2      1       1100   -0.030   0.090   +0.200  |"), std::string::npos) << table;
    std::string verdicts = printed([&](FILE* f) { vork_tool::print_verdicts(f, &r, "QL2"); });
    EXPECT_NE(verdicts.find("Requirement QL2: RMS(dZ) <= 0.080 m, |dz| <= 0.160 m\n"), std::string::npos) << verdicts;
    EXPECT_NE(verdicts.find("  pair 2 on 1            fail     RMS 0.090 m, max +0.200 m\n"), std::string::npos)
        << verdicts;
    // Only failing pairs are listed with the verdicts; a passing one is counted in "1 of 2" and
    // nothing more.
    EXPECT_EQ(verdicts.find("pair 1 on 2"), std::string::npos);
    EXPECT_NE(verdicts.find("  1 of 2 pairs failed\nVerdict: FAIL\n"), std::string::npos) << verdicts;
}

}  // namespace
