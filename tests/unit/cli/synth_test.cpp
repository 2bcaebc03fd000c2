// Tests of the synthetic survey generator: the bytes it writes (headers,
// records, job list), the world it models (exact plane, offsets, classes,
// scan order) and the command line (usage errors write nothing, failures
// leave nothing behind).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "commands.h"
#include "base/point_file.h"
#include "fixture.h"
#include "synth.h"

namespace {

namespace fs = std::filesystem;
using vork::PointFileHeader;
using vork::PointRecord;
using vork_tool::SynthOptions;
using vork_test::read_text;

// Adds the size on disk to the parsed contents, so that a test can hold the header's record count
// against the bytes really present.
struct PointFile : vork_test::PointFileContents {
    uint64_t file_size;
};

PointFile read_point_file(const std::string& path) {
    // The base class is the first element of this aggregate and file_size the second; the 0 is a
    // placeholder until the next line.
    PointFile f{vork_test::read_point_file(path), 0};
    f.file_size = fs::file_size(path);
    return f;
}

class SynthTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The directory is named after the running test, so tests in separate processes do not
        // share files. It is cleared first because a run that died before TearDown leaves its
        // output behind.
        root = fs::path(::testing::TempDir()) / (std::string("vork_synth_") + info->name());
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }

    // A few thousand points: two 40 m swaths over 60 m, flat and noiseless
    // unless a test asks for more.
    static SynthOptions small_options() {
        SynthOptions o;
        vork_tool::synth_default_options(&o);
        o.lines = 2;
        o.swath = 40.0;
        o.length = 60.0;
        o.density = 2.0;
        return o;
    }

    // Gives a path without creating anything: the tests rely on the generator to make its own
    // output directory, and on a missing directory as proof that nothing was written.
    std::string dir(const char* name) const { return (root / name).string(); }

    // Runs the command in this process and returns its exit status. The arguments are taken by
    // value because argv needs writable strings that live until cmd_synth returns. The command
    // name must go in before the pointers are collected, since an insertion moves the strings.
    int run_cli(std::vector<std::string> args) {
        args.insert(args.begin(), "synth");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        return vork_tool::cmd_synth(static_cast<int>(argv.size()), argv.data());
    }

    fs::path root;
};

TEST_F(SynthTest, SameSeedGivesSameBytesAndOtherSeedsDiffer) {
    SynthOptions o = small_options();
    std::string error;
    ASSERT_TRUE(vork_tool::synth_write_survey(&o, dir("a").c_str(), &error, nullptr)) << error;
    ASSERT_TRUE(vork_tool::synth_write_survey(&o, dir("b").c_str(), &error, nullptr)) << error;
    o.seed = 2;
    ASSERT_TRUE(vork_tool::synth_write_survey(&o, dir("c").c_str(), &error, nullptr)) << error;
    std::string a = read_text(dir("a") + "/survey.bin");
    // A file is a 56-byte header followed by 24-byte records, so a size above 56 shows that the
    // comparisons below are not between two empty surveys.
    EXPECT_GT(a.size(), 56u);
    EXPECT_EQ(a, read_text(dir("b") + "/survey.bin"));
    EXPECT_NE(a, read_text(dir("c") + "/survey.bin"));
}

TEST_F(SynthTest, HeaderCarriesUnitsOffsetsTagFlagAndCount) {
    struct Case {
        int32_t units;
        // Absolute coordinates are paired with 100 units only: the northing 6672000.5 m is then
        // stored as 667200050, which fits 32 bits, whereas at 1000 units it would be 6672000500,
        // which does not.
        int32_t absolute;
    } cases[] = {{100, 0}, {1000, 0}, {100, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "units " << c.units << " absolute " << c.absolute);
        SynthOptions o = small_options();
        o.units_per_metre = c.units;
        o.absolute = c.absolute;
        o.origin_x = 385000.0;
        o.origin_y = 6672000.5;
        o.origin_z = 10.0;
        o.terrain = vork_tool::kTerrainFlat;
        // The two numbers run together but stay distinct over these cases: h1000, h10000 and
        // h1001.
        std::string out = dir("h") + std::to_string(c.units) + std::to_string(c.absolute);
        std::string error;
        int64_t written = 0;
        ASSERT_TRUE(vork_tool::synth_write_survey(&o, out.c_str(), &error, &written)) << error;
        PointFile f = read_point_file(out + "/survey.bin");
        const PointFileHeader& h = f.header;
        EXPECT_EQ(h.units_per_metre, c.units);
        EXPECT_EQ(h.tag_flag, 1);
        EXPECT_EQ(h.record_count, written);
        EXPECT_EQ(f.file_size, 56u + 24u * static_cast<uint64_t>(h.record_count));
        double upm = c.units;
        // Exact comparison of doubles holds here because each product is a whole number far below
        // 2^53, such as -38500000 for x at 100 units. An absolute file has zero offsets, its
        // integers already being map coordinates.
        EXPECT_EQ(h.x_offset, c.absolute ? 0.0 : -385000.0 * upm);
        EXPECT_EQ(h.y_offset, c.absolute ? 0.0 : -6672000.5 * upm);
        EXPECT_EQ(h.z_offset, c.absolute ? 0.0 : -10.0 * upm);
        // Coordinates in metres, (stored - offset) / units, lie on the area.
        for (const PointRecord& r : f.records) {
            double x = (r.x - h.x_offset) / upm, y = (r.y - h.y_offset) / upm;
            // The width is 68 m because the second 40 m swath starts 28 m east of the first, a 12
            // m overlap. At 100 units a local x of 250 reads as (250 + 38500000) / 100 = 385002.5
            // m.
            ASSERT_TRUE(x >= 385000.0 && x <= 385000.0 + 68.0) << x;
            ASSERT_TRUE(y >= 6672000.5 && y <= 6672000.5 + 60.0) << y;
        }
    }
}

