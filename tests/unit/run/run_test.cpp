// Tests of whole runs through main_vork: argument checks, the outcome of
// every failure (result, report and grid contents), progress lines, how the
// job list's entries are processed, the gates of 10 and 50 points, and runs
// over many flightlines or far-apart data.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "base/fault.h"
#include "base/numeric.h"
#include "fixture.h"
#include "vork.h"

namespace {

using vork_test::overlap;

using vork::PointRecord;
using vork_test::capture_stdout;
using vork_test::lattice;
using vork_test::make_header;
using vork_test::make_point;
using vork_test::read_text;
using vork_test::TempDir;
using vork_test::write_point_file;
using vork_test::write_text;

using RunResult = vork_test::RunCapture;

// These are the parameters of a run other than its paths. A test that needs another value builds
// the aggregate by position, as in RunArgs{{2}, 50.0f, 0.5f}, so the order of the fields matters.
// With the defaults the 8 x 8 overlap patches give grid lines, which several tests assert before
// relying on them.
struct RunArgs {
    std::vector<int32_t> classes = {2};
    float cell_size = 5.0f;
    float dz_limit = 0.5f;
};

// Runs the job list once and hands back the result, the error text, stdout and the contents of
// both output files, so that a test can compare whole runs as strings.
RunResult run_vork(const std::string& joblist, const std::string& report, const std::string& grid,
                   const RunArgs& a = RunArgs()) {
    return vork_test::run_main_vork({joblist, report, grid, a.classes, a.cell_size, a.dz_limit});
}

// The first list is taken by value: it is extended in place and returned, and the caller's own
// list stays as it was.
std::vector<PointRecord> concat(std::vector<PointRecord> a, const std::vector<PointRecord>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A directory with a report and a grid path and helpers for point files.
struct RunDir {
    // Must stay the first member: the initialisers of the three paths below call dir.file, and
    // members are initialised in the order of their declaration.
    TempDir dir;
    std::string jobs = dir.file("jobs.txt");
    std::string report = dir.file("report.txt");
    std::string grid = dir.file("grid.txt");

    // Writes the points under a header of upm units per metre, 100 by default, so a coordinate of
    // 10000 lies 100 m from the origin. The returned path is what job_list expects.
    std::string point_file(const std::string& name, const std::vector<PointRecord>& points, int32_t upm = 100) {
        std::string path = dir.file(name);
        write_point_file(path, make_header(upm), points);
        return path;
    }
    // Replaces the job list with one "B <path>" line per file, in the given order. An empty vector
    // gives an empty file.
    void job_list(const std::vector<std::string>& files) {
        std::string text;
        for (const std::string& f : files) text += "B " + f + "\n";
        write_text(jobs, text);
    }
    RunResult run(const RunArgs& a = RunArgs()) { return run_vork(jobs, report, grid, a); }
    // The grid lines of a run over the given files alone.
    std::string grid_of(const std::vector<std::string>& files) {
        // This overwrites the job list, and the run overwrites the report and the grid. A test
        // that takes a reference grid here must write its own job list again before its real run.
        job_list(files);
        RunResult r = run();
        // An ASSERT cannot be used here, since it returns without a value and this function
        // returns a string. A failing run is recorded and its grid is returned all the same.
        EXPECT_EQ(r.result, 1) << r.error;
        return r.grid;
    }
};

// Each case spoils one argument of an otherwise valid call. Besides the result, the test checks
// that the error names the spoilt argument, that nothing is printed and that both output files
// keep their contents.
TEST(Run, ArgumentChecksRefuseAtOnceTouchingNoFile) {
    RunDir d;
    std::string good = d.point_file("a.bin", overlap(0, 0, 8, 1, 2));
    d.job_list({good});
    const int32_t classes[] = {2};
    // A NaN compares false with everything, so a check written as "cell_size <= 0" would let it
    // through. Infinity passes such a check as well, which is why both have cases of their own.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        // A flag that is set replaces that path by a null pointer in the call. The other paths
        // stay valid, so the refusal can come from that one alone.
        bool null_jobs, null_report, null_grid;
        int32_t class_count;
        const int32_t* classes;
        float cell_size, dz_limit;
        const char* reason;
    };
    // Negative zero compares equal to zero, so a test for values below zero would miss it. The
    // null class list comes with a count of 2, because with a count of 0 a null list is accepted,
    // as the end of the test shows.
    const Case cases[] = {
        {"cell size 0", false, false, false, 1, classes, 0.0f, 0.5f, "cell size"},
        {"negative cell size", false, false, false, 1, classes, -5.0f, 0.5f, "cell size"},
        {"negative zero cell size", false, false, false, 1, classes, -0.0f, 0.5f, "cell size"},
        {"NaN cell size", false, false, false, 1, classes, nan, 0.5f, "cell size"},
        {"infinite cell size", false, false, false, 1, classes, inf, 0.5f, "cell size"},
        {"NaN dz limit", false, false, false, 1, classes, 5.0f, nan, "dz limit"},
        {"negative class count", false, false, false, -1, classes, 5.0f, 0.5f, "class count"},
        {"null classes with a positive count", false, false, false, 2, nullptr, 5.0f, 0.5f, "class list"},
        {"null job list path", true, false, false, 1, classes, 5.0f, 0.5f, "path"},
        {"null report path", false, true, false, 1, classes, 5.0f, 0.5f, "path"},
        {"null grid path", false, false, true, 1, classes, 5.0f, 0.5f, "path"},
    };
    for (const Case& c : cases) {
        // The old contents are markers: a run that created or truncated an output before checking
        // its arguments would wipe them.
        write_text(d.report, "old report");
        write_text(d.grid, "old grid");
        // Starts at a value that is neither success (1) nor failure (0), so a call that never set
        // the result could not pass as a refusal.
        int32_t result = -1;
        std::string out = capture_stdout([&] {
            result = main_vork(c.null_jobs ? nullptr : d.jobs.c_str(), c.null_report ? nullptr : d.report.c_str(),
                               c.null_grid ? nullptr : d.grid.c_str(), c.class_count, c.classes, c.cell_size,
                               c.dz_limit);
        });
        EXPECT_EQ(result, 0) << c.name;
        EXPECT_EQ(out, "") << c.name;
        EXPECT_NE(std::string(vork_last_error()).find(c.reason), std::string::npos)
            << c.name << ": " << vork_last_error();
        EXPECT_EQ(read_text(d.report), "old report") << c.name;
        EXPECT_EQ(read_text(d.grid), "old grid") << c.name;
    }
    // Zero classes with a null list, and an infinite dz limit, are valid.
    int32_t result = 0;
    capture_stdout([&] { result = main_vork(d.jobs.c_str(), d.report.c_str(), d.grid.c_str(), 0, nullptr, 5.0f, 0.5f); });
    EXPECT_EQ(result, 1) << vork_last_error();
    // The last refused call left a text about a path, so an empty string here shows that a
    // successful run clears the error.
    EXPECT_STREQ(vork_last_error(), "");
    capture_stdout([&] { result = main_vork(d.jobs.c_str(), d.report.c_str(), d.grid.c_str(), 1, classes, 5.0f, inf); });
    EXPECT_EQ(result, 1) << vork_last_error();
}

// The contents left behind show the order of the steps: the report is created first, then the
// grid, then the job list is opened. Each step that succeeded has already emptied its file when a
// later one fails.
TEST(Run, FilesThatCannotBeCreatedOrOpened) {
    RunDir d;
    std::string good = d.point_file("a.bin", overlap(0, 0, 8, 1, 2));
    d.job_list({good});
    const std::string missing_dir = d.dir.file("no/such/dir/file.txt");
    struct Case {
        const char* name;
        std::string jobs, report, grid;
        const char* report_after;   // null: the file is not read
        const char* grid_after;
    };
    // With no report the grid is still "old grid"; with no grid the report is already empty; with
    // no job list both are empty. The directory case matters because on Linux fopen can open a
    // directory for reading, and the error then comes with the first read.
    const Case cases[] = {
        {"report cannot be created", d.jobs, missing_dir, d.grid, nullptr, "old grid"},
        {"grid cannot be created", d.jobs, d.report, missing_dir, "", nullptr},
        {"job list cannot be opened", d.dir.file("missing-jobs.txt"), d.report, d.grid, "", ""},
        {"job list is a directory", d.dir.path, d.report, d.grid, "", ""},
    };
    for (const Case& c : cases) {
        write_text(d.report, "old report");
        write_text(d.grid, "old grid");
        RunResult r = run_vork(c.jobs, c.report, c.grid);
        EXPECT_EQ(r.result, 0) << c.name;
        EXPECT_NE(r.error, "") << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        if (c.report_after) {
            EXPECT_EQ(read_text(d.report), c.report_after) << c.name;
        }
        if (c.grid_after) {
            EXPECT_EQ(read_text(d.grid), c.grid_after) << c.name;
        }
    }
    // The run must not create missing parent directories in order to place its output.
    EXPECT_FALSE(vork_test::file_exists(missing_dir));
}

// Opening /dev/full succeeds and writing to it fails with "no space left". Since stdio buffers its
// output, the error may show up as late as the flush or close, so a run that checks nothing but
// its opens would report success.
TEST(Run, WriteErrorsOnTheOutputsFailTheRun) {
    RunDir d;
    std::string good = d.point_file("a.bin", overlap(0, 0, 8, 1, 2));
    d.job_list({good});
    // Without any grid line there would be nothing to write to the full device, and the first
    // check below would prove nothing.
    ASSERT_NE(d.grid_of({good}), "") << "the file must give grid lines";
    if (!vork_test::file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const int32_t classes[] = {2};
    int32_t result = -1;
    capture_stdout([&] { result = main_vork(d.jobs.c_str(), d.report.c_str(), "/dev/full", 1, classes, 5.0f, 0.5f); });
    EXPECT_EQ(result, 0) << "grid lines lost on a full device";
    EXPECT_NE(std::string(vork_last_error()), "");
    // The report path was valid in this call, yet it stays empty: a failed run leaves no report
    // text.
    EXPECT_EQ(read_text(d.report), "");
    capture_stdout([&] { result = main_vork(d.jobs.c_str(), "/dev/full", d.grid.c_str(), 1, classes, 5.0f, 0.5f); });
    EXPECT_EQ(result, 0) << "report lost on a full device";
    EXPECT_NE(std::string(vork_last_error()), "");
}

// A square is 10000 units (100 m) high here, so y = 0, 10000 and 25000 fall in rows 0, 1 and 2.
// Rows 0 and 2 hold one point each, fewer than the ten a comparison needs, and print no strips.
TEST(Run, ProgressLinesOfAFileOfThreeRows) {
    RunDir d;
    std::vector<PointRecord> points = {make_point(0, 0, 0, 2, 1)};
    points = concat(points, overlap(0, 10000, 4, 3, 4));  // row 1: 32 points of lines 3 and 4
    points.push_back(make_point(0, 25000, 0, 2, 1));
    std::string p = d.point_file("three.bin", points);
    d.job_list({p});
    RunResult r = d.run();
    ASSERT_EQ(r.result, 1) << r.error;
    EXPECT_EQ(r.out, "File " + p + "\n  Initialse memory\n  Read binary file\n"
                     "  Square row 0\n"
                     "  Square row 1\n  Strip 1\n  Strip 3\n  Strip 4\n"
                     "  Square row 2\n");
    EXPECT_EQ(r.error, "");
}

TEST(Run, JobListWithoutEntriesOrWithMissingFilesWritesTheReport) {
    RunDir d;
    // Lacks the "B" that starts the lines job_list writes, so it counts as no entry and not as an
    // error.
    write_text(d.jobs, "no entries here\n");
    write_text(d.report, "old report");
    write_text(d.grid, "old grid");
    RunResult r = d.run();
    EXPECT_EQ(r.result, 1) << r.error;
    EXPECT_EQ(r.out, "");
    // The old grid is gone even though there was nothing to process, because the file is emptied
    // when the run starts.
    EXPECT_EQ(r.grid, "");
    EXPECT_EQ(r.report.compare(0, 29, " VORK (Velmora) output report"), 0);
    EXPECT_NE(r.report.find("      Number of observations:  0\n"), std::string::npos);

    d.job_list({d.dir.file("m1.bin"), d.dir.file("m2.bin")});
    // Missing point files do not fail the run. Each is named on stdout and passed over, and the
    // report is still written, with zero observations.
    r = d.run();
    EXPECT_EQ(r.result, 1) << r.error;
    EXPECT_EQ(r.out, "Can't find binary file " + d.dir.file("m1.bin") + "\nCan't find binary file " +
                         d.dir.file("m2.bin") + "\n");
    EXPECT_NE(r.report.find("      Number of observations:  0\n"), std::string::npos);
}

// A missing file in the middle must neither stop the run nor disturb its neighbours. The reference
// grids come from running each good file alone.
TEST(Run, MissingFileBetweenTwoGoodOnes) {
    RunDir d;
    std::string a = d.point_file("a.bin", overlap(0, 0, 8, 1, 2));
    std::string b = d.point_file("b.bin", overlap(5000, 5000, 8, 3, 4));
    std::string grid_a = d.grid_of({a});
    std::string grid_b = d.grid_of({b});
    ASSERT_NE(grid_a, "");
    ASSERT_NE(grid_b, "");
    std::string missing = d.dir.file("missing.bin");
    d.job_list({a, missing, b});
    RunResult r = d.run();
    ASSERT_EQ(r.result, 1) << r.error;
    // Grid lines follow the order of the job list, and each file is compared within itself: points
    // of one file add nothing to the squares of the other.
    EXPECT_EQ(r.grid, grid_a + grid_b);
    size_t file_a = r.out.find("File " + a + "\n");
    size_t skipped = r.out.find("Can't find binary file " + missing + "\n");
    size_t file_b = r.out.find("File " + b + "\n");
    ASSERT_NE(file_a, std::string::npos);
    ASSERT_NE(skipped, std::string::npos);
    ASSERT_NE(file_b, std::string::npos);
    EXPECT_LT(file_a, skipped);
    EXPECT_LT(skipped, file_b);
    EXPECT_NE(r.report.find("Flightline number 1\n"), std::string::npos);
    EXPECT_NE(r.report.find("Flightline number 4\n"), std::string::npos);
}

TEST(Run, FailingLoadAfterAGoodFileKeepsTheFirstFilesLines) {
    RunDir d;
    std::string a = d.point_file("a.bin", overlap(0, 0, 8, 1, 2));
    std::string grid_a = d.grid_of({a});
    ASSERT_NE(grid_a, "");
    std::string bad = d.dir.file("short.bin");
    // The patch holds 2 x 8 x 8 = 128 points while the header announces 1000, so the load fails
    // when the file ends early.
    write_point_file(bad, make_header(100), overlap(0, 0, 8, 1, 2), 1000);  // promises more than it holds
    std::string c = d.point_file("c.bin", overlap(0, 0, 8, 1, 2));
    d.job_list({a, bad, c});
    RunResult r = d.run();
    EXPECT_EQ(r.result, 0);
    // The lines of a finished file are already in the grid file when the next one fails, and they
    // stay there. The report, in contrast, is left empty.
    EXPECT_EQ(r.grid, grid_a);
    EXPECT_EQ(r.report, "");
    EXPECT_NE(r.error.find("short.bin"), std::string::npos) << r.error;
    EXPECT_EQ(r.out.find("File " + c), std::string::npos) << "the run stops at the failing file";
    // "  Read binary file" and its newline are 19 characters. Output that ends with them shows
    // that the failing file got as far as its load and that the error went to vork_last_error
    // alone.
    EXPECT_EQ(r.out.substr(r.out.size() - 19), "  Read binary file\n") << "nothing printed for the failure";
}

TEST(Run, EmptyPointFileContributesNothingAndTheRunGoesOn) {
    RunDir d;
    std::string a = d.point_file("a.bin", overlap(0, 0, 8, 1, 2));
    std::string empty = d.dir.file("empty.bin");
    write_point_file(empty, make_header(100), {});
    std::string grid_a = d.grid_of({a});
    d.job_list({a});
    // grid_of returns just the grid, so a second run of the same file supplies the reference
    // report.
    std::string report_a = d.run().report;
    // The empty file comes both before any data has been gathered and after it, so it must neither
    // upset the start of the totals nor change them at the end.
    d.job_list({empty, a, empty});
    RunResult r = d.run();
    ASSERT_EQ(r.result, 1) << r.error;
    EXPECT_EQ(r.grid, grid_a);
    EXPECT_EQ(r.report, report_a);
    const std::string empty_block = "File " + empty + "\n  Initialse memory\n  Read binary file\n";
    EXPECT_EQ(r.out.compare(0, empty_block.size(), empty_block), 0) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - empty_block.size()), empty_block) << "no Square row line";
}

