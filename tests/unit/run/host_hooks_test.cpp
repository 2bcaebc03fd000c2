// Tests of what a host (the Python module) takes from vork_run beyond the
// files: the cancel callback, which stops a run as a failure that leaves
// the report empty and writes no extra output, on one thread and on many;
// and the sub-area raster kept in the result record, which holds the grid
// file's values on the GeoTIFF's grid and changes no output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/fault.h"
#include "fixture.h"
#include "vork.h"

namespace {

using vork_test::read_text;
using vork_test::TwoFileSurvey;

struct Result {
    VorkRunResult r;
    explicit Result(size_t size = sizeof(VorkRunResult)) {
        std::memset(&r, 0, sizeof r);
        r.size = static_cast<uint32_t>(size);
    }
    ~Result() { vork_run(nullptr, &r); }
};

struct CancelAt {
    int asked = 0;
    int stop_at;   // the ask that answers "stop"; 0: never
};

int32_t cancel_at(void* user) {
    auto* c = static_cast<CancelAt*>(user);
    c->asked += 1;
    return c->stop_at > 0 && c->asked >= c->stop_at ? 1 : 0;
}

void drop_line(void*, const char*) {}

VorkRunOptions survey_options(const TwoFileSurvey& s, const std::string& summary) {
    static const int32_t classes[] = {2};
    VorkRunOptions o = vork_test::run_options(s.report.c_str(), s.grid.c_str(), classes, 1, 5.0f, 0.5f);
    o.joblist_path = s.jobs.c_str();
    o.summary_path = summary.c_str();
    o.progress = drop_line;
    return o;
}

TEST(HostHooks, CancelStopsTheRunAsAFailureWithAnEmptyReportOnAnyThreadCount) {
    for (int32_t threads : {1, 4}) {
        for (int stop_at : {1, 2, 3}) {
            TwoFileSurvey s;
            std::string summary = s.dir.file("summary.json");
            VorkRunOptions o = survey_options(s, summary);
            o.thread_count = threads;
            CancelAt cancel{0, stop_at};
            o.cancel = cancel_at;
            o.cancel_user = &cancel;
            Result result;
            SCOPED_TRACE("threads " + std::to_string(threads) + ", stop at ask " + std::to_string(stop_at));
            EXPECT_EQ(vork_run(&o, &result.r), 0);
            EXPECT_EQ(result.r.error_code, VORK_ERROR_CANCELLED);
            EXPECT_STREQ(result.r.error, "the run was cancelled");
            EXPECT_EQ(cancel.asked, stop_at) << "asked again after it said stop";
            EXPECT_EQ(read_text(s.report), "");
            EXPECT_FALSE(vork_test::file_exists(summary));
        }
    }
}

TEST(HostHooks, CancelThatNeverStopsIsAskedAfterEachFileAndSquare) {
    TwoFileSurvey s;
    std::string summary = s.dir.file("summary.json");
    VorkRunOptions o = survey_options(s, summary);
    CancelAt cancel{0, 0};
    o.cancel = cancel_at;
    o.cancel_user = &cancel;
    std::string plain_report;
    {
        VorkRunOptions plain = survey_options(s, summary);
        ASSERT_EQ(vork_run(&plain, nullptr), 1) << vork_last_error();
        plain_report = read_text(s.report);
    }
    ASSERT_EQ(vork_run(&o, nullptr), 1) << vork_last_error();
    EXPECT_EQ(read_text(s.report), plain_report);
    // Two files, each asked once when loaded and once per occupied square.
    EXPECT_GT(cancel.asked, 2);
}

// Index of the pixel holding a grid line's centre, as the raster places it.
int64_t pixel_of(double coordinate, double pixel_m) { return static_cast<int64_t>(std::floor(coordinate / pixel_m)); }

TEST(HostHooks, KeptRasterHoldsTheGridFilesValuesAndChangesNoOutput) {
    TwoFileSurvey s;
    std::string summary = s.dir.file("summary.json");
    VorkRunOptions o = survey_options(s, summary);
    ASSERT_EQ(vork_run(&o, nullptr), 1) << vork_last_error();
    std::string report = read_text(s.report), grid = read_text(s.grid), json = read_text(summary);

    o.keep_raster = 1;
    Result result;
    ASSERT_EQ(vork_run(&o, &result.r), 1) << vork_last_error();
    EXPECT_EQ(read_text(s.report), report);
    EXPECT_EQ(read_text(s.grid), grid);
    EXPECT_EQ(read_text(summary), json);
    const VorkRunResult& r = result.r;
    ASSERT_NE(r.raster_rms, nullptr);
    ASSERT_GT(r.raster_rows, 0);
    ASSERT_GT(r.raster_columns, 0);
    double p = r.raster_transform[1];
    EXPECT_EQ(p, 5.0);
    EXPECT_EQ(r.raster_transform[5], -5.0);
    EXPECT_EQ(r.raster_epsg, 0);
    EXPECT_EQ(r.raster_wkt, nullptr);
    int64_t first_column = pixel_of(r.raster_transform[0], p);
    int64_t top_row = pixel_of(r.raster_transform[3], p) - 1;
    // Every grid line lands on a measured pixel of its RMS (one sub-area
    // per pixel here: the survey's squares start on whole multiples of 5 m).
    int lines = 0;
    double measured_obs = 0;
    for (const std::string& line : vork_test::split_lines(grid)) {
        double x, y, rms;
        ASSERT_EQ(std::sscanf(line.c_str(), "%lf %lf %lf", &x, &y, &rms), 3);
        int64_t r_index = top_row - pixel_of(y, p), c_index = pixel_of(x, p) - first_column;
        ASSERT_GE(r_index, 0);
        ASSERT_LT(r_index, r.raster_rows);
        ASSERT_GE(c_index, 0);
        ASSERT_LT(c_index, r.raster_columns);
        size_t at = static_cast<size_t>(r_index) * static_cast<size_t>(r.raster_columns) + static_cast<size_t>(c_index);
        char printed[32];
        std::snprintf(printed, sizeof printed, "%.3f", r.raster_rms[at]);
        EXPECT_EQ(std::stod(printed), rms) << line;
        lines += 1;
    }
    EXPECT_GT(lines, 0);
    size_t pixels = static_cast<size_t>(r.raster_rows) * static_cast<size_t>(r.raster_columns);
    int measured = 0;
    for (size_t k = 0; k < pixels; ++k) {
        EXPECT_EQ(std::isnan(r.raster_rms[k]), r.raster_obs[k] == 0.0);
        measured += r.raster_obs[k] > 0.0;
        measured_obs += r.raster_obs[k];
    }
    EXPECT_EQ(measured, lines);
    EXPECT_GT(measured_obs, 0.0);
}

TEST(HostHooks, RasterIsKeptOnlyWhereAskedAndTheRecordHoldsIt) {
    TwoFileSurvey s;
    std::string summary = s.dir.file("summary.json");
    VorkRunOptions o = survey_options(s, summary);
    Result not_asked;
    ASSERT_EQ(vork_run(&o, &not_asked.r), 1) << vork_last_error();
    EXPECT_EQ(not_asked.r.raster_rms, nullptr);
    // A host whose record ends before the raster fields is not written past its end.
    o.keep_raster = 1;
    Result older(offsetof(VorkRunResult, raster_rows));
    std::memset(&older.r.raster_rows, 0x5a, sizeof older.r - offsetof(VorkRunResult, raster_rows));
    ASSERT_EQ(vork_run(&o, &older.r), 1) << vork_last_error();
    EXPECT_EQ(older.r.raster_rows, 0x5a5a5a5a);
    // Running again on a record releases its raster first (the leak checker sees the rest).
    Result again;
    ASSERT_EQ(vork_run(&o, &again.r), 1);
    ASSERT_NE(again.r.raster_rms, nullptr);
    ASSERT_EQ(vork_run(&o, &again.r), 1);
    ASSERT_NE(again.r.raster_rms, nullptr);
}

TEST(HostHooks, ARasterTooLargeToKeepLeavesTheRunCompleteWithAWarning) {
    vork_test::TempDir dir;
    // Two overlaps 100 km apart on both axes: 20000 x 20000 pixels of 5 m.
    std::vector<vork::PointRecord> points = vork_test::overlap(0, 0, 20, 1, 2);
    std::vector<vork::PointRecord> far = vork_test::overlap(10000000, 10000000, 20, 1, 2);
    points.insert(points.end(), far.begin(), far.end());
    std::string file = dir.file("far.bin"), report = dir.file("report.txt"), grid = dir.file("grid.txt");
    vork_test::write_point_file(file, vork_test::make_header(100), points);
    static const int32_t classes[] = {2};
    VorkRunOptions o = vork_test::run_options(report.c_str(), grid.c_str(), classes, 1, 5.0f, 0.5f);
    const char* files[] = {file.c_str()};
    o.point_files = files;
    o.point_file_count = 1;
    o.progress = drop_line;
    o.keep_raster = 1;
    Result result;
    ASSERT_EQ(vork_run(&o, &result.r), 1) << vork_last_error();
    EXPECT_EQ(result.r.outcome, VORK_COMPLETED);
    EXPECT_GT(result.r.observations, 0);
    EXPECT_EQ(result.r.raster_rms, nullptr);
    EXPECT_NE(std::string(result.r.warning).find("the sub-area raster was not kept: the raster would be"),
              std::string::npos)
        << result.r.warning;
    EXPECT_NE(read_text(report), "");
}

// Every allocation of a run that keeps its raster made to fail in turn: the
// run fails with an empty report, or completes with the raster or with the
// warning that it was not kept. The sanitizer build sees that nothing leaks.
TEST(HostHooks, AFailedAllocationLosesTheRasterOrTheRunButLeaksNothing) {
#ifndef VORK_FAULT_INJECTION
    GTEST_SKIP() << "needs a build with VORK_FAULT_INJECTION";
#else
    TwoFileSurvey s;
    std::string summary = s.dir.file("summary.json");
    VorkRunOptions o = survey_options(s, summary);
    o.keep_raster = 1;
    long calls = 0;
    {
        Result result;
        vork::fault_arm(0);
        ASSERT_EQ(vork_run(&o, &result.r), 1) << result.r.error;
        calls = vork::fault_calls();
    }
    int kept = 0, not_kept = 0;
    for (long n = 1; n <= calls; ++n) {
        SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(calls) + " fails");
        Result result;
        vork::fault_arm(n);
        int32_t ok = vork_run(&o, &result.r);
        vork::fault_arm(0);
        if (!ok) {
            EXPECT_EQ(result.r.raster_rms, nullptr);
            bool not_created = std::strstr(result.r.error, "cannot create report file") != nullptr;
            EXPECT_TRUE(not_created || read_text(s.report).empty()) << result.r.error;
        } else if (result.r.raster_rms) {
            kept += 1;
        } else {
            EXPECT_NE(std::strstr(result.r.warning, "the sub-area raster was not kept"), nullptr) << result.r.warning;
            not_kept += 1;
        }
    }
    EXPECT_GT(not_kept, 0) << "no failure reached the raster";
#endif
}

