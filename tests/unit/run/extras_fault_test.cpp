// Every allocation and file open of a run with every extra output (the line
// bias too) made to fail in turn: the run then either fails, leaving its
// report empty and none of the extra outputs behind, or counts the failure as success (a square
// dropped), with a whole report and a summary that reads back. Run it in
// the sanitizer build to see that no failure path leaks.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/fault.h"
#include "fixture.h"
#include "output/raster_write.h"
#include "vork.h"

namespace {

using vork_test::TempDir;

struct ExtrasSurvey {
    TempDir dir;
    std::string points = dir.file("a.bin");
    std::string report = dir.file("r.txt"), grid = dir.file("g.txt");
    std::string summary = dir.file("s.json"), tif = dir.file("rms.tif"), png = dir.file("sep.png");
    ExtrasSurvey() {
        vork_test::write_point_file(points, vork_test::make_header(100), vork_test::overlap(0, 0, 12, 1, 2));
    }
    int32_t run(VorkRunResult* result) {
        const char* files[] = {points.c_str()};
        const int32_t classes[] = {2};
        VorkRunOptions o = vork_test::run_options(report.c_str(), grid.c_str(), classes, 1, 2.0f, 0.5f);
        o.point_file_count = 1;
        o.point_files = files;
        o.summary_path = summary.c_str();
        o.geotiff_path = vork::can_write_geotiff() ? tif.c_str() : nullptr;
        o.separation_path = vork::can_write_png() ? png.c_str() : nullptr;
        o.require_class = "QL2";
        o.line_bias = 1;
        o.density = 1;
        o.precision = 1;
        int32_t ok = 0;
        vork_test::capture_stdout([&] { ok = vork_run(&o, result); });
        return ok;
    }
};

TEST(ExtrasFaultInjection, AFailedRunLeavesNoExtraOutputAndLeaksNothing) {
#ifndef VORK_FAULT_INJECTION
    GTEST_SKIP() << "needs a build with VORK_FAULT_INJECTION";
#else
    ExtrasSurvey s;
    VorkRunResult result;
    std::memset(&result, 0, sizeof result);
    result.size = sizeof result;
    vork::fault_arm(0);
    ASSERT_EQ(s.run(&result), 1) << result.error;
    const long calls = vork::fault_calls();
    ASSERT_GT(result.pair_count, 0);
    vork_run(nullptr, &result);
    for (long n = 1; n <= calls; ++n) {
        SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(calls) + " fails");
        std::remove(s.summary.c_str());
        std::remove(s.tif.c_str());
        std::remove(s.png.c_str());
        vork::fault_arm(n);
        int32_t ok = s.run(&result);
        vork::fault_arm(0);
        if (!ok) {
            // A report that cannot be created stays as it was.
            bool not_created = std::strstr(result.error, "cannot create report file") != nullptr;
            EXPECT_TRUE(not_created || vork_test::read_text(s.report).empty()) << result.error;
            EXPECT_FALSE(vork_test::file_exists(s.summary));
            EXPECT_FALSE(vork_test::file_exists(s.tif));
            EXPECT_FALSE(vork_test::file_exists(s.png));
            EXPECT_EQ(result.lines, nullptr);
            EXPECT_EQ(result.line_bias, nullptr);
            EXPECT_EQ(result.density_lines, nullptr);
            EXPECT_EQ(result.precision_lines, nullptr);
        } else {
            EXPECT_EQ(result.line_bias_count, result.line_count);
            // A file passed over for lack of memory leaves no points to count.
            EXPECT_EQ(result.density_asked, 1);
            EXPECT_EQ(result.density_line_count, result.density_points > 0 ? 2 : 0);
            EXPECT_TRUE(vork_test::is_complete_report(vork_test::read_text(s.report)));
            nlohmann::json doc = nlohmann::json::parse(vork_test::read_text(s.summary));
            EXPECT_TRUE(doc.contains("density"));
            EXPECT_TRUE(doc.contains("precision"));
            EXPECT_EQ(doc["global"]["observations"].get<int64_t>(), result.observations);
            EXPECT_NE(result.rms_histogram, nullptr);
        }
        vork_run(nullptr, &result);
        EXPECT_EQ(vork_test::leaks_found(), 0) << "leak after a failure at call " << n;
    }
#endif
}

}  // namespace