// Runs the same pattern on both sides of the gate. Nine points print no strip, ten print one line
// for each of the two flightlines.
TEST(Run, SquaresOfFewerThanTenPointsAreNotCompared) {
    for (int32_t count : {9, 10}) {
        RunDir d;
        std::vector<PointRecord> points;
        for (int32_t i = 0; i < count; ++i)
            points.push_back(make_point(i * 100, (i % 3) * 100, 0, 2, static_cast<uint16_t>(1 + i % 2)));
        d.job_list({d.point_file("p.bin", points)});
        RunResult r = d.run();
        ASSERT_EQ(r.result, 1) << r.error;
        if (count < 10) EXPECT_EQ(r.out.find("  Strip"), std::string::npos) << r.out;
        else EXPECT_NE(r.out.find("  Square row 0\n  Strip 1\n  Strip 2\n"), std::string::npos) << r.out;
    }
}

// Two lines of 5 x 5 points make exactly 50. Both counts are above the gate of ten, so the square
// is compared in either case, and what differs is whether a grid line comes out.
TEST(Run, SquaresOfFewerThanFiftyPointsGiveNoGridLine) {
    for (int32_t count : {49, 50}) {
        RunDir d;
        std::vector<PointRecord> points = overlap(0, 0, 5, 1, 2);
        points.resize(count);  // 49 drops the last point of line 2
        d.job_list({d.point_file("p.bin", points)});
        // With cells of 50 m the whole patch falls into one cell, so at 50 points exactly one grid
        // line is expected.
        RunResult r = d.run(RunArgs{{2}, 50.0f, 0.5f});
        ASSERT_EQ(r.result, 1) << r.error;
        // The square is compared either way: its differences reach the report.
        EXPECT_EQ(r.report.find("      Number of observations:  0\n"), std::string::npos) << count;
        if (count < 50) {
            EXPECT_EQ(r.grid, "") << count;
            // The report shows -1 mm when no grid value was gathered from which a percentage could
            // be taken.
            EXPECT_NE(r.report.find("      50 % has RMS below -1 mm\n"), std::string::npos) << count;
        } else {
            EXPECT_EQ(count_of(r.grid, "\n"), 1u) << r.grid;
            EXPECT_EQ(r.report.find("      50 % has RMS below -1 mm\n"), std::string::npos) << r.report;
        }
    }
}

