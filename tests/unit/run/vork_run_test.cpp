// Tests of vork_run: the same run as main_vork with the progress lines taken
// by a callback, point files given as a list (names a job list cannot hold
// included), the result record (outcome, failure code, what was passed over
// or dropped, observations) and its lists' lifetime, and options records of
// another size.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/fault.h"
#include "fixture.h"
#include "vork.h"

namespace {

using vork_test::read_text;
using vork_test::TempDir;
using vork_test::write_text;

// Two point files of two overlapping flightlines each, over two squares;
// flightline 2 is in both. The first also under a name with a space.
struct Survey : vork_test::TwoBlockSurvey {
    std::string a = dir.file("block a.bin");
    std::string b = dir.file("block_b.bin");

    Survey() { vork_test::write_two_line_block(a, 1, 2, 0); }

    VorkRunOptions options() const {
        return vork_test::run_options(report.c_str(), grid.c_str(), classes.data(),
                                      static_cast<int32_t>(classes.size()), 5.0f, 1.0f);
    }
};

void collect_line(void* user, const char* line) { static_cast<std::vector<std::string>*>(user)->push_back(line); }

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l;
    return text;
}

// A zeroed result record of this header's size; released when it goes.
struct Result {
    VorkRunResult r;
    Result() {
        std::memset(&r, 0, sizeof r);
        r.size = sizeof r;
    }
    ~Result() { vork_run(nullptr, &r); }
};

struct Outputs {
    int32_t ok;
    std::string out;
    std::string report;
    std::string grid;
};

Outputs run_options(const Survey& s, const VorkRunOptions& o, VorkRunResult* result) {
    Outputs x;
    x.out = vork_test::capture_stdout([&] { x.ok = vork_run(&o, result); });
    x.report = read_text(s.report);
    x.grid = read_text(s.grid);
    return x;
}

Outputs run_main_vork(const Survey& s) {
    vork_test::RunCapture r = vork_test::run_main_vork({s.joblist, s.report, s.grid, s.classes, 5.0f, 1.0f});
    return {r.result, r.out, r.report, r.grid};
}

TEST(VorkRun, CallbackTakesEveryProgressLineByteForByte) {
    Survey s;
    Outputs plain = run_main_vork(s);
    ASSERT_EQ(plain.ok, 1) << vork_last_error();
    ASSERT_NE(plain.out.find("  Strip 2\n"), std::string::npos);

    std::vector<std::string> lines;
    VorkRunOptions o = s.options();
    o.joblist_path = s.joblist.c_str();
    o.progress = collect_line;
    o.progress_user = &lines;
    Result result;
    Outputs taken = run_options(s, o, &result.r);
    EXPECT_EQ(taken.ok, 1) << vork_last_error();
    EXPECT_EQ(taken.out, "") << "progress reached standard output despite the callback";
    EXPECT_EQ(joined(lines), plain.out);
    EXPECT_EQ(lines.front(), "File " + s.dir.file("block_a.bin") + "\n");
    EXPECT_EQ(taken.report, plain.report);
    EXPECT_EQ(taken.grid, plain.grid);
    EXPECT_EQ(result.r.outcome, VORK_COMPLETED);
    EXPECT_EQ(result.r.error_code, VORK_OK);
    EXPECT_STREQ(result.r.error, "");
    EXPECT_EQ(result.r.point_files_read, 2);
    EXPECT_EQ(result.r.passed_over_count, 0);
    EXPECT_EQ(result.r.dropped_square_count, 0);
    // The report's global count of observations is the result's.
    std::string counted = "Number of observations:  " + std::to_string(result.r.observations) + "\n";
    EXPECT_GT(result.r.observations, 0);
    EXPECT_NE(taken.report.find(counted), std::string::npos) << taken.report;
}

