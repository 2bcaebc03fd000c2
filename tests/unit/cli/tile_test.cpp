// vork tile: every point in exactly one tile (edges included), tile edges on
// whole multiples of the side in map coordinates, the same tiles whatever
// the buffer size, no file left behind by a failure, and tiles that vork run
// compares as the survey itself.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "commands.h"
#include "fixture.h"
#include "las_fixture.h"
#include "synth.h"
#include "tile.h"

namespace {

namespace fs = std::filesystem;
using vork::PointFileHeader;
using vork::PointRecord;
using vork_test::read_text;
using vork_test::TempDir;

using Points = vork_test::PointFileContents;
using vork_test::read_point_file;

bool before(const PointRecord& a, const PointRecord& b) { return std::memcmp(&a, &b, sizeof a) < 0; }

vork_tool::TileResult tile(const std::vector<std::string>& inputs, const std::string& out, double size,
                           size_t buffer = 1u << 20) {
    vork_tool::TileOptions o;
    vork_tool::tile_default_options(&o);
    o.inputs = inputs;
    o.out_dir = out;
    o.size = size;
    o.buffer_records = buffer;
    vork_tool::TileResult result{};
    std::string error;
    EXPECT_TRUE(vork_tool::tile_survey(&o, &result, &error)) << error;
    return result;
}

// The tiles a job list names, in its order.
std::vector<std::string> joblist_tiles(const std::string& dir) {
    std::vector<std::string> names;
    std::string text = read_text(dir + "/joblist");
    size_t at = 0;
    while ((at = text.find("B ", at)) != std::string::npos) {
        size_t end = text.find('\n', at);
        names.push_back(text.substr(at + 2, end - at - 2));
        at = end;
    }
    return names;
}

TEST(Tile, EveryPointLandsInTheOneTileWhoseEdgesHoldIt) {
    TempDir dir;
    // At 100 units per metre and an offset of 12345 units (123.45 m) in x
    // and -50 in y: points on tile edges at x = -200, 0, 200 m and y = 0,
    // 200 m, a hair on either side of them, and far away.
    PointFileHeader header = vork_test::make_header(100, 12345, -50);
    std::vector<PointRecord> points;
    for (int32_t mx : {-20000, -1, 0, 1, 19999, 20000, 20001, 1000000})
        for (int32_t my : {-1, 0, 1, 19999, 20000, 39999})
            points.push_back(vork_test::make_point(mx + 12345, my - 50, mx % 97, 2, static_cast<uint16_t>(1 + (my & 1))));
    std::string in = dir.file("in.bin");
    vork_test::write_point_file(in, header, points);
    vork_tool::TileResult result = tile({in}, dir.file("t"), 200);
    EXPECT_EQ(result.points, static_cast<int64_t>(points.size()));
    std::vector<PointRecord> all;
    for (const std::string& path : joblist_tiles(dir.file("t"))) {
        SCOPED_TRACE(path);
        Points t = read_point_file(path);
        EXPECT_EQ(t.header.units_per_metre, 100);
        EXPECT_EQ(t.header.x_offset, 12345.0);
        EXPECT_EQ(t.header.y_offset, -50.0);
        long long x0 = 0, y0 = 0;
        ASSERT_EQ(std::sscanf(fs::path(path).filename().c_str(), "tile_%lld_%lld.bin", &x0, &y0), 2);
        EXPECT_EQ(x0 % 200, 0);
        EXPECT_EQ(y0 % 200, 0);
        for (const PointRecord& r : t.records) {
            double x = (r.x - 12345.0) / 100.0, y = (r.y + 50.0) / 100.0;
            EXPECT_TRUE(x >= x0 && x < x0 + 200) << x;
            EXPECT_TRUE(y >= y0 && y < y0 + 200) << y;
        }
        all.insert(all.end(), t.records.begin(), t.records.end());
    }
    std::sort(all.begin(), all.end(), before);
    std::sort(points.begin(), points.end(), before);
    ASSERT_EQ(all.size(), points.size());
    EXPECT_EQ(std::memcmp(all.data(), points.data(), sizeof(PointRecord) * points.size()), 0);
    EXPECT_TRUE(fs::exists(dir.file("t/tile_-200_0.bin")));
    EXPECT_TRUE(fs::exists(dir.file("t/tile_10000_200.bin")));
}

TEST(Tile, SwathFilesGiveTilesOfEveryFlightlineWhateverTheBuffer) {
    TempDir dir;
    vork_tool::SynthOptions o;
    vork_tool::synth_default_options(&o);
    o.lines = 3;
    o.length = 400;
    o.density = 1;
    o.single = 0;
    std::string error;
    ASSERT_TRUE(vork_tool::synth_write_survey(&o, dir.file("s").c_str(), &error, nullptr)) << error;
    std::vector<std::string> inputs;
    for (int i = 1; i <= 3; ++i) inputs.push_back(dir.file("s/line_" + std::to_string(i) + ".bin"));
    vork_tool::TileResult big = tile(inputs, dir.file("big"), 300);
    vork_tool::TileResult small = tile(inputs, dir.file("small"), 300, 7);
    EXPECT_EQ(big.tiles, small.tiles);
    std::vector<std::string> big_tiles = joblist_tiles(dir.file("big"));
    ASSERT_EQ(big_tiles.size(), big.tiles);
    int tiles_of_two_lines = 0;
    int64_t points = 0;
    for (const std::string& path : big_tiles) {
        std::string name = fs::path(path).filename();
        EXPECT_EQ(read_text(path), read_text(dir.file("small/" + name))) << name << ": the buffer changes nothing";
        Points t = read_point_file(path);
        std::vector<int> seen(4, 0);
        for (const PointRecord& r : t.records) seen[r.line] = 1;
        tiles_of_two_lines += seen[1] + seen[2] + seen[3] >= 2;
        points += static_cast<int64_t>(t.records.size());
    }
    EXPECT_GT(tiles_of_two_lines, 0) << "the swath files' overlaps meet in tiles";
    int64_t input_points = 0;
    for (const std::string& path : inputs) input_points += static_cast<int64_t>(read_point_file(path).records.size());
    EXPECT_EQ(points, input_points);
    // One tile larger than the survey: the run over the job list is the
    // run over the survey merged.
    tile(inputs, dir.file("one"), 2000);
    ASSERT_EQ(joblist_tiles(dir.file("one")).size(), 1u);
    vork_test::ToolRun tiled = vork_test::run_tool(
        vork_tool::cmd_run, {"run", "--quiet", dir.file("one/joblist"), dir.file("r1"), dir.file("g1")});
    std::vector<std::string> merged_args = {"run", "--quiet", "--merge", "--report", dir.file("r2"), "--grid",
                                            dir.file("g2")};
    merged_args.insert(merged_args.end(), inputs.begin(), inputs.end());
    vork_test::ToolRun merged = vork_test::run_tool(vork_tool::cmd_run, merged_args);
    ASSERT_EQ(tiled.status, 0) << tiled.err;
    ASSERT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(read_text(dir.file("r1")), read_text(dir.file("r2")));
    EXPECT_EQ(read_text(dir.file("g1")), read_text(dir.file("g2")));
}

TEST(Tile, AFailureLeavesNoTileAndNoJobList) {
    TempDir dir;
    std::string good = dir.file("good.bin"), bad = dir.file("bad.bin");
    vork_test::write_point_file(good, vork_test::make_header(1000), vork_test::overlap(0, 0, 30, 1, 2));
    // At 100 units per metre, read after the good file, whose points are by
    // then in the tiles' temporary files (a buffer of 5): its last point,
    // 3000 km east, leaves 32 bits in the joined frame of 1000 units.
    std::vector<PointRecord> far = vork_test::overlap(0, 0, 30, 3, 4);
    far.push_back(vork_test::make_point(300000000, 0, 0, 2, 3));
    vork_test::write_point_file(bad, vork_test::make_header(100), far);
    std::string out = dir.file("t");
    vork_test::ToolRun run = vork_test::run_tool(
        vork_tool::cmd_tile, {"tile", "--size", "100", "--buffer", "5", "-o", out, good, bad});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(bad + ": point 1800: x coordinate 300000000 does not fit 32 bits"), std::string::npos)
        << run.err;
    ASSERT_TRUE(fs::is_directory(out));
    EXPECT_TRUE(fs::is_empty(out)) << "no tile, temporary file or job list remains";
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"tile", "--size", "150", "-o", out, good},
                                               {"tile", "--size", "0", "-o", out, good},
                                               {"tile", good},
                                               {"tile", "-o", out}}) {
        EXPECT_EQ(vork_test::run_tool(vork_tool::cmd_tile, args).status, 2) << args[1];
    }
}

