// Every allocation and file open of a run with the survey options made to
// fail in turn: swath files merged, last returns selected and flightlines
// numbered by GPS time. Each failure fails the run with a reason and an
// empty report, or is one the run counts as success (a file passed over, a
// square dropped); in the sanitizer build nothing leaks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/fault.h"
#include "fixture.h"
#include "las_fixture.h"
#include "vork.h"

namespace {

// Two LAS swath files of one flightline each, with GPS times and single
// returns, over the same patch.
void write_swath(const std::string& path, uint16_t line, int32_t shift, int format) {
    las_fixture::LasSpec spec;
    spec.point_format = format;
    spec.version_minor = format >= 6 ? 4 : 2;
    for (const vork::PointRecord& r : vork_test::lattice(shift, shift, 40, 20, 150, 1000 + shift / 15, 2, 99)) {
        las_fixture::LasPoint p = {r.x, r.y, r.z, r.point_class, r.line};
        p.return_number = 1;
        p.return_count = 1;
        p.has_gps_time = true;
        p.gps_time = line * 1000.0 + r.x * 1e-4;
        spec.points.push_back(p);
    }
    las_fixture::write_bytes(path, las_fixture::las_bytes(spec));
}

TEST(FaultInjection, EveryFailingCallOfAMergedSelectedRunFailsCleanlyOrCounts) {
#ifndef VORK_FAULT_INJECTION
    GTEST_SKIP() << "needs a build with VORK_FAULT_INJECTION";
#else
    vork_test::TempDir dir;
    std::string a = dir.file("a.las"), b = dir.file("b.las"), report = dir.file("r.txt"), grid = dir.file("g.txt");
    write_swath(a, 1, 0, 1);
    write_swath(b, 2, 75, 6);
    const char* files[] = {a.c_str(), b.c_str()};
    int32_t classes[] = {2};
    VorkRunOptions o = vork_test::run_options(report.c_str(), grid.c_str(), classes, 1, 5.0f, 0.5f);
    o.point_file_count = 2;
    o.point_files = files;
    o.progress = [](void*, const char*) {};
    o.merge = 1;
    o.returns = VORK_RETURNS_LAST;
    o.max_slope = 30.0;
    o.recover_flightlines = 10.0;
    vork::fault_arm(0);
    ASSERT_EQ(vork_run(&o, nullptr), 1) << vork_last_error();
    const long calls = vork::fault_calls();
    const std::string full = vork_test::read_text(report);
    ASSERT_TRUE(vork_test::is_complete_report(full));
    ASSERT_NE(full.find("Flightline number 2"), std::string::npos) << full;
    for (long n = 1; n <= calls; ++n) {
        SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(calls) + " fails");
        vork::fault_arm(n);
        int32_t ok = vork_run(&o, nullptr);
        vork::fault_arm(0);
        EXPECT_EQ(vork_test::leaks_found(), 0) << "leak after a failure at call " << n;
        std::string out = vork_test::read_text(report);
        if (ok == 0) {
            EXPECT_NE(std::string(vork_last_error()), "");
            if (std::string(vork_last_error()).find("cannot create report file") == std::string::npos) {
                EXPECT_EQ(out, "") << vork_last_error();
            }
        } else {
            EXPECT_TRUE(vork_test::is_complete_report(out)) << out;
        }
    }
#endif
}

}  // namespace
