// End-to-end runs on generated surveys over an exact plane without noise:
// every accepted height difference is then exactly the offset between two
// flightlines, so the report and every grid line can be predicted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "synth.h"
#include "vork.h"

namespace {

using vork_test::TempDir;

struct RunOutput {
    int32_t result;
    std::string report;
    std::vector<std::string> grid_lines;
    std::string stdout_text;
};

// Entry i of offsets becomes the height offset in metres of flightline i + 1 in the report: {0.0,
// 0.05} raises flightline 2 by 5 cm. Lines beyond the list keep their default offset, and the list
// must not outgrow line_offset, since the copy checks no bound.
vork_tool::SynthOptions plane_survey(int32_t lines, std::vector<double> offsets) {
    vork_tool::SynthOptions o;
    vork_tool::synth_default_options(&o);
    o.lines = lines;
    o.terrain = vork_tool::kTerrainPlane;
    o.noise = 0.0;
    o.length = 300;
    o.swath = 200;
    o.density = 2;
    o.buildings = 0;
    o.vegetation = 0;
    for (size_t i = 0; i < offsets.size(); ++i) o.line_offset[i] = offsets[i];
    return o;
}

// The result is handed back unchecked, so a test must look at it before it trusts the report. The
// last two run arguments are a 5 m cell and a 0.5 m height limit; the 0.05 m offsets used here
// stay well inside that limit, so they are measured and not rejected.
RunOutput run_survey(const TempDir& dir, const vork_tool::SynthOptions& o, std::vector<int32_t> classes) {
    vork_test::write_synth_survey(o, dir.file("survey"));
    vork_test::RunCapture run = vork_test::run_main_vork(
        {dir.file("survey/joblist"), dir.file("report.txt"), dir.file("grid.txt"), classes, 5.0f, 0.5f});
    RunOutput out;
    out.result = run.result;
    out.report = run.report;
    out.stdout_text = run.out;
    std::istringstream lines(run.grid);
    // getline gives no empty last element for a closing newline, so a test may cut the last field
    // from each element.
    for (std::string line; std::getline(lines, line);) out.grid_lines.push_back(line);
    return out;
}

// Checks a flightline's RMS, mean and maximum in the report.
void expect_flightline(const std::string& report, int line, const std::string& rms,
                       const std::string& mean, const std::string& max) {
    // The newline ends the number, so a search for flightline 5 does not stop at flightline 54.
    std::string head = "      Flightline number " + std::to_string(line) + "\n";
    size_t at = report.find(head);
    // A failed ASSERT leaves this helper but not the calling test, which goes on with its next
    // statement.
    ASSERT_NE(at, std::string::npos) << "no block for flightline " << line;
    // The search from at + 1 skips this block's own heading. For the last flightline it finds
    // nothing, and the huge length that results makes substr take the rest of the report.
    std::string block = report.substr(at, report.find("      Flightline number", at + 1) - at);
    EXPECT_NE(block.find("RMS(dZ)               :  " + rms + " m"), std::string::npos) << block;
    EXPECT_NE(block.find("Mean deviation        :  " + mean + " m"), std::string::npos) << block;
    EXPECT_NE(block.find("Maximum deviation     :  " + max + " m"), std::string::npos) << block;
}

// Gives -1 when the flightline has no block, a value no real count can have. The 25 skipped
// characters are the length of the label searched for, its two closing spaces included.
int32_t observations(const std::string& report, int line) {
    size_t at = report.find("      Flightline number " + std::to_string(line) + "\n");
    if (at == std::string::npos) return -1;
    size_t obs = report.find("Number of observations:  ", at);
    return std::stoi(report.substr(obs + 25));
}

TEST(EndToEnd, RaisedFlightlineShowsItsOffsetAgainstTheOther) {
    TempDir dir;
    RunOutput out = run_survey(dir, plane_survey(2, {0.0, 0.05}), {2});
    ASSERT_EQ(out.result, 1) << vork_last_error();
    expect_flightline(out.report, 1, "0.050", "-0.050", "-0.050");
    expect_flightline(out.report, 2, "0.050", "0.050", "0.050");
    EXPECT_NE(out.report.find("Total RMS(dZ)         :  0.050 m"), std::string::npos);
    ASSERT_FALSE(out.grid_lines.empty());
    // The RMS is the last field of a grid line. With one constant difference in a sub-area it
    // equals the size of that difference.
    for (const std::string& line : out.grid_lines)
        EXPECT_EQ(line.substr(line.rfind(' ') + 1), "0.050") << line;
    // every sub-area lies in bin 50, so all levels are 50 mm
    EXPECT_NE(out.report.find("      98 % has RMS below 50 mm\n"), std::string::npos);
    EXPECT_NE(out.stdout_text.find("  Strip 1\n  Strip 2\n"), std::string::npos);
}

TEST(EndToEnd, OneRaisedLineAmongFourIsRaisedAgainstAllOthers) {
    TempDir dir;
    RunOutput out = run_survey(dir, plane_survey(4, {0.0, 0.05, 0.0, 0.0}), {2});
    ASSERT_EQ(out.result, 1) << vork_last_error();
    expect_flightline(out.report, 2, "0.050", "0.050", "0.050");
    // the others agree with each other and sit 5 cm below line 2
    for (int line : {1, 3}) {
        size_t at = out.report.find("      Flightline number " + std::to_string(line) + "\n");
        ASSERT_NE(at, std::string::npos);
        EXPECT_NE(out.report.find("Maximum deviation     :  -0.050 m", at), std::string::npos);
    }
    expect_flightline(out.report, 4, "0.000", "0.000", "0.000");
    for (const std::string& line : out.grid_lines) {
        // a sub-area mixes differences of 0 and 0.05 m, so its RMS lies between
        double rms = std::stod(line.substr(line.rfind(' ') + 1));
        // With half the differences 0 and half 0.05, for example, the RMS is sqrt(0.00125), about
        // 0.035.
        EXPECT_GE(rms, 0.0) << line;
        EXPECT_LE(rms, 0.05) << line;
    }
}

// Naming class 2 twice counts each difference twice. Sum of squares and count both double, and
// sqrt(2S / 2n) equals sqrt(S / n), so counts change while RMS values do not.
TEST(EndToEnd, RepeatedClassCodeDoublesEveryCount) {
    TempDir once_dir, twice_dir;
    vork_tool::SynthOptions o = plane_survey(2, {0.0, 0.05});
    RunOutput once = run_survey(once_dir, o, {2});
    RunOutput twice = run_survey(twice_dir, o, {2, 2});
    ASSERT_EQ(once.result, 1);
    ASSERT_EQ(twice.result, 1);
    for (int line : {1, 2}) {
        // Without this check two empty runs would pass, as 0 is twice 0.
        ASSERT_GT(observations(once.report, line), 0);
        EXPECT_EQ(observations(twice.report, line), 2 * observations(once.report, line));
    }
    // RMS values, and so the grid file, stay the same
    EXPECT_EQ(once.grid_lines, twice.grid_lines);
}

TEST(EndToEnd, NoiselessIdenticalLinesAgreeExactly) {
    TempDir dir;
    RunOutput out = run_survey(dir, plane_survey(3, {0.0, 0.0, 0.0}), {2});
    ASSERT_EQ(out.result, 1);
    EXPECT_NE(out.report.find("Total RMS(dZ)         :  0.000 m"), std::string::npos);
    EXPECT_NE(out.report.find("      50 % has RMS below 0 mm\n"), std::string::npos);
    for (const std::string& line : out.grid_lines) EXPECT_EQ(line.substr(line.rfind(' ') + 1), "0.000");
}

}  // namespace

