// Hostile input through the whole run: broken point-file and LAS headers,
// impossible extents, odd job lists, paths that cannot be read or written,
// and settings that make the sub-area matrices impossible. Each row says what
// the run returns, what the report and grid files hold afterwards and what
// vork_last_error() says; regression tests for faults found by fuzzing follow.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "fixture.h"
#include "las_fixture.h"
#include "vork.h"

namespace {

using vork::PointRecord;
using vork_test::TempDir;

constexpr char kStale[] = "stale output of an earlier run\n";

// One run: the job list and its files in a temporary directory, and the
// arguments of main_vork. Both outputs start with stale text, so a row can
// tell "emptied" from "untouched".
struct Job {
    TempDir dir;
    std::string joblist = dir.file("jobs.txt");
    std::string report = dir.file("report.txt");
    std::string grid = dir.file("grid.txt");
    std::string points = dir.file("points.bin");
    std::vector<int32_t> classes = {2};
    float cell_size = 5.0f;
    float dz_limit = 1.0f;
};

using Outcome = vork_test::RunCapture;

Outcome run(const Job& job) {
    return vork_test::run_main_vork({job.joblist, job.report, job.grid, job.classes, job.cell_size, job.dz_limit});
}

// Two overlapping flightlines 2 m apart in a 22 m lattice of one square, the
// second 10 cm higher: a run over them writes grid lines.
std::vector<PointRecord> survey_points(int32_t x0 = 10000, int32_t y0 = 20000, int32_t spacing = 200) {
    std::vector<PointRecord> points = vork_test::lattice(x0, y0, 12, 12, spacing, 1000, 2, 1);
    std::vector<PointRecord> second =
        vork_test::lattice(x0 + spacing / 2, y0 + spacing / 2, 12, 12, spacing, 1010, 2, 2);
    points.insert(points.end(), second.begin(), second.end());
    return points;
}

void write_survey(Job* job, vork::PointFileHeader header = vork_test::make_header(100),
                  int64_t record_count = -1) {
    vork_test::write_point_file(job->points, header, survey_points(), record_count);
}

void name_points(Job* job) { vork_test::write_text(job->joblist, "B " + job->points + "\n"); }

std::string bytes_of(const std::string& path) { return vork_test::read_text(path); }

void write_bytes(const std::string& path, const std::string& bytes) { vork_test::write_text(path, bytes); }

// ---- The table -------------------------------------------------------------

enum class Holds {
    kEmpty,      // the file exists and is empty
    kUntouched,  // the stale text is still there
    kReport,     // a complete report
    kLines,      // at least one grid line
    kNotRead,    // a device (/dev/full): not read back
};

struct BadInputCase {
    const char* name;
    std::function<void(Job*)> prepare;
    int32_t result;
    Holds report;
    Holds grid;
    const char* error;   // a substring of vork_last_error(); "" after success,
                         // nullptr: any reason
};

void expect_holds(const std::string& path, Holds holds, const char* what) {
    if (holds == Holds::kNotRead) return;
    std::string text = bytes_of(path);
    switch (holds) {
        case Holds::kEmpty: EXPECT_EQ(text, "") << what; break;
        case Holds::kUntouched: EXPECT_EQ(text, kStale) << what; break;
        case Holds::kReport: EXPECT_TRUE(vork_test::is_complete_report(text)) << what << ":\n" << text; break;
        case Holds::kLines: EXPECT_FALSE(text.empty()) << what; break;
        case Holds::kNotRead: break;
    }
}

// The survey's points under a header with the given count (-1: the true
// one) and units per metre.
std::function<void(Job*)> survey_with(int32_t record_count, int32_t units_per_metre = 100) {
    return [=](Job* job) {
        write_survey(job, vork_test::make_header(units_per_metre));
        if (record_count != -1) {
            std::string bytes = bytes_of(job->points);
            std::memcpy(&bytes[16], &record_count, sizeof record_count);
            write_bytes(job->points, bytes);
        }
        name_points(job);
    };
}

std::function<void(Job*)> points_at(std::vector<PointRecord> points, int32_t units_per_metre) {
    return [=](Job* job) {
        vork_test::write_point_file(job->points, vork_test::make_header(units_per_metre), points);
        name_points(job);
    };
}

// Both flightlines of the survey beside each of the four int32 corners, and
// single points on the corners themselves.
std::vector<PointRecord> int32_limit_points(int32_t spacing) {
    std::vector<PointRecord> points;
    const int32_t span = 12 * spacing;
    const int32_t lows[2] = {INT32_MIN, INT32_MAX - span};
    for (int32_t x0 : lows)
        for (int32_t y0 : lows) {
            std::vector<PointRecord> corner = survey_points(x0, y0, spacing);
            points.insert(points.end(), corner.begin(), corner.end());
        }
    for (int32_t x : {INT32_MIN, INT32_MAX})
        for (int32_t y : {INT32_MIN, INT32_MAX}) points.push_back(vork_test::make_point(x, y, 0, 2, 1));
    return points;
}

std::function<void(Job*)> las_with(std::function<void(std::vector<uint8_t>*)> damage,
                                   las_fixture::LasSpec spec = {}) {
    return [=](Job* job) {
        las_fixture::LasSpec s = spec;
        if (s.points.empty())
            for (const PointRecord& p : survey_points()) s.points.push_back({p.x, p.y, p.z, p.point_class, p.line});
        std::vector<uint8_t> bytes = las_fixture::las_bytes(s);
        damage(&bytes);
        las_fixture::write_bytes(job->points, bytes);
        name_points(job);
    };
}

template <typename T>
std::function<void(std::vector<uint8_t>*)> patch(size_t at, T value) {
    return [=](std::vector<uint8_t>* bytes) { las_fixture::put<T>(*bytes, at, value); };
}

std::vector<BadInputCase> bad_input_cases() {
    using las_fixture::kPointOffset;
    const std::string ten_mb(10u << 20, 'x');
    return {
        {"a header shorter than 56 bytes",
         [](Job* job) { write_bytes(job->points, std::string(55, '\1')); name_points(job); },
         0, Holds::kEmpty, Holds::kEmpty, "shorter than 56 bytes"},
        {"a record count larger than the file holds", survey_with(289),
         0, Holds::kEmpty, Holds::kEmpty, "promises 289 points"},
        {"a record count near 2^31 on a tiny file", survey_with(INT32_MAX - 1),
         0, Holds::kEmpty, Holds::kEmpty, "promises 2147483646 points"},
        {"a negative record count", survey_with(-288),
         0, Holds::kEmpty, Holds::kEmpty, "negative record count"},
        {"units per metre 0", survey_with(-1, 0),
         0, Holds::kEmpty, Holds::kEmpty, "units per metre 0"},
        {"negative units per metre", survey_with(-1, -100),
         0, Holds::kEmpty, Holds::kEmpty, "is not positive"},
        {"points 10 000 km apart in x and in y",
         points_at({vork_test::make_point(0, 0, 0, 2, 1), vork_test::make_point(1000000000, 1000000000, 0, 2, 1)}, 100),
         0, Holds::kEmpty, Holds::kEmpty, "squares of 100 m"},
        {"coordinates at the int32 limits in metre units", points_at(int32_limit_points(2), 1),
         0, Holds::kEmpty, Holds::kEmpty, "squares of 100 m"},
        {"coordinates at the int32 limits in micrometre units", points_at(int32_limit_points(2000000), 1000000),
         1, Holds::kReport, Holds::kLines, ""},
        {"a job list with a NUL byte inside a path",
         [](Job* job) {
             write_survey(job);
             write_bytes(job->joblist, "B " + job->points + std::string(1, '\0') + "x\nB " + job->points + "\n");
         },
         1, Holds::kReport, Holds::kLines, ""},
        {"a 10 MB token and a 10 MB path",
         [ten_mb](Job* job) {
             write_survey(job);
             write_bytes(job->joblist, ten_mb + "\nB " + ten_mb + "\nB " + job->points + "\n");
         },
         1, Holds::kReport, Holds::kLines, ""},
        {"a path longer than 64 KiB whose first 64 KiB name the point file",
         [](Job* job) {
             write_survey(job);
             std::string kept = std::string(65536 - job->points.size(), '/') + job->points;
             write_bytes(job->joblist, "B " + kept + "more\n");
         },
         1, Holds::kReport, Holds::kEmpty, ""},
        {"a keyword as the last token",
         [](Job* job) { write_survey(job); write_bytes(job->joblist, "B " + job->points + "\nB"); },
         1, Holds::kReport, Holds::kLines, ""},
        {"a point-file path that is a directory",
         [](Job* job) { write_bytes(job->joblist, "B " + job->dir.path + "\n"); },
         1, Holds::kReport, Holds::kEmpty, ""},
        {"a point-file path through a regular file",
         [](Job* job) { write_survey(job); write_bytes(job->joblist, "B " + job->points + "/sub.bin\n"); },
         1, Holds::kReport, Holds::kEmpty, ""},
        {"a report file in a directory that does not exist",
         [](Job* job) { write_survey(job); name_points(job); job->report = job->dir.file("none/report.txt"); },
         0, Holds::kNotRead, Holds::kUntouched, "cannot create report file"},
        {"a grid file in a directory that does not exist",
         [](Job* job) { write_survey(job); name_points(job); job->grid = job->dir.file("none/grid.txt"); },
         0, Holds::kEmpty, Holds::kNotRead, "cannot create grid file"},
        {"a LAS point-data offset beyond the end of the file",
         las_with(patch<uint32_t>(kPointOffset, 100000000u)),
         0, Holds::kEmpty, Holds::kEmpty, "beyond the end of the file"},
        {"a LAS record length below its point format's",
         las_with(patch<uint16_t>(las_fixture::kRecordLength, 33)),
         0, Holds::kEmpty, Holds::kEmpty, "below the 34 bytes of point format 3"},
        {"a LAS point count that does not fit the file",
         las_with(patch<uint32_t>(las_fixture::kLegacyCount, 4000000000u)),
         0, Holds::kEmpty, Holds::kEmpty, "more than a point file can hold"},
        {"a LAS 1.4 point count near 2^31 on a tiny file",
         las_with(patch<uint64_t>(las_fixture::kCount64, 2147483000u), [] { las_fixture::LasSpec s; s.version_minor = 4; s.point_format = 6; s.legacy_count = false; return s; }()),
         0, Holds::kEmpty, Holds::kEmpty, "LAS file is truncated"},
        {"a LAS x scale of 0", las_with(patch<double>(las_fixture::kScale, 0.0)),
         0, Holds::kEmpty, Holds::kEmpty, "x scale factor 0 is not a positive number"},
        {"a negative LAS z scale", las_with(patch<double>(las_fixture::kScale + 16, -0.01)),
         0, Holds::kEmpty, Holds::kEmpty, "z scale factor -0.01 is not a positive number"},
        {"a compressed LAS point format without a LASzip record",
         las_with([](std::vector<uint8_t>* b) { (*b)[las_fixture::kPointFormat] |= 0x80; }),
         0, Holds::kEmpty, Holds::kEmpty, "the compressed point format has no LASzip record"},
        // Refused before any file is touched: it emptied the outputs and then
        // failed at the first square.
        {"a cell size so small that the sub-area matrices cannot exist",
         [](Job* job) { write_survey(job); name_points(job); job->cell_size = 1e-30f; },
         0, Holds::kUntouched, Holds::kUntouched, "gives a square more sub-areas than can be held"},
        {"the smallest cell size refused", [](Job* job) { write_survey(job); name_points(job); job->cell_size = 4.6e-8f; },
         0, Holds::kUntouched, Holds::kUntouched, "gives a square more sub-areas than can be held"},
        // No fixed cap on the sub-areas of a square: tiny cells hold only
        // the sub-areas that receive observations.
        {"a cell size of 2 cm", [](Job* job) { write_survey(job); name_points(job); job->cell_size = 0.02f; },
         1, Holds::kReport, Holds::kLines, ""},
        {"a report file on a full device",
         [](Job* job) { write_survey(job); name_points(job); job->report = "/dev/full"; },
         0, Holds::kNotRead, Holds::kLines, "cannot write /dev/full"},
        {"a grid file on a full device",
         [](Job* job) { write_survey(job); name_points(job); job->grid = "/dev/full"; },
         0, Holds::kEmpty, Holds::kNotRead, "cannot write /dev/full"},
        {"a cell size of zero", [](Job* job) { write_survey(job); name_points(job); job->cell_size = 0.0f; },
         0, Holds::kUntouched, Holds::kUntouched, "cell size must be a positive number"},
        {"a cell size that is not a number",
         [](Job* job) { write_survey(job); name_points(job); job->cell_size = std::nanf(""); },
         0, Holds::kUntouched, Holds::kUntouched, "cell size must be a positive number"},
    };
}

TEST(BadInput, EveryRowEndsAsItsTableSays) {
    for (const BadInputCase& c : bad_input_cases()) {
        SCOPED_TRACE(c.name);
        Job job;
        vork_test::write_text(job.report, kStale);
        vork_test::write_text(job.grid, kStale);
        c.prepare(&job);
        Outcome out = run(job);
        EXPECT_EQ(out.result, c.result);
        if (!c.error) EXPECT_NE(out.error, "");
        else if (c.error[0] == '\0') EXPECT_STREQ(out.error.c_str(), "");
        else EXPECT_NE(out.error.find(c.error), std::string::npos) << "error: " << out.error;
        expect_holds(job.report, c.report, "report file");
        expect_holds(job.grid, c.grid, "grid file");
    }
}

TEST(BadInput, UnreadablePointFileIsPassedOver) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads a file whatever its mode";
    Job job;
    write_survey(&job);
    name_points(&job);
    ASSERT_EQ(chmod(job.points.c_str(), 0), 0);
    Outcome out = run(job);
    EXPECT_EQ(out.result, 1);
    EXPECT_NE(out.out.find("Can't find binary file " + job.points), std::string::npos);
    EXPECT_TRUE(vork_test::is_complete_report(bytes_of(job.report)));
    EXPECT_EQ(bytes_of(job.grid), "");
}