TEST(Run, SamePathTwiceIsProcessedTwice) {
    RunDir d;
    std::string a = d.point_file("a.bin", overlap(0, 0, 8, 1, 2));
    std::string grid_a = d.grid_of({a});
    ASSERT_NE(grid_a, "");
    d.job_list({a, a});
    RunResult r = d.run();
    ASSERT_EQ(r.result, 1) << r.error;
    // Entries are not merged by path. The second pass gives the same lines as the first, so no
    // points carry over from one file to the next within a run.
    EXPECT_EQ(r.grid, grid_a + grid_a);
    EXPECT_EQ(count_of(r.out, "File " + a + "\n"), 2u);
}

// Runs in one process must share no totals, flightline lists or error state. The run of b alone in
// between differs from its neighbours, so anything it left behind would show in the third run.
TEST(Run, ConsecutiveRunsAreIndependent) {
    RunDir d;
    std::string a = d.point_file("a.bin", overlap(0, 0, 8, 1, 2));
    std::string b = d.point_file("b.bin", overlap(0, 0, 8, 7, 9));
    d.job_list({a, b});
    RunResult first = d.run();
    d.job_list({b});
    d.run();
    d.job_list({a, b});
    RunResult again = d.run();
    ASSERT_EQ(first.result, 1);
    EXPECT_EQ(again.report, first.report);
    EXPECT_EQ(again.grid, first.grid);
    EXPECT_EQ(again.out, first.out);
}