namespace {

// A real delivery: the LAS file of four flightlines, ground and buildings,
// straight through vork run with a map.
TEST(EndToEnd, RealLasFileGivesReportGridAndMap) {
    std::string las = std::string(VORK_SHARED_DIR) + "/data/sample_c.las";
    if (!vork_test::file_exists(las)) GTEST_SKIP() << "no shared data at " << las;
    TempDir dir;
    std::string command = std::string("'") + VORK_CLI_PATH + "' run --quiet --classes 2,6 --report '" +
                          dir.file("report.txt") + "' --grid '" + dir.file("grid.txt") + "' --map '" +
                          dir.file("map.png") + "' '" + las + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::string report = vork_test::read_text(dir.file("report.txt"));
    // The numbers come from the LAS file and have a gap, so blocks must be looked up by number and
    // not by position.
    for (int line : {54, 55, 56, 58})
        EXPECT_NE(report.find("      Flightline number " + std::to_string(line) + "\n"), std::string::npos);
    EXPECT_FALSE(vork_test::read_text(dir.file("grid.txt")).empty());
    // A PNG starts with the byte 0x89 followed by the letters PNG, hence the comparison from the
    // second byte.
    EXPECT_EQ(vork_test::read_text(dir.file("map.png")).substr(1, 3), "PNG");
}

}  // namespace