TEST_F(SynthTest, ZeroOriginWritesPositiveZeroOffsets) {
    SynthOptions o = small_options();
    std::string error;
    ASSERT_TRUE(vork_tool::synth_write_survey(&o, dir("z").c_str(), &error, nullptr)) << error;
    PointFile f = read_point_file(dir("z") + "/survey.bin");
    // Negating an origin of zero gives -0.0, which compares equal to 0.0 but has other bytes. An
    // equality check would let it through, so the sign bit is tested.
    EXPECT_FALSE(std::signbit(f.header.x_offset));
    EXPECT_FALSE(std::signbit(f.header.y_offset));
    EXPECT_FALSE(std::signbit(f.header.z_offset));
}

// Every ground point of the plane terrain lies exactly on the plane (plus its
// line's offset), so interpolation between the lines is exact.
TEST_F(SynthTest, PlaneGroundHeightsAreExactlyPlanar) {
    struct Case {
        int32_t units;
        double a, b;
    } cases[] = {{100, 0.1, 0.05}, {1000, 0.02, -0.013}, {100, 0.0, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "units " << c.units << " slopes " << c.a << "," << c.b);
        SynthOptions o = small_options();
        o.terrain = vork_tool::kTerrainPlane;
        o.units_per_metre = c.units;
        o.plane_a = c.a;
        o.plane_b = c.b;
        o.base = 50.0;
        o.noise = 0.0;
        o.origin_x = 1000.0;  // stored integers are local: the plane rests on them
        std::string out = dir("p") + std::to_string(c.units) + std::to_string(c.a);
        std::string error;
        ASSERT_TRUE(vork_tool::synth_write_survey(&o, out.c_str(), &error, nullptr)) << error;
        PointFile f = read_point_file(out + "/survey.bin");
        // Slopes become whole thousandths, 0.1 giving 100 and -0.013 giving -13, so the check
        // below runs in integers. Rounding absorbs the binary error of the decimal slopes.
        int64_t p = std::llround(c.a * 1000.0), q = std::llround(c.b * 1000.0);
        int64_t checked = 0;
        for (const PointRecord& r : f.records) {
            if (r.point_class != 2) continue;
            int64_t offset = r.line == 2 ? std::llround(0.03 * c.units) : 0;
            int64_t expected_times_1000 = 50 * int64_t{c.units} * 1000 + p * r.x + q * r.y;
            ASSERT_EQ((int64_t{r.z} - offset) * 1000, expected_times_1000) << r.x << " " << r.y;
            ++checked;
        }
        // Guards against a loop that skipped every record and so proved nothing.
        EXPECT_GT(checked, 1000);
    }
}

// --offsets sets lines by flight order, --offset by flightline number, and
// --offset takes precedence.
TEST_F(SynthTest, CommandLineOffsetsReachTheirLines) {
    std::string out = dir("o");
    ASSERT_EQ(run_cli({"--quiet", "--lines", "3", "--swath", "40", "--length", "30", "--terrain", "flat",
                       "--noise", "0", "--no-buildings", "--no-vegetation", "--first-line", "7",
                       "--offsets", "0,0.05,-0.02", "--offset", "9=0.07", out}),
              0);
    PointFile f = read_point_file(out + "/survey.bin");
    const int32_t expected[3] = {10000, 10005, 10007};
    std::set<int> lines;
    for (const PointRecord& r : f.records) {
        // This must stop the test rather than just record a failure, because the line number
        // indexes the array of three on the next line.
        ASSERT_TRUE(r.line >= 7 && r.line <= 9) << r.line;
        ASSERT_EQ(r.z, expected[r.line - 7]) << "line " << r.line;
        lines.insert(r.line);
    }
    EXPECT_EQ(lines.size(), 3u);
}