// ---- No large allocation ------------------------------------------------------

// Inputs whose counts or extents promise far more than the file holds. Each
// run happens in a child in which no allocation may exceed 256 MB; the child
// reports the run's result and reason.
struct HeapCase {
    const char* name;
    std::function<void(Job*)> prepare;
    int32_t result;
    const char* error;   // substring of the reason; "" after success
};

std::vector<HeapCase> heap_cases() {
    las_fixture::LasSpec las14;
    las14.version_minor = 4;
    las14.point_format = 6;
    las14.legacy_count = false;   // the 64-bit count alone speaks, as formats 6-10 require
    return {
        {"a record count near 2^31 on a tiny file", survey_with(INT32_MAX), 0, "promises 2147483647 points"},
        {"a LAS 1.4 count near 2^31 on a tiny file",
         las_with(patch<uint64_t>(las_fixture::kCount64, 2147483647u), las14), 0, "LAS file is truncated"},
        {"points 10 000 km apart in x and in y",
         points_at({vork_test::make_point(0, 0, 0, 2, 1), vork_test::make_point(1000000000, 1000000000, 0, 2, 1)}, 100),
         0, "squares of 100 m"},
        // Only occupied squares are stored, so a long thin file costs no more
        // than its points.
        {"points 10 000 km apart in y only",
         points_at({vork_test::make_point(0, 0, 0, 2, 1), vork_test::make_point(0, 1000000000, 0, 2, 1)}, 100),
         1, ""},
    };
}