TEST(VorkRun, PointFileListRunsAsAJobListNamingThemAndListsTheMissing) {
    Survey s;
    write_text(s.joblist, "B " + s.dir.file("block_a.bin") + "\nB " + s.dir.file("gone.bin") + "\nB " + s.b + "\n");
    Outputs listed = run_main_vork(s);
    ASSERT_EQ(listed.ok, 1) << vork_last_error();

    // The same files given directly; the first one's name holds a space,
    // which no job list can carry, and the missing one is passed over alike.
    std::string gone = s.dir.file("gone.bin");
    const char* files[] = {s.a.c_str(), gone.c_str(), s.b.c_str()};
    VorkRunOptions o = s.options();
    o.point_file_count = 3;
    o.point_files = files;
    Result result;
    Outputs direct = run_options(s, o, &result.r);
    ASSERT_EQ(direct.ok, 1) << vork_last_error();
    EXPECT_EQ(direct.report, listed.report);
    EXPECT_EQ(direct.grid, listed.grid);
    std::string expected_out = listed.out;
    std::string old_name = "File " + s.dir.file("block_a.bin") + "\n";
    expected_out.replace(expected_out.find(old_name), old_name.size(), "File " + s.a + "\n");
    EXPECT_EQ(direct.out, expected_out);
    EXPECT_EQ(result.r.outcome, VORK_COMPLETED_WITH_GAPS);
    EXPECT_EQ(result.r.point_files_read, 2);
    ASSERT_EQ(result.r.passed_over_count, 1);
    EXPECT_STREQ(result.r.passed_over[0], gone.c_str());

    // Passing the record again releases the lists of the last run first.
    o.point_file_count = 1;
    Outputs again = run_options(s, o, &result.r);
    EXPECT_EQ(again.ok, 1);
    EXPECT_EQ(result.r.outcome, VORK_COMPLETED);
    EXPECT_EQ(result.r.passed_over_count, 0);
    EXPECT_EQ(result.r.passed_over, nullptr);
    EXPECT_EQ(vork_run(nullptr, &result.r), 1);
    EXPECT_EQ(result.r.passed_over, nullptr);
}

TEST(VorkRun, FailuresCarryTheirCodeAndTouchNoFileOnBadOptions) {
    Survey s;
    std::string gone = s.dir.file("gone.txt");
    std::string short_file = s.dir.file("short.bin");
    write_text(short_file, "too short for a header");
    const char* bad_files[] = {short_file.c_str()};
    const char* null_file[] = {nullptr};
    struct Case {
        const char* name;
        std::function<void(VorkRunOptions*)> change;
        VorkErrorCode code;
        const char* reason;
    };
    const Case cases[] = {
        {"no job list and no files", [](VorkRunOptions*) {}, VORK_ERROR_ARGUMENT, "a file path is missing"},
        {"job list and files",
         [&](VorkRunOptions* o) {
             o->joblist_path = s.joblist.c_str();
             o->point_file_count = 1;
             o->point_files = bad_files;
         },
         VORK_ERROR_ARGUMENT, "a job list and a list of point files"},
        {"null entry",
         [&](VorkRunOptions* o) {
             o->point_file_count = 1;
             o->point_files = null_file;
         },
         VORK_ERROR_ARGUMENT, "a point file path is missing"},
        {"files missing", [](VorkRunOptions* o) { o->point_file_count = 2; }, VORK_ERROR_ARGUMENT,
         "the point file list is missing"},
        {"negative thread count",
         [&](VorkRunOptions* o) {
             o->joblist_path = s.joblist.c_str();
             o->thread_count = -1;
         },
         VORK_ERROR_ARGUMENT, "the thread count is negative"},
        {"record too small",
         [&](VorkRunOptions* o) {
             o->joblist_path = s.joblist.c_str();
             o->size = offsetof(VorkRunOptions, dz_limit);
         },
         VORK_ERROR_ARGUMENT, "the options record is too small"},
        {"job list missing", [&](VorkRunOptions* o) { o->joblist_path = gone.c_str(); }, VORK_ERROR_JOB_LIST,
         "cannot open job list"},
        {"point file short",
         [&](VorkRunOptions* o) {
             o->point_file_count = 1;
             o->point_files = bad_files;
         },
         VORK_ERROR_POINT_FILE, "cannot load"},
    };
    for (const Case& c : cases) {
        write_text(s.report, "old report");
        write_text(s.grid, "old grid");
        VorkRunOptions o = s.options();
        c.change(&o);
        Result result;
        Outputs x = run_options(s, o, &result.r);
        EXPECT_EQ(x.ok, 0) << c.name;
        EXPECT_EQ(result.r.outcome, VORK_FAILED) << c.name;
        EXPECT_EQ(result.r.error_code, c.code) << c.name;
        EXPECT_EQ(std::string(result.r.error).rfind(c.reason, 0), 0u) << c.name << ": " << result.r.error;
        EXPECT_STREQ(result.r.error, vork_last_error()) << c.name;
        if (c.code == VORK_ERROR_ARGUMENT) {
            EXPECT_EQ(x.report, "old report") << c.name;
            EXPECT_EQ(x.grid, "old grid") << c.name;
        } else {
            EXPECT_EQ(x.report, "") << c.name;
        }
    }
}