TEST_F(SynthTest, WorldHasGroundVegetationBuildingsAndAGap) {
    SynthOptions o = small_options();
    o.swath = 200.0;
    o.length = 300.0;
    o.density = 0.5;
    std::string error;
    int64_t with_all = 0, without = 0;
    ASSERT_TRUE(vork_tool::synth_write_survey(&o, dir("all").c_str(), &error, &with_all)) << error;
    PointFile f = read_point_file(dir("all") + "/survey.bin");
    std::set<int> classes;
    for (const PointRecord& r : f.records) classes.insert(r.point_class);
    // Ground is 2, vegetation 5 and buildings 6. Comparing whole sets also fails on a class that
    // should not appear.
    EXPECT_EQ(classes, (std::set<int>{2, 5, 6}));

    o.buildings = 0;
    o.vegetation = 0;
    o.gap = 0;
    ASSERT_TRUE(vork_tool::synth_write_survey(&o, dir("none").c_str(), &error, &without)) << error;
    PointFile g = read_point_file(dir("none") + "/survey.bin");
    for (const PointRecord& r : g.records) ASSERT_EQ(r.point_class, 2);
    // At 0.5 points per square metre, 1000 points stand for some 2000 square metres of swath, too
    // many to be a rounding difference.
    EXPECT_GT(without, with_all + 1000) << "the lake returns no points";
}

// Lines fly north and south in turn and the cross line east; within a scan
// line the points run across the swath, and the direction flips every line.
TEST_F(SynthTest, PointsComeInScanOrder) {
    SynthOptions o = small_options();
    o.cross = 1;
    // The lake would take points out of the scan lines and upset the exact counts below.
    o.gap = 0;
    o.terrain = vork_tool::kTerrainFlat;
    o.single = 0;
    std::string error;
    ASSERT_TRUE(vork_tool::synth_write_survey(&o, dir("s").c_str(), &error, nullptr)) << error;
    // Spacing 1/sqrt(2) m: 57 points per scan line of the 40 m swath, 85 scan
    // lines over the 60 m length and 96 over the 68 m width.
    struct Case {
        const char* file;
        int along;      // 0: x, 1: y
        int direction;  // +1 or -1 along track
        // Counts are the nearest whole number of spacings of 0.7071 m: 40 m holds 56.6, so 57; 60
        // m holds 84.9, so 85; 68 m holds 96.2, so 96.
        int scans;
    } cases[] = {{"/line_1.bin", 1, 1, 85}, {"/line_2.bin", 1, -1, 85}, {"/line_3.bin", 0, 1, 96}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        PointFile f = read_point_file(dir("s") + c.file);
        ASSERT_EQ(f.records.size(), 57u * static_cast<size_t>(c.scans));
        int reversals = 0, last_step = 0;
        for (size_t i = 1; i < f.records.size(); ++i) {
            const PointRecord& a = f.records[i - 1];
            const PointRecord& b = f.records[i];
            int64_t along = c.along ? int64_t{b.y} - a.y : int64_t{b.x} - a.x;
            int64_t across = c.along ? int64_t{b.x} - a.x : int64_t{b.y} - a.y;
            ASSERT_GE(along * c.direction, 0) << "point " << i << " goes back along track";
            int step = across > 0 ? 1 : (across < 0 ? -1 : 0);
            // Steps with no movement across are ignored and last_step keeps the previous
            // direction, so a pause at the swath's edge neither counts as a turn nor hides one.
            if (step != 0 && last_step != 0 && step != last_step) ++reversals;
            if (step != 0) last_step = step;
        }
        // One turn between neighbouring scan lines gives 84 for 85 of them. Were they all flown
        // the same way, each jump back to the start would count twice, giving 168.
        EXPECT_EQ(reversals, c.scans - 1);
    }
}

