// Surveys as they arrive: swath files read as one point set (--merge), and
// the choice of where to compare. Generated surveys give known answers: the
// split survey merged must print what the same survey in one file prints.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <thread>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "fifo.h"
#include "fixture.h"
#include "las_fixture.h"
#include "compare/compare.h"
#include "points/time_lines.h"
#include "synth.h"
#include "tile.h"
#include "vork.h"

namespace {

using vork::PointFileHeader;
using vork::PointRecord;
using vork_test::read_text;
using vork_test::TempDir;

using PointFile = vork_test::PointFileContents;
using vork_test::read_point_file;

void write_points(const std::string& path, const PointFile& f) {
    vork_test::write_point_file(path, f.header, f.records);
}

// The same points in another frame: every stored coordinate × factor +
// shift, the offsets moved with them, so every point keeps its metres.
PointFile reframed(const PointFile& f, int32_t factor, const int32_t shift[3]) {
    PointFile g = f;
    // A point lies (x - x_offset) / units_per_metre metres from the origin, so the factor cancels
    // and the shift drops out. With factor 10 and shift 40, x = 250, offset 0 and 100 units per
    // metre (2.5 m) become x = 2540, offset 40 and 1000 units per metre: 2500 / 1000 is 2.5 m
    // again.
    g.header.units_per_metre *= factor;
    g.header.x_offset = f.header.x_offset * factor + shift[0];
    g.header.y_offset = f.header.y_offset * factor + shift[1];
    g.header.z_offset = f.header.z_offset * factor + shift[2];
    for (PointRecord& r : g.records) {
        // The arithmetic stays in 32-bit integers and nothing checks it, so callers must pick a
        // factor and shift whose results fit int32_t.
        r.x = r.x * factor + shift[0];
        r.y = r.y * factor + shift[1];
        r.z = r.z * factor + shift[2];
    }
    return g;
}

// The survey behind the Merge tests and, through las_survey, the GPS time tests. Its three lines
// are relied on elsewhere: split_files(dir, 3), the files line_1 to line_3 and the three time
// segments vork info must report all follow from o.lines.
vork_tool::SynthOptions small_survey() {
    vork_tool::SynthOptions o;
    vork_tool::synth_default_options(&o);
    o.lines = 3;
    o.length = 400;
    o.density = 1;
    return o;
}

// Writes the survey twice: in one file (one/survey.bin) and one file per
// flightline (split/line_N.bin).
void write_both(const TempDir& dir, vork_tool::SynthOptions o) {
    // The options come by value, so switching `single` here leaves the caller's copy alone. A
    // failed ASSERT returns from this helper only: the test is marked failed, but its body carries
    // on.
    std::string error;
    o.single = 1;
    ASSERT_TRUE(vork_tool::synth_write_survey(&o, dir.file("one").c_str(), &error, nullptr)) << error;
    o.single = 0;
    ASSERT_TRUE(vork_tool::synth_write_survey(&o, dir.file("split").c_str(), &error, nullptr)) << error;
}

// What one run left behind, held as copies: run_files writes to the same two paths each time, so a
// test can compare several runs only because their texts are kept here.
struct Outputs {
    int32_t ok;
    std::string error;
    int64_t observations;
    std::string report;
    std::string grid;
};

// One vork_run over `files` (progress lines dropped).
Outputs run_files(const TempDir& dir, const std::vector<std::string>& files, int32_t merge,
                  int32_t returns = VORK_RETURNS_ALL, double max_slope = 0.0, double recover = 0.0) {
    // The option struct takes raw pointers into the strings of `files`, so neither `files` nor
    // `paths` may change or go away before vork_run returns.
    std::vector<const char*> paths;
    for (const std::string& f : files) paths.push_back(f.c_str());
    // Fixed names inside the test's directory. A later run in that directory replaces these files,
    // and a test that puts its own text in report.txt beforehand can see from Outputs::report
    // whether the run touched it.
    std::string report = dir.file("report.txt"), grid = dir.file("grid.txt");
    int32_t classes[] = {2};
    VorkRunOptions o = vork_test::run_options(report.c_str(), grid.c_str(), classes, 1, 5.0f, 0.5f);
    o.point_file_count = static_cast<int32_t>(paths.size());
    o.point_files = paths.data();
    o.progress = [](void*, const char*) {};
    o.merge = merge;
    o.returns = returns;
    // For both this and recover_flightlines the default of 0 leaves the feature off, which is how
    // the reference runs of these tests are made.
    o.max_slope = max_slope;
    o.recover_flightlines = recover;
    VorkRunResult r;
    std::memset(&r, 0, sizeof r);
    // The struct's size is set after the memset, which would otherwise wipe it, and before the
    // call that receives the struct.
    r.size = sizeof r;
    Outputs out;
    out.ok = vork_run(&o, &r);
    out.error = r.error;
    out.observations = r.observations;
    // Keep this second call after the copies above: it is handed r again, without options, so r
    // should not be read past this point.
    vork_run(nullptr, &r);
    out.report = read_text(report);
    out.grid = read_text(grid);
    return out;
}

// The names count from 1 while the vector counts from 0: files[0] is line_1.bin. Nothing checks
// that the files exist; write_both must have made them.
std::vector<std::string> split_files(const TempDir& dir, int lines) {
    std::vector<std::string> files;
    for (int i = 1; i <= lines; ++i) files.push_back(dir.file("split/line_" + std::to_string(i) + ".bin"));
    return files;
}

TEST(Merge, SwathFilesWithOtherOffsetsPrintWhatTheSurveyInOneFilePrints) {
    TempDir dir;
    write_both(dir, small_survey());
    Outputs one = run_files(dir, {dir.file("one/survey.bin")}, 0);
    ASSERT_EQ(one.ok, 1) << one.error;
    // Without observations the comparisons below could hold between two reports that measured
    // nothing.
    ASSERT_GT(one.observations, 0);
    // Each swath file gets its own whole-unit offsets: the common frame
    // shifts them back onto the first file's integers exactly.
    std::vector<std::string> files = split_files(dir, 3);
    // The first file keeps its integers because the merged set takes its frame; only then can the
    // output match one/survey.bin byte for byte. In the second file an x of 5000 with offset 0 is
    // stored as -118456 with offset -123456, still 5000 units from the origin.
    const int32_t shifts[3][3] = {{0, 0, 0}, {-123456, 789, 5}, {1000000, -2000000, -77}};
    // The files are rewritten in place, so the job list in split/ used at the end of this test
    // names the shifted files too.
    for (int i = 0; i < 3; ++i) write_points(files[i], reframed(read_point_file(files[i]), 1, shifts[i]));
    Outputs apart = run_files(dir, files, 0);
    ASSERT_EQ(apart.ok, 1) << apart.error;
    EXPECT_EQ(apart.observations, 0) << "without merging, no file holds two flightlines";
    Outputs merged = run_files(dir, files, 1);
    ASSERT_EQ(merged.ok, 1) << merged.error;
    EXPECT_EQ(merged.observations, one.observations);
    EXPECT_EQ(merged.report, one.report);
    EXPECT_EQ(merged.grid, one.grid);
    // The job list vork synth wrote names the same files.
    vork_test::ToolRun listed = vork_test::run_tool(
        vork_tool::cmd_run, {"run", "--quiet", "--merge", dir.file("split/joblist"), dir.file("r"), dir.file("g")});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(read_text(dir.file("r")), one.report);
    EXPECT_EQ(read_text(dir.file("g")), one.grid);
}

// Merging files of unequal scales must move the whole set to the finest one. The coarse files come
// first here, so taking the first file's scale, as would do for equal scales, is not enough.
TEST(Merge, AFinerFileBringsTheSetOntoItsScale) {
    TempDir dir;
    write_both(dir, small_survey());
    // For a point at x = 250 with offset 0, `moved` gives 290 with offset 40 in the second file
    // and, with the factor 10, 2540 with offset 40 in the third. In the joined frame at 1000 units
    // per metre both must come out as 2500.
    const int32_t none[3] = {0, 0, 0}, moved[3] = {40, -30, 7};
    // The whole survey at 10 times the units is the reference; the swath
    // files keep 100 units per metre but for the last, which is at 1000.
    std::string fine = dir.file("fine.bin");
    // The reference is refined as well, so that both runs work on the same integers; the texts are
    // compared byte for byte, not within a tolerance.
    write_points(fine, reframed(read_point_file(dir.file("one/survey.bin")), 10, none));
    Outputs one = run_files(dir, {fine}, 0);
    ASSERT_EQ(one.ok, 1) << one.error;
    std::vector<std::string> files = split_files(dir, 3);
    write_points(files[2], reframed(read_point_file(files[2]), 10, moved));
    write_points(files[1], reframed(read_point_file(files[1]), 1, moved));
    Outputs merged = run_files(dir, files, 1);
    ASSERT_EQ(merged.ok, 1) << merged.error;
    EXPECT_EQ(merged.report, one.report);
    EXPECT_EQ(merged.grid, one.grid);
}

// Both refusals come from joining the files and not from a file by itself. The error must give the
// reason and the report must be left empty, so no partial result can be taken for a finished one.
TEST(Merge, RefusesFilesThatShareNoFrameOrLeave32Bits) {
    TempDir dir;
    write_both(dir, small_survey());
    const int32_t none[3] = {0, 0, 0};
    PointFile first = read_point_file(split_files(dir, 2)[0]), second = read_point_file(split_files(dir, 2)[1]);
    // Half a unit between the offsets: no whole shift joins the frames.
    PointFile half = second;
    half.header.x_offset += 0.5;
    // The first file 2147 km east, the second at 1000 units per metre: the
    // joined frame is the finer one, where the first file's x leave 32 bits.
    PointFile far = first;
    // At 100 units per metre these values still fit 32 bits. A point at x = 10000 becomes
    // 214750000; ten times that, as the finer second file demands, is 2147500000, past the largest
    // int32_t of 2147483647.
    for (PointRecord& r : far.records) r.x += 214740000;
    struct Case {
        const char* what;
        PointFile a, b;
        const char* reason;
    } cases[] = {
        {"offsets half a unit apart", first, half, "are not a whole number of 1/100 metre apart"},
        {"a coordinate beyond 32 bits in the joined frame", far, reframed(second, 10, none),
         "does not fit 32 bits"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case overwrites the same two files, and a.bin is listed first, so it is the file
        // whose frame the other one has to join.
        write_points(dir.file("a.bin"), c.a);
        write_points(dir.file("b.bin"), c.b);
        Outputs out = run_files(dir, {dir.file("a.bin"), dir.file("b.bin")}, 1);
        EXPECT_EQ(out.ok, 0);
        EXPECT_NE(out.error.find(c.reason), std::string::npos) << out.error;
        EXPECT_EQ(out.report, "");
    }
}

// A LAS file and point files can form one set. The LAS file leads the list and so sets the frame,
// which is why the reference survey is shifted to the LAS file's integers before it is run.
TEST(Merge, LasAndPointFilesMergeFromTheCommandLine) {
    TempDir dir;
    write_both(dir, small_survey());
    // Everything 1 km west and 2 km south of its real place in the integers:
    // the LAS file's offset, which the first file sets for the merged set.
    const int32_t shift[3] = {-100000, -200000, 0};
    std::string reference = dir.file("reference.bin");
    write_points(reference, reframed(read_point_file(dir.file("one/survey.bin")), 1, shift));
    Outputs one = run_files(dir, {reference}, 0);
    ASSERT_EQ(one.ok, 1) << one.error;
    std::vector<std::string> files = split_files(dir, 3);
    PointFile first = read_point_file(files[0]);
    las_fixture::LasSpec spec;
    // The offset is in metres: 100000 units at 100 per metre are 1000 m. A point at x = 5000 is
    // stored as -95000, and -950 m + 1000 m is the 50 m it had before.
    spec.offset[0] = 1000.0;
    spec.offset[1] = 2000.0;
    for (const PointRecord& r : first.records)
        spec.points.push_back({r.x - 100000, r.y - 200000, r.z, r.point_class, r.line});
    // Only the first path is replaced; the other two swaths stay point files with the offsets vork
    // synth gave them, so the merge has to shift them onto the LAS file's frame.
    files[0] = dir.file("line_1.las");
    las_fixture::write_bytes(files[0], las_fixture::las_bytes(spec));
    std::vector<std::string> args = {"run", "--quiet", "--merge", "--report", dir.file("r.txt"), "--grid",
                                     dir.file("g.txt")};
    args.insert(args.end(), files.begin(), files.end());
    vork_test::ToolRun run = vork_test::run_tool(vork_tool::cmd_run, args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_text(dir.file("r.txt")), one.report);
    EXPECT_EQ(read_text(dir.file("g.txt")), one.grid);
}

TEST(Merge, AMissingFileIsPassedOverAndTheOthersAreOneSet) {
    TempDir dir;
    std::string a = dir.file("a.bin"), b = dir.file("b.bin"), missing = dir.file("missing.bin");
    std::vector<PointRecord> both = vork_test::overlap(0, 0, 30, 1, 2);
    // The parts are cut so that a.bin followed by b.bin gives the records of ab.bin in the same
    // order. The missing file is named between them, so the set must continue past it and not end
    // there.
    std::vector<PointRecord> first(both.begin(), both.begin() + 900), second(both.begin() + 900, both.end());
    vork_test::write_point_file(a, vork_test::make_header(100), first);
    vork_test::write_point_file(b, vork_test::make_header(100), second);
    vork_test::write_point_file(dir.file("ab.bin"), vork_test::make_header(100), both);
    vork_test::ToolRun one = vork_test::run_tool(
        vork_tool::cmd_run, {"run", "--report", dir.file("r1"), "--grid", dir.file("g1"), dir.file("ab.bin")});
    vork_test::ToolRun merged = vork_test::run_tool(
        vork_tool::cmd_run, {"run", "--merge", "--report", dir.file("r2"), "--grid", dir.file("g2"), a, missing, b});
    ASSERT_EQ(one.status, 0) << one.err;
    // Status 3 tells a run that passed a file over from one that read them all (0), although the
    // report and grid are complete for the files that were read.
    EXPECT_EQ(merged.status, 3) << merged.err;
    EXPECT_NE(merged.err.find("point file passed over: " + missing), std::string::npos) << merged.err;
    EXPECT_EQ(read_text(dir.file("r2")), read_text(dir.file("r1")));
    EXPECT_EQ(read_text(dir.file("g2")), read_text(dir.file("g1")));
    // Every file is named as it is opened; then the one set is read and
    // compared as one file is.
    std::string head = "File " + a + "\nCan't find binary file " + missing + "\nFile " + b +
                       "\n  Initialse memory\n  Read binary file\n  Square row 0\n";
    // Only the start of the output is compared, since the row lines that follow depend on the
    // extent of the points. The texts are matched byte for byte, spelling included.
    EXPECT_EQ(merged.out.substr(0, head.size()), head);
}

// ---- Where to compare --------------------------------------------------------

las_fixture::LasPoint las_point(const PointRecord& r, int number, int count) {
    // The braces fill x, y, z, class and line in that order; members not set here, such as the GPS
    // time, keep the defaults of LasPoint.
    las_fixture::LasPoint p = {r.x, r.y, r.z, r.point_class, r.line};
    p.return_number = number;
    p.return_count = count;
    return p;
}

// Two overlapping flightlines of single returns, and over the same ground
// pulses of two returns: a first return 3 m up (a canopy) and a last one on
// the ground, both of class 2.
struct ReturnsSurvey {
    // The three groups are kept apart so that a test can build the file a selection should amount
    // to: single alone for "single", single plus last_of_two for "last", and all three for "all".
    std::vector<las_fixture::LasPoint> single, first_of_two, last_of_two;
    ReturnsSurvey() {
        for (const PointRecord& r : vork_test::overlap(0, 0, 40, 1, 2)) single.push_back(las_point(r, 1, 1));
        // The pulses are shifted by 25 units in x and y, so they fall between the single returns
        // and not on top of them. Both returns of a pulse come from the same record and differ in
        // height only.
        for (const PointRecord& r : vork_test::overlap(25, 25, 40, 1, 2)) {
            PointRecord up = r;
            up.z += 300;
            first_of_two.push_back(las_point(up, 1, 2));
            last_of_two.push_back(las_point(r, 2, 2));
        }
    }
    // Joins the groups in the order given. References must list them in the order of the full
    // file, so that leaving a group out gives the same point sequence as selecting it away.
    std::string write(const TempDir& dir, const std::string& name, int format,
                      const std::vector<const std::vector<las_fixture::LasPoint>*>& parts) const {
        las_fixture::LasSpec spec;
        // Point formats 6 and up exist only from LAS 1.4 on; format 1 is written as LAS 1.2.
        spec.version_minor = format >= 6 ? 4 : 2;
        spec.point_format = format;
        for (const auto* part : parts) spec.points.insert(spec.points.end(), part->begin(), part->end());
        std::string path = dir.file(name);
        las_fixture::write_bytes(path, las_fixture::las_bytes(spec));
        return path;
    }
};

// Formats 1 and 6 pack the return fields differently: three bits each for number and count in one,
// four bits each in the other. A selection that reads the bits of the wrong layout would keep
// other points than the reference files hold.
TEST(Returns, LastAndSingleKeepTheirReturnsInEveryRecordLayout) {
    ReturnsSurvey survey;
    for (int format : {1, 6}) {
        SCOPED_TRACE("point format " + std::to_string(format));
        TempDir dir;
        std::string all = survey.write(dir, "all.las", format,
                                       {&survey.single, &survey.first_of_two, &survey.last_of_two});
        Outputs singles = run_files(dir, {survey.write(dir, "s.las", format, {&survey.single})}, 0);
        // A single return is also the last return of its pulse, so "last" keeps the single returns
        // as well as the last of two.
        Outputs lasts = run_files(dir, {survey.write(dir, "l.las", format, {&survey.single, &survey.last_of_two})}, 0);
        Outputs every = run_files(dir, {all}, 0);
        ASSERT_EQ(singles.ok, 1) << singles.error;
        // The three references must differ from each other, or a selection that did nothing, or
        // the wrong thing, would still match its expected text.
        ASSERT_NE(singles.report, lasts.report);
        ASSERT_NE(lasts.report, every.report);
        struct Case {
            int32_t returns;
            const Outputs* expected;
        } cases[] = {{VORK_RETURNS_ALL, &every}, {VORK_RETURNS_LAST, &lasts}, {VORK_RETURNS_SINGLE, &singles}};
        for (const Case& c : cases) {
            Outputs out = run_files(dir, {all}, 0, c.returns);
            ASSERT_EQ(out.ok, 1) << out.error;
            EXPECT_EQ(out.report, c.expected->report) << "returns " << c.returns;
            EXPECT_EQ(out.grid, c.expected->grid) << "returns " << c.returns;
        }
    }
}

TEST(Returns, PointFilesRefuseASelectionOfReturns) {
    TempDir dir;
    std::string bin = dir.file("a.bin");
    vork_test::write_point_file(bin, vork_test::make_header(100), vork_test::overlap(0, 0, 20, 1, 2));
    Outputs out = run_files(dir, {bin}, 0, VORK_RETURNS_LAST);
    EXPECT_EQ(out.ok, 0);
    EXPECT_NE(out.error.find("returns cannot be selected: this file (point file"), std::string::npos) << out.error;
    EXPECT_NE(out.error.find(bin), std::string::npos) << out.error;
    EXPECT_EQ(out.report, "");
    // A value the option does not know is a usage error with status 2, refused on the command
    // line; the refusal above comes from vork_run once the kind of file is known.
    vork_test::ToolRun bad = vork_test::run_tool(
        vork_tool::cmd_run, {"run", "--returns", "every", "--report", dir.file("r"), "--grid", dir.file("g"), bin});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--returns takes last, single or all"), std::string::npos) << bad.err;
}

// Two flightlines over three 100 m bands of ground along y: flat, a gentle
// slope (about 5.7 degrees) and a steep hillside (45 degrees).
std::vector<PointRecord> banded_ground(int bands) {
    // One entry per band, so `bands` may be at most 3. Rising 10 units per 100 is atan(0.1), about
    // 5.7 degrees; 100 per 100 is 45 degrees.
    const int32_t rise_per_metre[3] = {0, 10, 100};   // units of height per 100 units along x
    std::vector<PointRecord> points;
    for (int band = 0; band < bands; ++band) {
        int32_t dz = rise_per_metre[band], y0 = band * 10000;
        std::vector<PointRecord> a = vork_test::lattice(0, y0, 100, 100, 100, 0, 2, 1, dz);
        // Line 2 lies on the same plane, 10 units (0.1 m) higher.
        std::vector<PointRecord> b = vork_test::lattice(50, y0 + 50, 100, 100, 100, 10 + dz / 2, 2, 2, dz);
        points.insert(points.end(), a.begin(), a.end());
        points.insert(points.end(), b.begin(), b.end());
    }
    return points;
}

TEST(MaxSlope, TheLimitRemovesTheSteepHillsideAndNothingElse) {
    TempDir dir;
    std::string all = dir.file("all.bin"), gentle = dir.file("gentle.bin");
    vork_test::write_point_file(all, vork_test::make_header(100), banded_ground(3));
    vork_test::write_point_file(gentle, vork_test::make_header(100), banded_ground(2));
    Outputs without_hill = run_files(dir, {gentle}, 0);
    Outputs unlimited = run_files(dir, {all}, 0);
    ASSERT_EQ(without_hill.ok, 1) << without_hill.error;
    ASSERT_GT(unlimited.observations, without_hill.observations) << "the hillside is measured without a limit";
    Outputs limited = run_files(dir, {all}, 0, VORK_RETURNS_ALL, 30.0);
    ASSERT_EQ(limited.ok, 1) << limited.error;
    EXPECT_EQ(limited.observations, without_hill.observations);
    EXPECT_EQ(limited.report, without_hill.report);
    EXPECT_EQ(limited.grid, without_hill.grid);
    // A limit above the hillside's 45 degrees changes nothing.
    Outputs loose = run_files(dir, {all}, 0, VORK_RETURNS_ALL, 46.0);
    EXPECT_EQ(loose.report, unlimited.report);
    EXPECT_EQ(loose.grid, unlimited.grid);
    vork_test::ToolRun cli = vork_test::run_tool(
        vork_tool::cmd_run, {"run", "--quiet", "--max-slope", "30", "--report", dir.file("r"), "--grid", dir.file("g"), all});
    ASSERT_EQ(cli.status, 0) << cli.err;
    EXPECT_EQ(read_text(dir.file("r")), without_hill.report);
    for (const char* bad : {"0", "90", "-5", "nan", "30x"}) {
        vork_test::ToolRun refused = vork_test::run_tool(
            vork_tool::cmd_run, {"run", "--max-slope", bad, "--report", dir.file("r"), "--grid", dir.file("g"), all});
        EXPECT_EQ(refused.status, 2) << bad;
    }
}

TEST(SurveyOptions, TheOptionsEntryRefusesValuesOutOfRangeAndTouchesNoFile) {
    TempDir dir;
    std::string bin = dir.file("a.bin");
    vork_test::write_point_file(bin, vork_test::make_header(100), vork_test::overlap(0, 0, 20, 1, 2));
    // Each case has one value out of range and leaves the others at 0, which is accepted, so the
    // refusal can only come from that value. NaN needs its own cases because it fails every
    // ordered comparison.
    struct Case {
        int32_t returns;
        double max_slope, recover;
    } cases[] = {{4, 0, 0}, {-1, 0, 0}, {0, 90, 0}, {0, -1, 0}, {0, std::nan(""), 0},
                 {0, 0, -2}, {0, 0, HUGE_VAL}, {0, 0, std::nan("")}};
    for (const Case& c : cases) {
        // Written anew for each case, so a report that was emptied or replaced by any one of them
        // shows up.
        vork_test::write_text(dir.file("report.txt"), "kept");
        Outputs out = run_files(dir, {bin}, 0, c.returns, c.max_slope, c.recover);
        EXPECT_EQ(out.ok, 0) << c.returns << " " << c.max_slope << " " << c.recover;
        EXPECT_EQ(out.report, "kept") << "a refused option touches no file";
    }
}

// Runs the command line and reads the settings back from the summary: options that were not given
// must appear as their defaults, with null for a slope limit or gap that is off.
TEST(SurveyOptions, TheSummaryFileNamesTheSettings) {
    TempDir dir;
    ReturnsSurvey survey;
    std::string las = survey.write(dir, "a.las", 1, {&survey.single, &survey.last_of_two});
    struct Case {
        std::vector<std::string> options;
        nlohmann::json expected;
    } cases[] = {
        {{}, {{"merge", false}, {"returns", "all"}, {"max_slope_deg", nullptr}, {"recover_flightlines_s", nullptr}}},
        {{"--merge", "--returns", "last", "--max-slope", "30", "--recover-flightlines", "2.5"},
         {{"merge", true}, {"returns", "last"}, {"max_slope_deg", 30.0}, {"recover_flightlines_s", 2.5}}},
        {{"--returns", "single"},
         {{"merge", false}, {"returns", "single"}, {"max_slope_deg", nullptr}, {"recover_flightlines_s", nullptr}}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"run", "--quiet", "--summary", dir.file("s.json"), "--report",
                                         dir.file("r"), "--grid", dir.file("g")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // The case that recovers flightlines needs GPS times, which the file from
        // ReturnsSurvey::write does not carry, so it gets a file of its own. The test recognises
        // that case by its first option.
        if (!c.options.empty() && c.options[0] == "--merge") {
            // Times for the recovery: every point at second 0.
            las_fixture::LasSpec spec;
            for (las_fixture::LasPoint p : survey.single) {
                p.has_gps_time = true;
                spec.points.push_back(p);
            }
            las_fixture::write_bytes(dir.file("t.las"), las_fixture::las_bytes(spec));
            args.push_back(dir.file("t.las"));
        } else {
            args.push_back(las);
        }
        vork_test::ToolRun run = vork_test::run_tool(vork_tool::cmd_run, args);
        ASSERT_EQ(run.status, 0) << run.err;
        nlohmann::json settings = nlohmann::json::parse(read_text(dir.file("s.json")))["settings"];
        // Only the keys listed in the case are compared, so the settings may hold others.
        for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(settings[key], value) << key;
    }
}

TEST(SurveyOptions, HelpTextsListEveryOptionOnALineOfItsOwn) {
    struct Help {
        int (*command)(int, char**);
        const char* name;
        std::vector<const char*> options;
    } helps[] = {
        {vork_tool::cmd_run, "run", {"--merge", "--returns", "--max-slope", "--recover-flightlines", "--quiet"}},
        {vork_tool::cmd_tile, "tile", {"--size", "--returns", "--recover-flightlines", "--buffer", "--quiet"}},
    };
    for (const Help& h : helps) {
        vork_test::ToolRun run = vork_test::run_tool(h.command, {h.name, "--help"});
        EXPECT_EQ(run.status, 0);
        // The option must follow a line break and two spaces, so a mention in the middle of
        // another option's description does not count.
        for (const char* option : h.options)
            EXPECT_NE(run.out.find(std::string("\n  ") + option), std::string::npos) << h.name << " " << option;
    }
}

// ---- Flightlines from GPS time ---------------------------------------------

// Overwrites the point source ID of every record of a LAS 1.2 file of point
// format 1 (as vork synth --las writes) with a pseudo-random one.
void scramble_ids(const std::string& path, uint32_t seed) {
    // The file is patched in memory and written back whole. In a LAS header the four bytes at 96
    // give the offset of the first point record; the records of format 1 are 28 bytes long with
    // the point source ID at byte 18. With points starting at byte 227, the IDs lie at 245, 273
    // and so on.
    std::string bytes = read_text(path);
    uint32_t point_offset = 0;
    std::memcpy(&point_offset, bytes.data() + 96, 4);
    // The bound leaves out a tail shorter than one record, so no write goes past the buffer.
    for (size_t at = point_offset; at + 28 <= bytes.size(); at += 28) {
        // Unsigned arithmetic wraps, so a given seed yields the same IDs on every run. The upper
        // half of the state is reduced to the values 0 to 6.
        seed = seed * 1664525u + 1013904223u;
        uint16_t id = static_cast<uint16_t>(seed >> 16) % 7;   // a few IDs, reused by every line
        std::memcpy(&bytes[at + 18], &id, 2);
    }
    vork_test::write_text(path, bytes);
}

// With single = 1 the survey is one file, survey.las; with 0 there is one LAS file per flightline,
// line_1.las to line_3.las.
vork_tool::SynthOptions las_survey(int32_t single) {
    vork_tool::SynthOptions o = small_survey();
    o.las = 1;
    o.single = single;
    return o;
}

TEST(RecoverFlightlines, ScrambledIdsOfOneFileGiveBackTheTrueLines) {
    TempDir dir;
    std::string error;
    vork_tool::SynthOptions o = las_survey(1);
    ASSERT_TRUE(vork_tool::synth_write_survey(&o, dir.file("s").c_str(), &error, nullptr)) << error;
    std::string path = dir.file("s/survey.las");
    // The true result has to be taken first, since scramble_ids overwrites the IDs in this very
    // file.
    Outputs truth = run_files(dir, {path}, 0);
    ASSERT_EQ(truth.ok, 1) << truth.error;
    scramble_ids(path, 7);
    Outputs scrambled = run_files(dir, {path}, 0);
    // Shows that the IDs matter to the report; otherwise the recovered runs would match the truth
    // even if recovery did nothing.
    ASSERT_NE(scrambled.report, truth.report);
    // Pulses are 1/8192 s apart within a line and 120 s of turn lie between
    // lines: any gap limit between the two finds the lines.
    for (double gap : {0.01, 119.0}) {
        Outputs recovered = run_files(dir, {path}, 0, VORK_RETURNS_ALL, 0.0, gap);
        ASSERT_EQ(recovered.ok, 1) << recovered.error;
        EXPECT_EQ(recovered.report, truth.report) << "gap " << gap;
        EXPECT_EQ(recovered.grid, truth.grid) << "gap " << gap;
    }
}

// The numbers must come from the times of the whole set: line_1.las is read last, yet its points
// must become flightline 1 again. Numbering file by file, or in reading order, would give another
// report.
TEST(RecoverFlightlines, LinesAreNumberedInTimeOrderAcrossTheFiles) {
    TempDir dir;
    std::string error;
    vork_tool::SynthOptions o = las_survey(0);
    ASSERT_TRUE(vork_tool::synth_write_survey(&o, dir.file("s").c_str(), &error, nullptr)) << error;
    // The swath files in reverse flight order: the numbers follow time, not
    // the order in which the files are read.
    std::vector<std::string> files;
    for (int line = 3; line >= 1; --line) files.push_back(dir.file("s/line_" + std::to_string(line) + ".las"));
    // The truth is run with the files in the same reversed order, so that the line numbers are the
    // only thing the recovery can get wrong in this comparison.
    Outputs truth = run_files(dir, files, 1);
    ASSERT_EQ(truth.ok, 1) << truth.error;
    // Each file gets a seed of its own (1, 2, 3), so the false IDs do not repeat the same sequence
    // from file to file.
    for (size_t i = 0; i < files.size(); ++i) scramble_ids(files[i], static_cast<uint32_t>(i + 1));
    Outputs recovered = run_files(dir, files, 1, VORK_RETURNS_ALL, 0.0, 10.0);
    ASSERT_EQ(recovered.ok, 1) << recovered.error;
    EXPECT_EQ(recovered.report, truth.report);
    EXPECT_EQ(recovered.grid, truth.grid);
    std::vector<std::string> args = {"run", "--quiet", "--merge", "--recover-flightlines", "10",
                                     "--report", dir.file("r"), "--grid", dir.file("g")};
    args.insert(args.end(), files.begin(), files.end());
    vork_test::ToolRun cli = vork_test::run_tool(vork_tool::cmd_run, args);
    ASSERT_EQ(cli.status, 0) << cli.err;
    EXPECT_EQ(read_text(dir.file("r")), truth.report);
}

// Two inputs have no GPS time at all, a point file and a LAS file of point format 0; the third has
// times, but too many segments to number. All three are refused after the outputs were opened,
// unlike an option out of range, which leaves an old report as it was.
TEST(RecoverFlightlines, InputWithoutGpsTimeOrTooManyLinesIsRefused) {
    TempDir dir;
    std::string bin = dir.file("a.bin");
    vork_test::write_point_file(bin, vork_test::make_header(100), vork_test::overlap(0, 0, 20, 1, 2));
    las_fixture::LasSpec format0;
    format0.point_format = 0;
    format0.points = las_fixture::sample_points();
    std::string las0 = dir.file("f0.las");
    las_fixture::write_bytes(las0, las_fixture::las_bytes(format0));
    // Every point its own second: a gap limit of half a second makes a line
    // of each of 70000 points, beyond the 65535 flightline numbers.
    las_fixture::LasSpec many;
    // The points fill a grid 300 wide, one second apart. Each step of 1 s exceeds the gap limit of
    // 0.5 s, so point i starts segment i + 1.
    for (int32_t i = 0; i < 70000; ++i) {
        las_fixture::LasPoint p = {i % 300, i / 300, 0, 2, 1};
        p.has_gps_time = true;
        p.gps_time = static_cast<double>(i);
        many.points.push_back(p);
    }
    std::string las_many = dir.file("many.las");
    las_fixture::write_bytes(las_many, las_fixture::las_bytes(many));
    struct Case {
        std::string path;
        const char* reason;
        bool names_the_file;
    } cases[] = {
        {bin, "flightlines cannot be recovered from GPS time: this file (point file", true},
        {las0, "this file (LAS 1.2, point format 0 (20-byte records)) has none", true},
        {las_many, "split the points into 70000 flightlines; flightline numbers end at 65535", false},
    };
    for (const Case& c : cases) {
        // The old text must be gone afterwards, so that a failed run cannot leave an earlier
        // report looking like its own.
        vork_test::write_text(dir.file("report.txt"), "old");
        Outputs out = run_files(dir, {c.path}, 0, VORK_RETURNS_ALL, 0.0, 0.5);
        EXPECT_EQ(out.ok, 0) << c.path;
        EXPECT_NE(out.error.find(c.reason), std::string::npos) << out.error;
        if (c.names_the_file) {
            EXPECT_NE(out.error.find(c.path), std::string::npos) << out.error;
        }
        EXPECT_EQ(out.report, "") << "the outputs are emptied before the times are read";
    }
}

}  // namespace

// Sets the point source ID of every record of a LAS file written by vork
// synth --las to what `relabel` makes of its true one and its index.
void relabel_ids(const std::string& path, uint16_t (*relabel)(uint16_t id, size_t index)) {
    // Works on the same record layout as scramble_ids, but hands `relabel` the ID now in the file
    // and the record's index from 0. A second call on a file therefore sees the IDs the first one
    // wrote. A plain function pointer is taken, so a lambda passed here cannot capture.
    std::string bytes = read_text(path);
    uint32_t point_offset = 0;
    std::memcpy(&point_offset, bytes.data() + 96, 4);
    size_t index = 0;
    for (size_t at = point_offset; at + 28 <= bytes.size(); at += 28, ++index) {
        uint16_t id = 0;
        std::memcpy(&id, &bytes[at + 18], 2);
        id = relabel(id, index);
        std::memcpy(&bytes[at + 18], &id, 2);
    }
    vork_test::write_text(path, bytes);
}

// Goes through three states of one file: true IDs, an ID used by two lines, and IDs that change
// from point to point. Only the first may pass without a warning.
TEST(InfoGpsTime, ReportsEachIdsSpanAndWarnsWhereIdsAreNotFlightlines) {
    TempDir dir;
    std::string error;
    vork_tool::SynthOptions o = las_survey(1);
    ASSERT_TRUE(vork_tool::synth_write_survey(&o, dir.file("s").c_str(), &error, nullptr)) << error;
    std::string path = dir.file("s/survey.las");
    // Runs vork info on the path afresh each time, so every call sees the IDs last written by
    // relabel_ids. The 10 s gap lies well under the 120 s turns between the lines.
    auto info = [&]() { return vork_test::run_tool(vork_tool::cmd_info, {"info", "--gps-gap", "10", path}); };
    vork_test::ToolRun plain = info();
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(plain.out.find("time segments    3 (gaps longer than 10 s)\npoint source IDs 3\n"), std::string::npos)
        << plain.out;
    EXPECT_NE(plain.out.find("  1              100000.000000 to "), std::string::npos) << plain.out;
    EXPECT_EQ(plain.out.find("warning"), std::string::npos) << plain.out;
    EXPECT_EQ(vork_test::run_tool(vork_tool::cmd_info, {"info", path}).out.find("GPS time"), std::string::npos)
        << "without --gps-gap the summary is as before";

    // The third line flown under the first line's ID.
    relabel_ids(path, [](uint16_t id, size_t) -> uint16_t { return id == 3 ? 1 : id; });
    vork_test::ToolRun reused = info();
    EXPECT_NE(reused.out.find("point source IDs 2\n"), std::string::npos) << reused.out;
    EXPECT_NE(reused.out.find(", 2 segments\n"), std::string::npos) << reused.out;
    EXPECT_NE(reused.out.find("warning: point source ID 1 lies in 2 time segments more than 10 s apart"),
              std::string::npos)
        << reused.out;

    // An ID per point, cycling through 1500 values.
    relabel_ids(path, [](uint16_t, size_t index) -> uint16_t { return static_cast<uint16_t>(index % 1500); });
    vork_test::ToolRun many = info();
    EXPECT_NE(many.out.find("warning: 1500 point source IDs, where a survey has a handful of flightlines"),
              std::string::npos)
        << many.out.substr(many.out.size() > 600 ? many.out.size() - 600 : 0);

    std::string bin = dir.file("a.bin");
    vork_test::write_point_file(bin, vork_test::make_header(100), vork_test::overlap(0, 0, 20, 1, 2));
    vork_test::ToolRun refused = vork_test::run_tool(vork_tool::cmd_info, {"info", "--gps-gap", "10", bin});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("has no GPS times"), std::string::npos) << refused.err;
    // A gap of 0 is a usage error (2) even for a file that would fail for its lack of times (1):
    // the option is checked before the file counts.
    EXPECT_EQ(vork_test::run_tool(vork_tool::cmd_info, {"info", "--gps-gap", "0", bin}).status, 2);
}

TEST(RecoverFlightlines, APipeIsRefusedSinceTheTimesAreReadFirst) {
    TempDir dir;
    las_fixture::LasSpec spec;
    for (const PointRecord& r : vork_test::overlap(0, 0, 20, 1, 2)) {
        las_fixture::LasPoint p = las_point(r, 1, 1);
        p.has_gps_time = true;
        p.gps_time = r.line * 1000.0;
        spec.points.push_back(p);
    }
    std::vector<uint8_t> bytes = las_fixture::las_bytes(spec);
    std::string fifo = dir.file("pipe.las");
    Outputs out = vork_test::through_fifo(fifo, bytes, [&] { return run_files(dir, {fifo}, 0, VORK_RETURNS_ALL, 0.0, 10.0); });
    EXPECT_EQ(out.ok, 0);
    EXPECT_NE(out.error.find(fifo + " is read twice, so it must be a regular file, not a pipe"), std::string::npos)
        << out.error;
}

// ---- Time segments ------------------------------------------------------------

namespace {

// Joining segments as they come must give what sorting every time and
// cutting at the gaps longer than the limit gives, in whatever order the
// times arrive (interleaved passes, out-of-order points, exact gap ties).
TEST(TimeLines, SegmentsEqualTheGapsOfTheSortedTimes) {
    // A fixed start value makes each run test the same 200 sets of times. The shift keeps the
    // upper 31 bits of the generator's state.
    uint64_t state = 12345;
    auto next = [&state]() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return state >> 33;
    };
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<double> times;
        int passes = 1 + static_cast<int>(next() % 6);
        for (int p = 0; p < passes; ++p) {
            // Passes start at whole seconds from 0 to 49 and spread over 9.75 s, so they often
            // overlap or touch. All times and gaps are multiples of 0.25, which doubles hold
            // exactly, so differences equal to the gap really occur.
            double start = static_cast<double>(next() % 50);
            int count = 1 + static_cast<int>(next() % 300);
            for (int i = 0; i < count; ++i) times.push_back(start + static_cast<double>(next() % 40) * 0.25);
        }
        if (trial % 2) {   // shuffled: no pass order left at all
            for (size_t i = times.size(); i > 1; --i) std::swap(times[i - 1], times[next() % i]);
        }
        // From 0 to 2.75 s. With a gap of 0 every distinct time is a segment of its own, and only
        // equal times share one.
        double gap = 0.25 * static_cast<double>(next() % 12);
        vork::TimeLines lines;
        vork::time_lines_init(&lines, gap);
        // The calls have an order: init with the gap, add every time, then finish. The count, the
        // segments and the numbers are read after finish and before free.
        for (double t : times) ASSERT_TRUE(vork::time_lines_add(&lines, t));
        ASSERT_TRUE(vork::time_lines_finish(&lines));
        std::vector<double> sorted = times;
        std::sort(sorted.begin(), sorted.end());
        // There is always a first time, since each trial has at least one pass of at least one
        // point.
        std::vector<vork::TimeSegment> expected = {{sorted[0], sorted[0]}};
        for (double t : sorted) {
            // The comparison is strict: a difference equal to the gap stays in the segment. With
            // gap 0.5 the times 1.0, 1.5 and 2.25 give two segments, 1.0 to 1.5 and 2.25 alone,
            // because 0.5 is not longer than the gap but 0.75 is.
            if (t - expected.back().last > gap) expected.push_back({t, t});
            else expected.back().last = t;
        }
        ASSERT_EQ(lines.count, expected.size()) << "trial " << trial;
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(lines.segments[i].first, expected[i].first);
            EXPECT_EQ(lines.segments[i].last, expected[i].last);
        }
        for (double t : times) {
            // Numbers count from 1 in time order, so number n is the segment at index n - 1. A 0
            // would make the index below wrap, hence the ASSERT.
            size_t number = vork::time_lines_number(&lines, t);
            ASSERT_GE(number, 1u);
            EXPECT_GE(t, expected[number - 1].first);
            EXPECT_LE(t, expected[number - 1].last);
        }
        vork::time_lines_free(&lines);
    }
}

}  // namespace