// A path with a NUL byte names no file; it must not be opened under the
// part before the NUL.
TEST(Run, PathWithANulByteIsNotOpenedShortened) {
    RunDir d;
    std::string a = d.point_file("a.bin", overlap(0, 0, 8, 1, 2));
    // The one-character string is needed to get the NUL in: a NUL inside a plain literal would end
    // it at that point when it is appended.
    write_text(d.jobs, "B " + a + std::string(1, '\0') + "tail\n");
    RunResult r = d.run();
    ASSERT_EQ(r.result, 1) << r.error;
    // The message shows the name up to the NUL, which is the path of a file that does exist. That
    // it is reported as missing shows the full name was tested, not the shortened one.
    EXPECT_EQ(r.out, "Can't find binary file " + a + "\n");
    EXPECT_EQ(r.grid, "");
}

TEST(Run, ManyFlightlinesInAFileAndInARun) {
    RunDir d;
    // 250 lines in one file, 10 points each in one square; 300 across files.
    std::vector<PointRecord> a;
    for (int32_t line = 0; line < 250; ++line)
        for (int32_t k = 0; k < 10; ++k) a.push_back(make_point(k * 100, line * 10, 0, 2, static_cast<uint16_t>(line)));
    std::vector<PointRecord> b = overlap(0, 0, 8, 290, 299);
    for (int32_t line = 200; line < 300; ++line) b.push_back(make_point(0, 5000, 0, 2, static_cast<uint16_t>(line)));
    d.job_list({d.point_file("a.bin", a), d.point_file("b.bin", b)});
    RunResult r = d.run();
    ASSERT_EQ(r.result, 1) << r.error;
    // Each file's points share one square, which prints every strip of its file.
    EXPECT_EQ(count_of(r.out, "  Strip "), 250u + 100u);
    EXPECT_NE(r.report.find("Flightline number 290\n"), std::string::npos);
    EXPECT_NE(r.report.find("Flightline number 299\n"), std::string::npos);
}