TEST_F(SynthTest, SplitFilesHoldTheSingleFileLineByLine) {
    SynthOptions o = small_options();
    o.cross = 1;
    o.first_line = 11;
    std::string error;
    int64_t single_count = 0, split_count = 0;
    ASSERT_TRUE(vork_tool::synth_write_survey(&o, dir("one").c_str(), &error, &single_count)) << error;
    o.single = 0;
    std::string split_dir = dir("many") + "/";  // a trailing slash is not doubled
    ASSERT_TRUE(vork_tool::synth_write_survey(&o, split_dir.c_str(), &error, &split_count)) << error;
    EXPECT_EQ(single_count, split_count);

    EXPECT_EQ(read_text(dir("one") + "/joblist"), "B " + dir("one") + "/survey.bin\n");
    std::string expected_jobs;
    std::vector<PointRecord> joined;
    // Two flightlines and the cross line, which takes the next number, run from 11 to 13. Joining
    // the files in that order must reproduce the single file.
    for (int line = 11; line <= 13; ++line) {
        std::string path = dir("many") + "/line_" + std::to_string(line) + ".bin";
        expected_jobs += "B " + path + "\n";
        PointFile f = read_point_file(path);
        for (const PointRecord& r : f.records) ASSERT_EQ(r.line, line);
        joined.insert(joined.end(), f.records.begin(), f.records.end());
    }
    EXPECT_EQ(read_text(dir("many") + "/joblist"), expected_jobs);
    PointFile single = read_point_file(dir("one") + "/survey.bin");
    ASSERT_EQ(single.records.size(), joined.size());
    // Raw bytes are compared, so order and every field count. The size check above must come first
    // to keep the read inside both arrays.
    EXPECT_EQ(std::memcmp(single.records.data(), joined.data(), joined.size() * sizeof(PointRecord)), 0);
}

TEST_F(SynthTest, PointTargetSetsTheLength) {
    SynthOptions o = small_options();
    o.points = 20000;
    o.cross = 1;
    o.gap = 0;
    std::string error;
    int64_t written = 0;
    ASSERT_TRUE(vork_tool::synth_write_survey(&o, dir("t").c_str(), &error, &written)) << error;
    // Without the target, the 60 m length would give about 15162 points (2 x 57 x 85 plus 57 x
    // 96), below this bound. The margin of 5% leaves room for the length to move in whole scan
    // lines.
    EXPECT_GT(written, 19000);
    EXPECT_LT(written, 21000);
}

TEST_F(SynthTest, BadOptionsExitTwoAndWriteNothing) {
    const std::vector<std::vector<std::string>> cases = {
        {"--lines", "0"},
        {"--lines", "201"},
        {"--lines", "200", "--cross"},
        {"--overlap", "1"},
        {"--density", "-1"},
        {"--swath", "nan"},
        {"--length", "0"},
        {"--terrain", "mountains"},
        {"--plane", "0.0001,0"},
        {"--plane", "0.1"},
        {"--units", "0"},
        {"--seed", "-1"},
        {"--offset", "9=0.1"},
        {"--offset", "2"},
        {"--offsets", "0,0,0,0,0"},
        {"--first-line", "65535"},
        {"--points", "3000000000"},
        {"--origin", "1e9,0", "--units", "1000", "--absolute"},
        {"--bogus"},
        {"--lines"},
        {"--noise", "0.01x"},
    };
    std::string out = dir("bad");
    for (std::vector<std::string> args : cases) {
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
        // The directory goes last, as on a real command line. For the bare "--lines" case it lands
        // where the missing value would be.
        args.push_back(out);
        testing::internal::CaptureStderr();
        int status = run_cli(args);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 2);
        EXPECT_NE(err.find("vork synth: "), std::string::npos) << err;
        // The cases share one directory, so output from one of them would fail the later ones too.
        EXPECT_FALSE(fs::exists(out));
    }
    testing::internal::CaptureStderr();
    // No directory, two directories, and a path with a space, which would stand unquoted in the
    // job list's "B path" lines.
    EXPECT_EQ(run_cli({}), 2);
    EXPECT_EQ(run_cli({out, dir("other")}), 2);
    EXPECT_EQ(run_cli({dir("with space")}), 2);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(fs::is_empty(root));
}

// A failure half-way (line 2 cannot be renamed into place) removes line 1
// and writes no job list.
TEST_F(SynthTest, FailureLeavesNoFileBehind) {
    std::string out = dir("f");
    // A file cannot be renamed over a directory, and the entry inside keeps this one from being
    // removed as an empty directory.
    fs::create_directories(out + "/line_2.bin/blocker");
    testing::internal::CaptureStderr();
    int status = run_cli({"--quiet", "--split", "--lines", "3", "--swath", "40", "--length", "30", out});
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    // Searching backwards from position 0 tests for a prefix. Failures at work start with "vork: "
    // and exit 1, unlike usage errors, which say "vork synth: " and exit 2.
    EXPECT_EQ(err.rfind("vork: ", 0), 0u) << err;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(out)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"line_2.bin"});

    testing::internal::CaptureStderr();
    // The temporary stream closes at the end of the statement, so a regular file already stands
    // where the output directory should go. The command line itself is well formed, hence status
    // 1.
    std::ofstream(dir("plainfile")) << "x";
    EXPECT_EQ(run_cli({"--quiet", dir("plainfile")}), 1);
    testing::internal::GetCapturedStderr();
}

}  // namespace