namespace {

// The slope limit's cosine is the platform's cos to a few units in the last
// place, from basic operations alone (the same bits on every platform).
TEST(MaxSlope, TheLimitsCosineIsCloseToTheLibrarysAtEveryAngle) {
    // Steps of 0.25 are exact in binary, so the loop visits 0.25 to 89.75 without drift and never
    // reaches 90, which is no valid limit.
    for (double degrees = 0.25; degrees < 90.0; degrees += 0.25) {
        vork::CompareEnv env{};
        vork::set_slope_limit(&env, degrees);
        double expected = std::cos(degrees * (3.14159265358979323846 / 180.0));
        // The cosine of the limit is the z of the unit normal of a plane at that slope: 30 degrees
        // gives 0.866, and a 45 degree hillside, at 0.707, lies below it. The tolerance is
        // absolute; just below 1, neighbouring doubles are 1.1e-16 apart.
        EXPECT_NEAR(env.min_normal_z, expected, 4e-16) << degrees;
        EXPECT_EQ(env.slope_limited, 1);
    }
}

}  // namespace

// ---- LAZ input -------------------------------------------------------------------

namespace {

// Ends in a slash, so file names are appended directly; "../" from here leads to the LAS files in
// data/.
const std::string kLazDir = std::string(VORK_SHARED_DIR) + "/data/laz/";

// Tests by opening for reading, so a file that cannot be read counts as absent and its test is
// skipped.
bool exists(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f) std::fclose(f);
    return f != nullptr;
}

