// The loader's ways with LAZ files: decoded on several threads and binned in
// passes over the decoded records, with layers a run does not use left
// undecoded, against the straightforward load (one thread, every field, a
// sorted copy). A run on a LAZ file, by every way and thread count, prints
// the bytes of the straightforward run on its plain twin.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/plain_paths.h"
#include "fixture.h"
#include "run/plain_run.h"
#include "vork.h"

namespace {

using vork_test::TempDir;

const std::string kLaz = std::string(VORK_SHARED_DIR) + "/data/laz/";

using RunOutput = vork_test::FileRunOutput;
using vork_test::link_to;

RunOutput run_on(const TempDir& dir, const std::string& path, uint32_t plain, int32_t threads) {
    return vork_test::run_point_file(dir, path, threads, &plain);
}

const struct {
    uint32_t plain;
    int32_t threads;
    const char* name;
} kWays[] = {
    {0, 1, "speed paths, 1 thread"},
    {0, 2, "speed paths, 2 threads"},
    {0, 8, "speed paths, 8 threads"},
    {vork::kPlainLayers, 3, "every layer decoded, 3 threads"},
    {vork::kPlainLoad, 3, "plain load, 3 threads"},
    {vork::kAllPlainPaths, 1, "every path plain, 1 thread"},
};

// Chunked and layered files of several flightlines, and one of three
// scanner channels, each with its twin.
TEST(LazLoadPaths, EveryWayPrintsTheTwinsBytes) {
    if (!vork_test::file_exists(kLaz + "append-bug.laz")) GTEST_SKIP() << "shared LAZ files not found in " << kLaz;
    const struct {
        const char* laz;
        const char* twin;
    } files[] = {
        {"faceraster.laz", "../faceraster.las"},
        {"append-bug.laz", "append-bug.twin.las"},
        {"multichannel-100.laz", "multichannel-100.twin.las"},
    };
    TempDir dir;
    std::string input = dir.file("survey");
    for (const auto& f : files) {
        link_to(kLaz + f.twin, input);
        RunOutput twin = run_on(dir, input, vork::kAllPlainPaths, 1);
        ASSERT_EQ(twin.outcome, VORK_COMPLETED) << f.twin;
        link_to(kLaz + f.laz, input);
        for (const auto& way : kWays)
            EXPECT_TRUE(run_on(dir, input, way.plain, way.threads) == twin) << f.laz << ", " << way.name;
    }
}

}  // namespace