TEST(Run, GridOfTooManySquaresIsRefused) {
    RunDir d;
    // Points 10 000 km apart in x and in y at 100 units per metre.
    d.job_list({d.point_file("far.bin", {make_point(0, 0, 0, 2, 1), make_point(1000000000, 1000000000, 0, 2, 1)})});
    // 1000000000 / 10000 gives 100001 rows and as many columns, about 10^10 squares, more than a
    // 32-bit count can hold. The run must refuse before it prints its first row.
    RunResult r = d.run();
    EXPECT_EQ(r.result, 0);
    EXPECT_NE(r.error.find("squares"), std::string::npos) << r.error;
    EXPECT_EQ(r.report, "");
    EXPECT_EQ(r.out.find("  Square row"), std::string::npos);
}

// Neither a grid refused for its size, nor a header that promises two
// billion points, nor a sparse grid of 100 001 rows needs a large block.
TEST(Run, HugeExtentsAndCountsNeedNoLargeAllocation) {
    RunDir d;
    std::string far = d.point_file("far.bin", {make_point(0, 0, 0, 2, 1), make_point(1000000000, 1000000000, 0, 2, 1)});
    std::string lying = d.dir.file("lying.bin");
    // The file holds one point while its header announces INT32_MAX. Memory reserved from the
    // announced count would far exceed the limit used below.
    write_point_file(lying, make_header(100), {make_point(0, 0, 0, 2, 1)}, INT32_MAX);
    std::string sparse = d.point_file("sparse.bin", concat(overlap(0, 0, 8, 1, 2), overlap(0, 1000000000, 8, 1, 2)));
    struct Case {
        std::string file;
        const char* outcome;
    };
    // Each outcome is the expected result digit, a space and a piece of the error text. The sparse
    // grid succeeds, so its piece is empty.
    const Case cases[] = {{far, "0 squares"}, {lying, "0 promises"}, {sparse, "1 "}};
    for (const Case& c : cases) {
        d.job_list({c.file});
        // 64u << 20 is 64 MB. Result and error text are joined into one string because the child
        // hands back a single output, which the checks below take apart again.
        vork_test::ChildOutcome child = vork_test::run_with_small_heap(64u << 20, [&] {
            const int32_t classes[] = {2};
            int32_t result = main_vork(d.jobs.c_str(), d.report.c_str(), d.grid.c_str(), 1, classes, 5.0f, 0.5f);
            return std::to_string(result) + " " + vork_last_error();
        });
        ASSERT_TRUE(child.finished) << c.file << ": the run needed a block beyond 64 MB";
        std::string expected = c.outcome;
        // The first two characters hold the result and the space. The rest is searched for in the
        // error text, and an empty rest is found in any string, so for the sparse file just the
        // result counts.
        EXPECT_EQ(child.output.substr(0, 2), expected.substr(0, 2)) << c.file << ": " << child.output;
        EXPECT_NE(child.output.find(expected.substr(2)), std::string::npos) << c.file << ": " << child.output;
    }
}