// Cuts the inputs into tiles of size 100 under `out`. The function returns a value, so it can only
// use EXPECT: after a failure the test goes on with whatever the result holds, which starts out
// zeroed.
vork_tool::TileResult tile_files(const std::vector<std::string>& inputs, const std::string& out) {
    vork_tool::TileOptions o;
    vork_tool::tile_default_options(&o);
    o.inputs = inputs;
    o.out_dir = out;
    o.size = 100;
    vork_tool::TileResult result{};
    std::string error;
    EXPECT_TRUE(vork_tool::tile_survey(&o, &result, &error)) << error;
    return result;
}

// LAZ files (a chunked point format 3 file of two flightlines and a layered
// point format 8 file) merged, their last returns selected, flightlines
// recovered and a slope limit set: what their uncompressed twins give.
TEST(SurveyLaz, LazFilesMergeSelectAndTileAsTheirTwins) {
    // The two arrays are parallel: twin[i] holds the points of laz[i] uncompressed.
    const std::string laz[] = {kLazDir + "faceraster.laz", kLazDir + "append-bug.laz"};
    const std::string twin[] = {kLazDir + "../faceraster.las", kLazDir + "append-bug.twin.las"};
    for (const std::string& f : {laz[0], laz[1], twin[0], twin[1]})
        if (!exists(f)) GTEST_SKIP() << f << " absent";
    TempDir dir;
    // The tag keeps the output files of the two runs apart. Report and grid are returned as one
    // string, so a single comparison covers both.
    auto run = [&](const std::string& a, const std::string& b, const std::string& tag) {
        vork_test::ToolRun r = vork_test::run_tool(
            vork_tool::cmd_run, {"run", "--quiet", "--merge", "--returns", "last", "--recover-flightlines", "1",
                                 "--max-slope", "40", "--report", dir.file("r" + tag), "--grid", dir.file("g" + tag),
                                 a, b});
        EXPECT_EQ(r.status, 0) << r.err;
        return read_text(dir.file("r" + tag)) + read_text(dir.file("g" + tag));
    };
    std::string from_laz = run(laz[0], laz[1], "laz"), from_twins = run(twin[0], twin[1], "las");
    // Shows that the runs produced a report and that recovery took effect. Without it two outputs
    // that were empty or wrong in the same way would pass as equal.
    EXPECT_NE(from_laz.find("Flightline number 5"), std::string::npos) << "five time segments";
    EXPECT_EQ(from_laz, from_twins);

    vork_tool::TileResult tiles = tile_files({laz[0]}, dir.file("tl"));
    vork_tool::TileResult twin_tiles = tile_files({twin[0]}, dir.file("tt"));
    // A fixed count, since comparing with the twin alone would not notice points lost from both.
    EXPECT_EQ(tiles.points, 18074);
    EXPECT_EQ(tiles.tiles, twin_tiles.tiles);
    // Walks the LAZ tiles and compares each with the tile of the same name from the twin. The
    // equal tile counts checked above cover what this loop cannot see, a tile only the twin has.
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("tl"))) {
        std::string name = entry.path().filename();
        // The job list is not a tile, so it is left out of the byte comparison.
        if (name == "joblist") continue;
        EXPECT_EQ(read_text(entry.path()), read_text(dir.file("tt/" + name))) << name;
    }
}

}  // namespace
