// Every allocation and file open of a run made to fail in turn. A small but
// complete survey (two point files, four compared squares, grid lines and a
// report) is run once to count the calls, then once per call with that call
// failing. A failure fails the run (report empty, grid file a prefix of the
// full one) unless it is one the run counts as success: a point file that
// cannot be opened is passed over, and memory exhausted while building a
// square's strip TINs or measuring them drops that square alone. Run it in
// the sanitizer build to see that no failure path leaks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/fault.h"
#include "fixture.h"
#include "vork.h"

namespace {

using vork_test::TempDir;

constexpr char kStale[] = "stale output of an earlier run\n";

using Survey = vork_test::TwoBlockSurvey;

using Outcome = vork_test::RunCapture;

Outcome run(const Survey& s) {
    vork_test::write_text(s.report, kStale);
    vork_test::write_text(s.grid, kStale);
    return vork_test::run_main_vork({s.joblist, s.report, s.grid, s.classes, 5.0f, 1.0f});
}

bool is_prefix(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// The [first, last) lines of `whole` whose removal leaves `part`; {-1, -1}
// when `part` is not `whole` with one non-empty run of lines removed.
std::pair<int, int> removed_run(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
    if (part.size() >= whole.size()) return {-1, -1};
    size_t head = 0;
    while (head < part.size() && part[head] == whole[head]) ++head;
    size_t gap = whole.size() - part.size();
    if (!std::equal(part.begin() + static_cast<long>(head), part.end(),
                    whole.begin() + static_cast<long>(head + gap)))
        return {-1, -1};
    return {static_cast<int>(head), static_cast<int>(head + gap)};
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// What a failed run must leave: the report empty, the grid file a prefix of
// the full run's, except that a report or grid file that cannot be created
// stays as it was.
void expect_failed_run(const Outcome& out, const std::vector<std::string>& full_grid) {
    EXPECT_NE(out.error, "");
    bool report_not_created = contains(out.error, "cannot create report file");
    bool grid_not_created = report_not_created || contains(out.error, "cannot create grid file");
    EXPECT_EQ(out.report, report_not_created ? kStale : "") << "reason: " << out.error;
    if (grid_not_created) EXPECT_EQ(out.grid, kStale) << "reason: " << out.error;
    else EXPECT_TRUE(is_prefix(vork_test::split_lines(out.grid), full_grid)) << "reason: " << out.error;
}

TEST(FaultInjection, EveryFailingCallEndsTheRunAsTheFailureTablesSay) {
#ifndef VORK_FAULT_INJECTION
    GTEST_SKIP() << "needs a build with VORK_FAULT_INJECTION";
#else
    Survey survey;
    vork::fault_arm(0);
    Outcome full = run(survey);
    const long calls = vork::fault_calls();
    ASSERT_EQ(full.result, 1) << full.error;
    ASSERT_TRUE(vork_test::is_complete_report(full.report));
    const std::vector<std::string> full_grid = vork_test::split_lines(full.grid);
    ASSERT_GT(full_grid.size(), 4u);

    std::vector<long> skipped_files;                          // n of each passed-over point file
    std::map<std::pair<int, int>, std::vector<long>> dropped;  // removed grid lines -> n that removed them
    std::map<long, long> calls_made;                           // n counted as success -> calls of that run
    for (long n = 1; n <= calls; ++n) {
        SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(calls) + " fails");
        vork::fault_arm(n);
        Outcome out = run(survey);
        bool fired = vork::fault_fired();
        long calls_after = vork::fault_calls();
        vork::fault_arm(0);
        EXPECT_TRUE(fired);
        EXPECT_EQ(vork_test::leaks_found(), 0) << "leak after a failure at call " << n;
        ASSERT_TRUE(out.result == 0 || out.result == 1) << out.result;
        if (out.result == 0) {
            expect_failed_run(out, full_grid);
            continue;
        }
        // Counted as success: the report is whole and the grid file misses
        // the lines of what the failure dropped, one file or one square.
        EXPECT_EQ(out.error, "");
        EXPECT_TRUE(vork_test::is_complete_report(out.report)) << out.report;
        std::pair<int, int> gap = removed_run(vork_test::split_lines(out.grid), full_grid);
        EXPECT_GE(gap.first, 0) << "grid after a counted failure:\n" << out.grid;
        if (contains(out.out, "Can't find binary file")) skipped_files.push_back(n);
        else dropped[gap].push_back(n);
        calls_made[n] = calls_after;
    }

    // Each point file's open can fail once; each compared square has strip
    // TINs and hints whose allocations form one unbroken run of calls.
    EXPECT_EQ(skipped_files.size(), 2u);
    EXPECT_EQ(dropped.size(), 4u) << "squares dropped by counted failures";
    for (const auto& [lines, ns] : dropped) {
        EXPECT_EQ(ns.back() - ns.front() + 1, static_cast<long>(ns.size()))
            << "the calls that drop grid lines " << lines.first << " to " << lines.second
            << " are not one unbroken run: a call inside a square's TIN building failed the run";
        // The last of them is measure_strips' hints: when it fails, the TINs
        // were all built, so the run makes every call the full run made.
        EXPECT_EQ(calls_made[ns.back()], calls)
            << "the last counted failure of grid lines " << lines.first << " to " << lines.second
            << " is not the measurement's hints";
    }
#endif
}

}  // namespace