// y = 1000000000 is 100000 full squares of 10000 units away. Being a whole multiple, it keeps the
// far patch on the same square and cell borders as when it is run alone, so the grids can be
// compared line by line.
TEST(Run, FarClustersAreComparedAcrossEmptyRows) {
    RunDir d;
    std::string near_file = d.point_file("near.bin", overlap(0, 0, 8, 1, 2));
    std::string far_file = d.point_file("far.bin", overlap(0, 1000000000, 8, 1, 2));
    std::string both = d.point_file("both.bin", concat(overlap(0, 0, 8, 1, 2), overlap(0, 1000000000, 8, 1, 2)));
    std::string expected = d.grid_of({near_file});
    std::string far_lines = d.grid_of({far_file});
    d.job_list({both});
    RunResult r = d.run();
    ASSERT_EQ(r.result, 1) << r.error;
    // Rows 0 to 100000 are all printed, the empty ones too, which makes 100001 lines.
    EXPECT_EQ(count_of(r.out, "  Square row "), 100001u);
    EXPECT_NE(r.out.find("  Square row 100000\n  Strip 1\n  Strip 2\n"), std::string::npos);
    const std::string tail = "  Square row 99999\n  Square row 100000\n  Strip 1\n  Strip 2\n";
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    EXPECT_EQ(r.grid, expected + far_lines);
}

