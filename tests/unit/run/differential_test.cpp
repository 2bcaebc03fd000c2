// Every speed path against the straightforward path it replaces, on seeded
// hostile surveys: each survey runs once with every path plain on one thread
// and then with the speed paths at several thread counts (and once with the
// sparse sub-area form for every square); the return value, the reason, the
// progress lines, the report and the grid file must be the same bytes. A
// differing survey is named by its seed, with the switches that alone undo
// the difference, so that it can become a fixture.
//
// VORK_HOSTILE_SURVEYS (the number of surveys, spread over the blocks) and
// VORK_HOSTILE_FIRST_SEED set a longer campaign (bench/hostile_campaign.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"
#include "hostile_survey.h"
#include "run/plain_run.h"

namespace {

using vork_test::HostileSurvey;
using vork_test::read_text;
using vork_test::TempDir;

constexpr int kBlocks = 8;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int64_t kDefaultSurveys = 400;
#else
constexpr int64_t kDefaultSurveys = 4000;
#endif

int64_t env_number(const char* name, int64_t fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    return std::strtoll(text, nullptr, 10);
}

struct RunBytes {
    int32_t ok;
    std::string error;
    std::string progress;
    std::string report;
    std::string grid;
    int64_t observations;
    std::string pairs;   // the result's pair table, every number exact
    bool operator==(const RunBytes& o) const {
        return ok == o.ok && error == o.error && progress == o.progress && report == o.report && grid == o.grid &&
               observations == o.observations && pairs == o.pairs;
    }
};

void take_line(void* user, const char* line) { static_cast<std::string*>(user)->append(line); }

RunBytes run_survey(const HostileSurvey& s, const std::string& joblist, const std::string& dir, uint32_t plain,
                    int32_t threads) {
    std::string report = dir + "/report.txt", grid = dir + "/grid.txt";
    VorkRunOptions o = vork_test::run_options(report.c_str(), grid.c_str(), s.classes.data(),
                                              static_cast<int32_t>(s.classes.size()), s.cell_size, s.dz_limit);
    o.joblist_path = joblist.c_str();
    o.thread_count = threads;
    RunBytes b{};
    o.progress = take_line;
    o.progress_user = &b.progress;
    VorkRunResult result;
    std::memset(&result, 0, sizeof result);
    result.size = sizeof result;
    b.ok = vork::run_with_plain_paths(&o, &result, plain);
    b.error = result.error;
    b.observations = result.observations;
    b.pairs = vork_test::pair_table_text(result);
    vork_run(nullptr, &result);
    b.report = read_text(report);
    b.grid = read_text(grid);
    return b;
}

struct Config {
    uint32_t plain;
    int32_t threads;
    const char* name;
};

const Config kConfigs[] = {
    {0, 1, "speed paths, 1 thread"},
    {0, 2, "speed paths, 2 threads"},
    {0, 3, "speed paths, 3 threads"},
    {0, 8, "speed paths, 8 threads"},
    {vork::kSparseSubAreas, 2, "sparse sub-areas, 2 threads"},
    {vork::kPlainClaims, 3, "claims in visit order, 3 threads"},
};

const struct {
    uint32_t bit;
    const char* name;
} kSwitches[] = {
    {vork::kPlainFlipTests, "flip tests"},   {vork::kPlainFlipCache, "flip cache"},
    {vork::kPlainLocation, "location grid"}, {vork::kPlainFailedWalks, "failed walks"},
    {vork::kPlainTargets, "targets"},        {vork::kPlainSubAreas, "sub-areas"},
    {vork::kPlainLoad, "load"},              {vork::kPlainPairs, "pair table"},
    {vork::kPlainClaims, "claim order"},
    {vork::kPlainLayers, "LAZ layers"},
};

// The speed paths whose switch alone gives the reference bytes again.
std::string culprits(const HostileSurvey& s, const std::string& joblist, const std::string& dir,
                     const RunBytes& reference, const Config& config) {
    std::string names;
    for (const auto& sw : kSwitches)
        if (run_survey(s, joblist, dir, config.plain | sw.bit, config.threads) == reference) names += sw.name + std::string(", ");
    return names.empty() ? "no single switch" : names;
}

// The differences of one survey, "" when there are none.
std::string compare_paths(uint64_t seed, const std::string& dir) {
    HostileSurvey s = vork_test::make_hostile_survey(seed);
    std::string joblist = vork_test::write_hostile_survey(s, dir);
    RunBytes reference = run_survey(s, joblist, dir, vork::kAllPlainPaths, 1);
    std::string found;
    for (const Config& c : kConfigs) {
        RunBytes got = run_survey(s, joblist, dir, c.plain, c.threads);
        if (got == reference) continue;
        found += "seed " + std::to_string(seed) + " (" + s.kinds + "): " + c.name + " differs; undone by: " +
                 culprits(s, joblist, dir, reference, c) + "\n";
    }
    return found;
}

class HostileSurveys : public ::testing::TestWithParam<int> {};

TEST_P(HostileSurveys, SpeedPathsGiveTheStraightforwardBytesAtEveryThreadCount) {
    int64_t total = env_number("VORK_HOSTILE_SURVEYS", kDefaultSurveys);
    int64_t first = env_number("VORK_HOSTILE_FIRST_SEED", 1);
    int64_t per_block = (total + kBlocks - 1) / kBlocks;
    TempDir dir;
    std::string failures;
    int failing = 0;
    for (int64_t k = 0; k < per_block; ++k) {
        uint64_t seed = static_cast<uint64_t>(first + GetParam() * per_block + k);
        std::string found = compare_paths(seed, dir.path);
        if (found.empty()) continue;
        failures += found;
        if (++failing == 10) break;
    }
    EXPECT_TRUE(failures.empty()) << failures;
}

INSTANTIATE_TEST_SUITE_P(Blocks, HostileSurveys, ::testing::Range(0, kBlocks));

// Seeds that once differed, kept whatever the campaign's size.
TEST(HostileSurveyFixtures, SeedsThatOnceDifferedGiveTheStraightforwardBytes) {
    // Settled flip tests trusted on meshes whose neighbours are not symmetric.
    const uint64_t kSeeds[] = {2, 4, 6, 9, 17, 28};
    TempDir dir;
    for (uint64_t seed : kSeeds) EXPECT_EQ(compare_paths(seed, dir.path), "");
}

// The generator reaches what it is for: every kind of group, extreme units
// and points at the edges, over the first seeds.
TEST(HostileSurveyGenerator, MakesEveryKindOfHostileSurvey) {
    std::string all;
    bool extreme = false, many_lines = false, several_files = false;
    for (uint64_t seed = 1; seed <= 300; ++seed) {
        HostileSurvey s = vork_test::make_hostile_survey(seed);
        all += s.kinds;
        extreme |= s.units_per_metre >= (1 << 24);
        several_files |= s.files.size() > 1;
        for (const auto& f : s.files) {
            std::vector<int> lines;
            for (const auto& p : f)
                if (std::find(lines.begin(), lines.end(), p.line) == lines.end()) lines.push_back(p.line);
            many_lines |= lines.size() >= 12;
        }
    }
    for (const char* kind : {"scatter", "row", "folded", "wall", "coincident", "sparse", "edge", "repeated",
                             "shuffled", "sorted", "upm=16777216 ", "upm=2147483647 ", "upm=1 "})
        EXPECT_NE(all.find(kind), std::string::npos) << kind;
    EXPECT_TRUE(extreme);
    EXPECT_TRUE(many_lines);
    EXPECT_TRUE(several_files);
}

// Most surveys measure something: a generator of surveys that compare
// nothing would compare the paths on nothing.
TEST(HostileSurveyGenerator, MostSurveysMeasureDifferences) {
    TempDir dir;
    int measured = 0, extreme_measured = 0;
    for (uint64_t seed = 1; seed <= 200; ++seed) {
        HostileSurvey s = vork_test::make_hostile_survey(seed);
        std::string joblist = vork_test::write_hostile_survey(s, dir.path);
        RunBytes b = run_survey(s, joblist, dir.path, 0, 1);
        if (b.observations == 0) continue;
        ++measured;
        if (s.units_per_metre >= (1 << 24)) ++extreme_measured;
    }
    EXPECT_GE(measured, 100);
    EXPECT_GE(extreme_measured, 20);
}

}  // namespace