// Runs the case in a child with a small heap and checks its result and reason.
void expect_run_within_small_heap(const HeapCase& c) {
    SCOPED_TRACE(c.name);
    Job job;
    c.prepare(&job);
    vork_test::ChildOutcome child = vork_test::run_with_small_heap(256u << 20, [&] {
        int32_t result = main_vork(job.joblist.c_str(), job.report.c_str(), job.grid.c_str(),
                                   static_cast<int32_t>(job.classes.size()), job.classes.data(),
                                   job.cell_size, job.dz_limit);
        return std::to_string(result) + " " + vork_last_error();
    });
    ASSERT_TRUE(child.finished) << "the run asked for more than 256 MB at once";
    EXPECT_EQ(child.output.substr(0, 1), std::to_string(c.result)) << child.output;
    EXPECT_NE(child.output.find(c.error), std::string::npos) << child.output;
    EXPECT_EQ(child.output.find("out of memory"), std::string::npos) << child.output;
}

TEST(BadInput, NoInputMakesTheRunAllocateMoreThanItHolds) {
    for (const HeapCase& c : heap_cases()) expect_run_within_small_heap(c);
}

// A tiny cell size is run without a huge allocation: a square then holds
// only the sub-areas that receive observations (1 mm: 22 000 x 22 000
// sub-areas for the 22 m survey, 0.1 mm: 220 000 x 220 000). Only sub-area
// counts that do not fit 32 bits (1e-30 m) are refused, with their own
// reason rather than "out of memory".
TEST(BadInput, TinyCellSizeRunsWithoutAHugeAllocation) {
    auto with_cell = [](float cell) {
        return [cell](Job* job) { write_survey(job); name_points(job); job->cell_size = cell; };
    };
    expect_run_within_small_heap({"a cell size of 1e-30 m", with_cell(1e-30f), 0, "cell size"});
    expect_run_within_small_heap({"a cell size of 1 mm", with_cell(1e-3f), 1, ""});
    expect_run_within_small_heap({"a cell size of 0.1 mm", with_cell(1e-4f), 1, ""});
}

}  // namespace