// Two flightlines 0.1 m apart whose first column lies at x = INT_MIN. Its
// v = -x wraps to INT_MIN, so in the square grid, as in the strip TINs, that
// column lies 2^32 units from its neighbours, in a square of its own with
// one flightline: the run must equal the run without it. A loader that
// negated in double binned the column with its neighbours while the TIN
// put it at the other end of the frame.
TEST(Run, PointAtXInt32MinStaysOnItsSideOfTheFrame) {
    RunDir d;
    std::vector<PointRecord> points = overlap(INT32_MIN, 0, 12, 1, 2);
    std::vector<PointRecord> rest;
    for (const PointRecord& p : points)
        if (p.x != INT32_MIN) rest.push_back(p);
    // Of the two flightlines just one has points at INT32_MIN, 12 of them, so 276 of the 288
    // points remain in rest.
    ASSERT_EQ(points.size() - rest.size(), 12u);
    d.job_list({d.point_file("rest.bin", rest)});
    RunResult without = d.run();
    ASSERT_EQ(without.result, 1) << without.error;
    d.job_list({d.point_file("all.bin", points)});
    RunResult r = d.run();
    ASSERT_EQ(r.result, 1) << r.error;
    EXPECT_NE(r.report.find("Total RMS(dZ)         :  0.100 m"), std::string::npos) << r.report;
    // EXPECT_TRUE on the comparison with a shortened message keeps a failure readable; EXPECT_EQ
    // would print both reports in full.
    EXPECT_TRUE(r.report == without.report) << r.report.substr(0, 800);
    // The 12 points of the column pass the gate of ten but not that of 50, so their square is
    // compared and still adds no grid line.
    EXPECT_EQ(r.grid, without.grid);
    // The column's square is compared too (one flightline: nothing to measure).
    EXPECT_EQ(count_of(r.out, "  Strip 1\n  Strip 2\n"), 2u) << r.out;
    EXPECT_EQ(r.out.find("Error: Outside matrix"), std::string::npos);
}

// The same patch with x = INT_MIN - x (wrapping): its v = x + INT_MIN runs
// from INT_MIN up, so the INT_MIN point is a corner of one square and of its
// strip TIN. The run must equal the run of the patch at x = -x but for the
// x of the grid lines.
TEST(Run, PatchWithACornerAtXInt32MinIsOneOrdinarySquare) {
    RunDir d;
    // wrapped is copied from plain before the loop below negates plain, so both start from the
    // same patch.
    std::vector<PointRecord> plain = overlap(0, 0, 12, 1, 2), wrapped = plain;
    for (PointRecord& p : plain) p.x = -p.x;
    // For x = 0 this gives INT32_MIN itself; for x = 100 it wraps to 2147483548. Negating again
    // with wrap gives v = x + INT32_MIN, so v rises with x just as it does in the plain patch.
    for (PointRecord& p : wrapped) p.x = vork::wrap_sub(INT32_MIN, p.x);
    ASSERT_EQ(wrapped[0].x, INT32_MIN);
    d.job_list({d.point_file("plain.bin", plain)});
    RunResult expected = d.run();
    d.job_list({d.point_file("wrapped.bin", wrapped)});
    RunResult r = d.run();
    ASSERT_EQ(r.result, 1) << r.error;
    EXPECT_NE(r.report.find("Total RMS(dZ)         :  0.100 m"), std::string::npos) << r.report;
    EXPECT_TRUE(r.report == expected.report) << r.report.substr(0, 800);
    // The two outputs may differ in the file name alone: the 9 characters of "plain.bin" are
    // replaced by the other name before comparing.
    EXPECT_EQ(r.out, expected.out.substr(0, expected.out.find("plain.bin")) + "wrapped.bin" +
                         expected.out.substr(expected.out.find("plain.bin") + 9));
    // Grid lines: same y and RMS; x is that of v = INT_MIN + 250, the first
    // sub-area's centre, and 5 m further west per column.
    std::vector<std::string> got = vork_test::split_lines(r.grid), want = vork_test::split_lines(expected.grid);
    ASSERT_EQ(got.size(), want.size());
    ASSERT_FALSE(got.empty());
    // v = -2147483648 + 250 = -2147483398, so x = 2147483398 units, which at 100 units per metre
    // is 21474833.980 m.
    EXPECT_EQ(got[0].substr(0, got[0].find(' ')), "21474833.980");
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i].substr(got[i].find(' ')), want[i].substr(want[i].find(' '))) << got[i];
}