TEST(VorkRun, OptionsOfAnOlderHostRunWithTheNewFieldsZero) {
    Survey s;
    Outputs plain = run_main_vork(s);
    ASSERT_EQ(plain.ok, 1);
    // A host that knew the seven values of main_vork only; the bytes after
    // them hold garbage the library must not read.
    VorkRunOptions o = s.options();
    o.joblist_path = s.joblist.c_str();
    o.size = offsetof(VorkRunOptions, point_file_count);
    o.point_file_count = 12345;
    o.progress = reinterpret_cast<VorkProgressFn>(1);
    Outputs old_host = run_options(s, o, nullptr);
    EXPECT_EQ(old_host.ok, 1) << vork_last_error();
    EXPECT_EQ(old_host.out, plain.out);
    EXPECT_EQ(old_host.report, plain.report);

    // A result record that ends before the lists gets no lists, only counts.
    write_text(s.joblist, "B " + s.dir.file("gone.bin") + "\n");
    o = s.options();
    o.joblist_path = s.joblist.c_str();
    VorkRunResult short_result;
    std::memset(&short_result, 0xAB, sizeof short_result);
    short_result.size = offsetof(VorkRunResult, passed_over);
    Outputs x = run_options(s, o, &short_result);
    EXPECT_EQ(x.ok, 1);
    EXPECT_EQ(short_result.outcome, VORK_COMPLETED_WITH_GAPS);
    EXPECT_EQ(short_result.passed_over_count, 1);
    const unsigned char* tail = reinterpret_cast<const unsigned char*>(&short_result) + short_result.size;
    EXPECT_EQ(tail[0], 0xAB) << "the library wrote beyond the record's size";
}

// Every allocation and open of a run through vork_run made to fail in turn:
// each failure the run counts as success names its point file or its square
// in the result, and the outcome says so.
TEST(VorkRun, EveryCountedFailureIsListedInTheResult) {
#ifndef VORK_FAULT_INJECTION
    GTEST_SKIP() << "needs a build with VORK_FAULT_INJECTION";
#else
    Survey s;
    VorkRunOptions o = s.options();
    o.joblist_path = s.joblist.c_str();
    vork::fault_arm(0);
    Result full;
    ASSERT_EQ(run_options(s, o, &full.r).ok, 1);
    const long calls = vork::fault_calls();
    ASSERT_EQ(full.r.outcome, VORK_COMPLETED);

    int passed_over = 0;
    std::vector<std::string> dropped;   // "file row column" of each dropped square, in order of n
    for (long n = 1; n <= calls; ++n) {
        SCOPED_TRACE("call " + std::to_string(n) + " fails");
        Result result;
        vork::fault_arm(n);
        Outputs x = run_options(s, o, &result.r);
        vork::fault_arm(0);
        if (!x.ok) {
            EXPECT_EQ(result.r.outcome, VORK_FAILED);
            EXPECT_NE(result.r.error_code, VORK_OK);
            EXPECT_NE(std::string(result.r.error), "");
            continue;
        }
        ASSERT_EQ(result.r.outcome, VORK_COMPLETED_WITH_GAPS) << "a counted failure left no trace";
        ASSERT_EQ(result.r.passed_over_count + result.r.dropped_square_count, 1);
        if (result.r.passed_over_count == 1) {
            ++passed_over;
            EXPECT_NE(x.out.find(std::string("Can't find binary file ") + result.r.passed_over[0] + "\n"),
                      std::string::npos);
            continue;
        }
        const VorkDroppedSquare& d = result.r.dropped_squares[0];
        std::string where = std::to_string(d.file_index) + " " + std::to_string(d.row) + " " +
                            std::to_string(d.column);
        if (dropped.empty() || dropped.back() != where) dropped.push_back(where);
        EXPECT_LT(result.r.observations, full.r.observations);
    }
    EXPECT_EQ(passed_over, 2);
    // Two squares per file, visited in order.
    EXPECT_EQ(dropped, (std::vector<std::string>{"0 0 0", "0 0 1", "1 0 0", "1 0 1"}));
#endif
}

}  // namespace