TEST(Tile, MoreTilesThanOpenFilesAreWritten) {
    TempDir dir;
    // 30 x 30 tiles of 100 m, one point pair in each.
    std::vector<PointRecord> points;
    for (int32_t i = 0; i < 30; ++i)
        for (int32_t j = 0; j < 30; ++j) {
            points.push_back(vork_test::make_point(i * 10000 + 5, j * 10000 + 5, 0, 2, 1));
            points.push_back(vork_test::make_point(i * 10000 + 7, j * 10000 + 7, 0, 2, 2));
        }
    std::string in = dir.file("in.bin"), out = dir.file("t");
    vork_test::write_point_file(in, vork_test::make_header(100), points);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct rlimit limit = {64, 64};
        setrlimit(RLIMIT_NOFILE, &limit);
        vork_tool::TileOptions o;
        vork_tool::tile_default_options(&o);
        o.inputs = {in};
        o.out_dir = out;
        o.size = 100;
        o.buffer_records = 50;
        vork_tool::TileResult result{};
        std::string error;
        _exit(vork_tool::tile_survey(&o, &result, &error) && result.tiles == 900 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(joblist_tiles(out).size(), 900u);
    EXPECT_EQ(read_point_file(out + "/tile_2900_2900.bin").records.size(), 2u);
}

TEST(Tile, LasAndPointFilesOfOtherFramesMeetInOneFrame) {
    TempDir dir;
    // A LAS file at millimetres with its offset 1 km east, and a point file
    // at centimetres: the tiles are at millimetres, in the LAS file's frame.
    las_fixture::LasSpec spec;
    spec.scale[0] = spec.scale[1] = spec.scale[2] = 0.001;
    spec.offset[0] = 1000.0;
    for (const PointRecord& r : vork_test::lattice(0, 0, 20, 20, 1000, 0, 2, 1))
        spec.points.push_back({r.x, r.y, r.z, r.point_class, r.line});
    std::string las = dir.file("a.las"), bin = dir.file("b.bin");
    las_fixture::write_bytes(las, las_fixture::las_bytes(spec));
    // 1005 m to 1024 m east, as the LAS points (1000 m to 1019 m) are.
    vork_test::write_point_file(bin, vork_test::make_header(100), vork_test::lattice(100500, 50, 20, 20, 100, 1, 2, 2));
    vork_tool::TileResult result = tile({las, bin}, dir.file("t"), 1000);
    EXPECT_EQ(result.points, 800);
    ASSERT_EQ(result.tiles, 1u);
    Points t = read_point_file(dir.file("t/tile_1000_0.bin"));
    EXPECT_EQ(t.header.units_per_metre, 1000);
    EXPECT_EQ(t.header.x_offset, -1000000.0);
    ASSERT_EQ(t.records.size(), 800u);
    EXPECT_EQ(t.records[400].x, 5000) << "1005 m is 5000 mm from the offset";
    EXPECT_EQ(t.records[400].y, 500);
    EXPECT_EQ(t.records[400].z, 10);
    EXPECT_EQ(t.records[400].line, 2);
}

}  // namespace