#ifdef VORK_FAULT_INJECTION
// Every allocation and file open of a run of two files can fail. A failed
// run leaves the report empty and the grid file holding a prefix of the
// complete run's lines; the cases of the failure table all occur.
TEST(Run, EveryFaultLeavesTheOutputsAsTheFailureTableSays) {
    RunDir d;
    std::string a = d.point_file("a.bin", concat(overlap(0, 0, 8, 1, 2), overlap(0, 10000, 8, 1, 2)));
    std::string b = d.point_file("b.bin", overlap(0, 0, 8, 3, 1));
    std::string grid_a = d.grid_of({a});
    const std::string grid_a_first_square = d.grid_of({d.point_file("a0.bin", overlap(0, 0, 8, 1, 2))});
    d.job_list({a, b});
    RunResult full = d.run();
    ASSERT_EQ(full.result, 1);
    // These checks make the stages distinguishable: the first square's lines are a true prefix of
    // file a's lines, and those are shorter than the full grid. The loop below tells from the grid
    // alone how far a run came.
    ASSERT_GT(grid_a.size(), grid_a_first_square.size());
    ASSERT_EQ(grid_a.compare(0, grid_a_first_square.size(), grid_a_first_square), 0);
    ASSERT_GT(full.grid.size(), grid_a.size());

    // Counts how often each kind of failure was met, so that the test also fails if some stage is
    // never reached.
    int seen_create_report = 0, seen_create_grid = 0, seen_jobs = 0, seen_append_first = 0,
        seen_append_second = 0, seen_final_report = 0, seen_square = 0, seen_load = 0;
    // Has no upper bound: n moves the fault one step further each time, and the loop ends with the
    // first run that finishes before its fault is due.
    for (long n = 1;; ++n) {
        write_text(d.report, "old report");
        write_text(d.grid, "old grid");
        // Armed after the old contents are written and disarmed right after the run, so that the
        // test's own file work is not hit.
        vork::fault_arm(n);
        RunResult r = d.run();
        int fired = vork::fault_fired();
        vork::fault_arm(0);
        if (!fired) {
            // With no fault fired the run must match the reference, which also shows that the
            // failed runs before it left nothing behind in the process.
            EXPECT_EQ(r.result, 1);
            EXPECT_EQ(r.report, full.report);
            EXPECT_EQ(r.grid, full.grid);
            break;
        }
        if (r.result == 1) continue;  // a strip TIN that could not be built is passed over
        EXPECT_NE(r.error, "") << "fault " << n;
        const std::string& e = r.error;
        // These failures come before the report is created, so both files must be untouched. A
        // failure while starting the run is accepted here but not counted as a report that could
        // not be created.
        if (e.find("cannot create report file") != std::string::npos ||
            e.find("starting the run") != std::string::npos) {
            EXPECT_EQ(r.report, "old report");
            EXPECT_EQ(r.grid, "old grid");
            seen_create_report += e.find("cannot create report file") != std::string::npos;
            continue;
        }
        // From here on the report had been created, hence emptied, before the fault struck.
        EXPECT_EQ(r.report, "") << "fault " << n << ": " << e;
        if (e.find("cannot create grid file") != std::string::npos) {
            EXPECT_EQ(r.grid, "old grid");
            ++seen_create_grid;
            continue;
        }
        // Holds for all remaining failures: the grid is empty or stops at some point of the full
        // run's lines. Leftover old contents or lines out of order would not match.
        EXPECT_EQ(full.grid.compare(0, r.grid.size(), r.grid), 0) << "fault " << n << ": " << e;
        if (e.find("cannot open job list") != std::string::npos) {
            EXPECT_EQ(r.grid, "");
            ++seen_jobs;
        } else if (e.find("cannot open report file") != std::string::npos ||
                   e.find("cannot open grid file") != std::string::npos) {
            // The output files are opened again before a file's lines are written, and the report
            // once more at the end. The grid then holds nothing, all of file a, or everything; a
            // part of a file would mean that an open came midway.
            if (r.grid == "") ++seen_append_first;
            else if (r.grid == grid_a) ++seen_append_second;
            else if (r.grid == full.grid) ++seen_final_report;
            else ADD_FAILURE() << "fault " << n << ": " << e << " left a partial grid file";
        } else if (e.find("comparing a square") != std::string::npos) {
            // Faults in other squares leave other prefixes, which the check above has already
            // covered. Counted here are those in the second square of file a.
            if (r.grid == grid_a_first_square) ++seen_square;
        } else if (e.find("cannot load") != std::string::npos) {
            if (r.grid == grid_a) ++seen_load;
        }
    }
    // File opens happen a fixed number of times per run, so these counts are exact. The number of
    // allocations is not fixed by the table, so the last two checks ask for at least one.
    EXPECT_EQ(seen_create_report, 1);
    EXPECT_EQ(seen_create_grid, 1);
    EXPECT_EQ(seen_jobs, 1);
    EXPECT_EQ(seen_append_first, 2) << "report and grid of the first file";
    EXPECT_EQ(seen_append_second, 2) << "report and grid of the second file";
    EXPECT_EQ(seen_final_report, 1);
    EXPECT_GT(seen_square, 0) << "memory exhausted in the second square keeps the first square's lines";
    EXPECT_GT(seen_load, 0) << "memory exhausted loading the second file keeps the first file's lines";
}
#endif

}  // namespace