// Each run has its own state: runs started together on several threads
// (each with its outputs, some with worker threads of their own) write what
// each writes alone.
TEST(VorkRun, RunsOnSeveralThreadsAtOnceWriteWhatEachWritesAlone) {
    constexpr int kRuns = 4;
    std::vector<TwoFileSurvey> surveys(kRuns);
    std::vector<std::string> summaries, alone(kRuns), together(kRuns);
    for (int k = 0; k < kRuns; ++k) summaries.push_back(surveys[k].dir.file("summary.json"));
    auto run = [&](int k, std::string* out) {
        VorkRunOptions o = survey_options(surveys[k], summaries[k]);
        o.thread_count = k % 2 == 0 ? 1 : 3;
        o.keep_raster = 1;
        Result result;
        int32_t ok = vork_run(&o, &result.r);
        *out = std::to_string(ok) + read_text(surveys[k].report) + read_text(surveys[k].grid) +
               read_text(summaries[k]) + std::to_string(result.r.raster_rows * result.r.raster_columns);
    };
    for (int k = 0; k < kRuns; ++k) run(k, &alone[k]);
    std::vector<std::thread> threads;
    for (int k = 0; k < kRuns; ++k) threads.emplace_back(run, k, &together[k]);
    for (std::thread& t : threads) t.join();
    for (int k = 0; k < kRuns; ++k) {
        EXPECT_EQ(alone[k].substr(0, 1), "1");
        EXPECT_EQ(together[k], alone[k]) << "run " << k;
    }
}

}  // namespace
