// LAZ files wherever a LAS file is accepted: a run on faceraster.laz prints
// and writes byte for byte what a run on faceraster.las does (both forms of
// the command, one thread and several), `vork info` reports the same points
// and names the compression, `vork convert` writes the same point file, and
// `vork convert IN.laz OUT.las` writes the plain LAS file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "points/point_source.h"
#include "fixture.h"
#include "vork.h"

namespace {

using vork_test::TempDir;

const std::string kShared = std::string(VORK_SHARED_DIR) + "/data/";

bool shared_present() { return vork_test::file_exists(kShared + "laz/faceraster.laz"); }

using RunOutput = vork_test::FileRunOutput;
using vork_test::link_to;

RunOutput run_on(const TempDir& dir, const std::string& path, int32_t threads) {
    return vork_test::run_point_file(dir, path, threads);
}

TEST(LazRun, FacerasterLazRunsExactlyAsItsLasTwin) {
    if (!shared_present()) GTEST_SKIP() << "shared LAZ files not found in " << kShared;
    TempDir dir;
    std::string input = dir.file("faceraster");
    link_to(kShared + "faceraster.las", input);
    RunOutput las = run_on(dir, input, 1);
    ASSERT_EQ(las.outcome, VORK_COMPLETED);
    ASSERT_FALSE(las.grid.empty());
    vork_test::write_text(dir.file("jobs.txt"), "Bfile " + input + "\n");
    vork_test::RunCall call;
    call.joblist = dir.file("jobs.txt");
    call.report = dir.file("job_report.txt");
    call.grid = dir.file("job_grid.txt");
    call.cell_size = 1.0f;
    vork_test::RunCapture las_jobs = vork_test::run_main_vork(call);

    link_to(kShared + "laz/faceraster.laz", input);
    for (int32_t threads : {1, 3, 0}) {
        RunOutput laz = run_on(dir, input, threads);
        EXPECT_TRUE(laz == las) << threads << " threads";
    }
    vork_test::RunCapture laz_jobs = vork_test::run_main_vork(call);
    EXPECT_EQ(laz_jobs.result, las_jobs.result);
    EXPECT_EQ(laz_jobs.out, las_jobs.out);
    EXPECT_EQ(laz_jobs.report, las_jobs.report);
    EXPECT_EQ(laz_jobs.grid, las_jobs.grid);

    std::vector<std::string> args = {"run", "--report", dir.file("cli_report.txt"), "--grid",
                                     dir.file("cli_grid.txt"), "--classes", "2", "--cell-size", "1",
                                     "--dz-limit", "0.5", input};
    vork_test::ToolRun laz_cli = vork_test::run_tool(vork_tool::cmd_run, args);
    std::string laz_cli_report = vork_test::read_text(dir.file("cli_report.txt"));
    link_to(kShared + "faceraster.las", input);
    vork_test::ToolRun las_cli = vork_test::run_tool(vork_tool::cmd_run, args);
    EXPECT_EQ(laz_cli.status, las_cli.status);
    EXPECT_EQ(laz_cli.out, las_cli.out);
    EXPECT_EQ(laz_cli.err, las_cli.err);
    EXPECT_EQ(laz_cli_report, vork_test::read_text(dir.file("cli_report.txt")));
}

// Every line of `vork info` after the format line is the twin's; the format
// line says LAZ, the compressor, the chunks and the items.
TEST(LazInfo, SummarisesAsTheTwinAndNamesTheCompression) {
    if (!shared_present()) GTEST_SKIP() << "shared LAZ files not found in " << kShared;
    vork_test::ToolRun laz = vork_test::run_tool(vork_tool::cmd_info, {"info", kShared + "laz/faceraster.laz"});
    vork_test::ToolRun las = vork_test::run_tool(vork_tool::cmd_info, {"info", kShared + "faceraster.las"});
    ASSERT_EQ(laz.status, 0) << laz.err;
    ASSERT_EQ(las.status, 0) << las.err;
    auto after_format = [](const std::string& out) { return out.substr(out.find("\npoints")); };
    EXPECT_EQ(after_format(laz.out), after_format(las.out));
    EXPECT_NE(laz.out.find("format           LAZ 1.2, point format 3 (34-byte records), compressor 2 "
                           "(chunked), 1 chunk of 50000 points, items POINT10 v2, GPSTIME11 v2, RGB12 v2\n"),
              std::string::npos)
        << laz.out;
}

TEST(LazConvert, PointFileEqualsTheTwinsAndPlainLasHoldsItsRecords) {
    if (!shared_present()) GTEST_SKIP() << "shared LAZ files not found in " << kShared;
    TempDir dir;
    vork_test::ToolRun a = vork_test::run_tool(
        vork_tool::cmd_convert, {"convert", kShared + "laz/faceraster.laz", dir.file("laz.bin")});
    vork_test::ToolRun b = vork_test::run_tool(
        vork_tool::cmd_convert, {"convert", kShared + "faceraster.las", dir.file("las.bin")});
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(vork_test::read_text(dir.file("laz.bin")), vork_test::read_text(dir.file("las.bin")));

    vork_test::ToolRun plain = vork_test::run_tool(
        vork_tool::cmd_convert, {"convert", kShared + "laz/faceraster.laz", dir.file("plain.LAS")});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_FALSE(vork_test::file_exists(dir.file("plain.LAS.part")));
    // The plain file reads as the twin does.
    vork_test::ToolRun again = vork_test::run_tool(
        vork_tool::cmd_convert, {"convert", dir.file("plain.LAS"), dir.file("plain.bin")});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(vork_test::read_text(dir.file("plain.bin")), vork_test::read_text(dir.file("las.bin")));

    // A plain LAS input has nothing to decompress; a damaged LAZ leaves no output.
    vork_test::ToolRun refused = vork_test::run_tool(
        vork_tool::cmd_convert, {"convert", kShared + "faceraster.las", dir.file("copy.las")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("not compressed"), std::string::npos) << refused.err;
    std::string cut = vork_test::read_text(kShared + "laz/faceraster.laz");
    cut.resize(cut.size() / 2);
    vork_test::write_text(dir.file("cut.laz"), cut);
    vork_test::ToolRun damaged = vork_test::run_tool(
        vork_tool::cmd_convert, {"convert", dir.file("cut.laz"), dir.file("cut.las")});
    EXPECT_EQ(damaged.status, 1);
    EXPECT_NE(damaged.err.find(dir.file("cut.laz") + ": "), std::string::npos) << damaged.err;
    EXPECT_FALSE(vork_test::file_exists(dir.file("cut.las")));
    EXPECT_FALSE(vork_test::file_exists(dir.file("cut.las.part")));
}

// A LAZ file the decoder cannot read is refused when it is opened, with
// the file's name and the reason.
TEST(LazInfo, UnknownItemIsRefusedAtOpen) {
    if (!shared_present()) GTEST_SKIP() << "shared LAZ files not found in " << kShared;
    TempDir dir;
    std::string bytes = vork_test::read_text(kShared + "laz/point10.laz");
    size_t at = bytes.find("laszip encoded");
    ASSERT_NE(at, std::string::npos);
    size_t first_item = at - 2 + 54 + 34;  // VLR header, then the record's fixed part
    bytes[first_item] = 99;
    vork_test::write_text(dir.file("odd.laz"), bytes);
    vork_test::ToolRun info = vork_test::run_tool(vork_tool::cmd_info, {"info", dir.file("odd.laz")});
    EXPECT_EQ(info.status, 1);
    EXPECT_EQ(info.err, "vork: " + dir.file("odd.laz") +
                            ": item unknown (type 99) of 20 bytes, version 2, is not an item of "
                            "LASzip compressors 1 and 2\n");
}

// A LAZ file through a pipe: its size is unknown, and its chunk table lies
// after the points, so it is refused with that reason.
TEST(LazRun, PipeIsRefusedWithItsReason) {
    if (!shared_present()) GTEST_SKIP() << "shared LAZ files not found in " << kShared;
    std::string command = "cat '" + kShared + "laz/point10.laz'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    vork::PointSource source;
    vork::RunError error{};
    EXPECT_FALSE(vork::point_source_open(&source, pipe, &error));
    vork::point_source_close(&source);
    pclose(pipe);
    EXPECT_NE(std::string(error.text).find("pipe"), std::string::npos) << error.text;
}

}  // namespace

#ifdef VORK_FAULT_INJECTION
#include "base/fault.h"

namespace {

// Reads the LAZ file through the seam as the loader does: every point, on
// `threads` threads. Returns 1 with the records, or 0 with the reason.
int read_through_seam(const std::string& path, int32_t threads, std::vector<vork::PointRecord>* out,
                      vork::RunError* error) {
    FILE* stream = std::fopen(path.c_str(), "rb");
    if (!stream) return 0;
    vork::PointSource source;
    vork::PointRecord* records = nullptr;
    int ok = vork::point_source_open(&source, stream, error) &&
             vork::point_source_read_all(&source, &records, threads);
    if (ok) out->assign(records, records + source.header.point_count);
    vork::vork_free(records);
    vork::point_source_close(&source);
    std::fclose(stream);
    return ok;
}

// Every allocation of the LAZ source made to fail in turn: the read fails
// as out of memory, or (where the source can do without) gives the same
// records; nothing leaks in the sanitizer build.
TEST(LazSourceFaults, EveryAllocationFailureIsReportedAndReleased) {
    if (!shared_present()) GTEST_SKIP() << "shared LAZ files not found in " << kShared;
    for (const char* name : {"laz/faceraster.laz", "laz/simple.copc.laz"}) {
        std::string path = kShared + name;
        vork::fault_arm(0);
        std::vector<vork::PointRecord> good;
        vork::RunError error{};
        ASSERT_TRUE(read_through_seam(path, 3, &good, &error)) << error.text;
        vork::fault_arm(1000000);
        read_through_seam(path, 3, &good, &error);
        long calls = vork::fault_calls();
        for (long n = 1; n <= calls; n++) {
            vork::fault_arm(n);
            std::vector<vork::PointRecord> got;
            vork::RunError failure{};
            int ok = read_through_seam(path, 3, &got, &failure);
            vork::fault_arm(0);
            if (ok) {
                EXPECT_EQ(got.size(), good.size()) << name << ": allocation " << n;
                EXPECT_EQ(std::memcmp(got.data(), good.data(), sizeof(vork::PointRecord) * good.size()), 0)
                    << name << ": allocation " << n;
            } else {
                EXPECT_EQ(failure.code, VORK_ERROR_MEMORY) << name << ": allocation " << n << ": " << failure.text;
            }
        }
    }
}

}  // namespace
#endif

namespace {

// The point records of a LAS file (its header says where and how many).
std::string las_records(const std::string& las) {
    auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(las[at])) |
               static_cast<uint32_t>(static_cast<uint8_t>(las[at + 1])) << 8 |
               static_cast<uint32_t>(static_cast<uint8_t>(las[at + 2])) << 16 |
               static_cast<uint32_t>(static_cast<uint8_t>(las[at + 3])) << 24;
    };
    uint32_t offset = u32(96);
    uint32_t length = static_cast<uint8_t>(las[105]) | static_cast<uint8_t>(las[106]) << 8;
    uint64_t count = u32(107);
    if (las.size() >= 255 && static_cast<uint8_t>(las[25]) >= 4) count = u32(247);
    return las.substr(offset, count * length);
}

}  // namespace

// A file of three scanner channels goes through the commands that decode
// every field: its plain copy holds the twin's records, and a run on its last
// returns completes.
TEST(LazChannels, SeveralChannelsConvertAndRunOnTheirReturns) {
    if (!shared_present()) GTEST_SKIP() << "shared LAZ files not found in " << kShared;
    TempDir dir;
    for (const char* name : {"multichannel-100", "autzen_clip_4326.copc"}) {
        std::string laz = kShared + "laz/" + name + ".laz";
        vork_test::ToolRun plain = vork_test::run_tool(vork_tool::cmd_convert, {"convert", laz, dir.file("plain.las")});
        ASSERT_EQ(plain.status, 0) << plain.err;
        EXPECT_TRUE(las_records(vork_test::read_text(dir.file("plain.las"))) ==
                    las_records(vork_test::read_text(kShared + "laz/" + name + ".twin.las")))
            << name;
    }
    vork_test::ToolRun run = vork_test::run_tool(
        vork_tool::cmd_run, {"run", "--returns", "last", "--report", dir.file("r.txt"), "--grid",
                             dir.file("g.txt"), "--quiet", kShared + "laz/multichannel-100.laz"});
    EXPECT_EQ(run.status, 0) << run.err;
}

// A LAZ file's plain LAS copy and `vork info` take any scale; what a run
// refuses (and the point file, which holds a run's units) is refused with the
// reason, which for coordinates in degrees says so.
TEST(LazConvert, PlainCopyAndInfoTakeAnyScale) {
    if (!shared_present()) GTEST_SKIP() << "shared LAZ files not found in " << kShared;
    TempDir dir;
    std::string odd_scale = kShared + "laz/1_4_w_evlr.laz";
    vork_test::ToolRun plain = vork_test::run_tool(vork_tool::cmd_convert, {"convert", odd_scale, dir.file("o.las")});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_TRUE(las_records(vork_test::read_text(dir.file("o.las"))) ==
                las_records(vork_test::read_text(kShared + "laz/1_4_w_evlr.las")));
    vork_test::ToolRun bin = vork_test::run_tool(vork_tool::cmd_convert, {"convert", odd_scale, dir.file("o.bin")});
    EXPECT_EQ(bin.status, 1);
    // Its coordinate system declares feet, which a point file cannot hold
    // either; that reason comes first.
    EXPECT_EQ(bin.err, "vork: " + odd_scale +
                           ": its coordinate system declares US survey foot, and a point file holds metres: "
                           "reproject the file to a coordinate system in metres first\n");
    EXPECT_FALSE(vork_test::file_exists(dir.file("o.bin")));

    struct InfoCase {
        const char* file;
        const char* says;
    };
    const InfoCase cases[] = {
        {"1_4_w_evlr.laz",
         "units per metre  none (a run refuses this file: LAS scale factor 1.00314e-06 is not 1/n "
         "metre for a whole number n)\n"
         "x                1694038.446 to 1694539.677 (as the header records it)\n"},
        {"autzen_clip_4326.copc.laz",
         "fractions of a degree: the coordinates are geographic, longitude and latitude, and a "
         "run measures in metres; reproject the file to a projected coordinate system, UTM say))\n"
         "x                -123.0740967 to -123.0735387 (as the header records it)\n"},
    };
    for (const InfoCase& c : cases) {
        vork_test::ToolRun info = vork_test::run_tool(vork_tool::cmd_info, {"info", kShared + "laz/" + c.file});
        EXPECT_EQ(info.status, 0) << info.err;
        EXPECT_NE(info.out.find(c.says), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("points           "), std::string::npos) << info.out;
    }
    // A run on the file in degrees is refused, and the reason says why.
    vork_test::ToolRun run = vork_test::run_tool(
        vork_tool::cmd_run, {"run", "--report", dir.file("r.txt"), "--grid", dir.file("g.txt"), "--quiet",
                             kShared + "laz/autzen_clip_4326.copc.laz"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("are fractions of a degree"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("projected coordinate system"), std::string::npos) << run.err;
}

// A chunk table of no chunks under counted points: every command that reads
// the file refuses it with the reason (they once opened it with no chunks and
// crashed, wrote a LAS file short of its points or ran on no points).
TEST(LazChunkTable, NoChunksUnderCountedPointsIsRefusedByEveryCommand) {
    if (!shared_present()) GTEST_SKIP() << "shared LAZ files not found in " << kShared;
    TempDir dir;
    std::string bytes = vork_test::read_text(kShared + "laz/simple.copc.laz");
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; i--) v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
        return v;
    };
    uint32_t table = u32(u32(96));  // the table offset's low word: the file is small
    for (int i = 0; i < 4; i++) bytes[table + 4 + i] = 0;
    // The file declares feet, which a run and a point file refuse first; its
    // coordinate system's records are renamed so that the chunk table is
    // what every command meets.
    for (size_t at = bytes.find("LASF_Projection"); at != std::string::npos && at < u32(96);
         at = bytes.find("LASF_Projection", at + 1))
        bytes[at + 14] = 'x';
    std::string file = dir.file("nochunks.laz");
    vork_test::write_text(file, bytes);
    const std::string reason =
        "the chunk table's 0 chunks hold 0 points, the header counts 1065";
    const std::vector<std::vector<std::string>> commands = {
        {"info", file},
        {"info", "--gps-gap", "1", file},
        {"convert", file, dir.file("o.bin")},
        {"convert", file, dir.file("o.las")},
        {"tile", "-o", dir.file("tiles"), file},
        {"run", "--merge", "--report", dir.file("r.txt"), "--grid", dir.file("g.txt"), "--quiet", file},
        {"run", "--report", dir.file("r.txt"), "--grid", dir.file("g.txt"), "--quiet", file},
    };
    for (const std::vector<std::string>& args : commands) {
        int (*command)(int, char**) = args[0] == "info"      ? vork_tool::cmd_info
                                      : args[0] == "convert" ? vork_tool::cmd_convert
                                      : args[0] == "tile"    ? vork_tool::cmd_tile
                                                             : vork_tool::cmd_run;
        vork_test::ToolRun r = vork_test::run_tool(command, args);
        EXPECT_NE(r.status, 0) << args[0] << " " << args[1];
        EXPECT_NE(r.err.find(reason), std::string::npos) << args[0] << " " << args[1] << ": " << r.err;
    }
    EXPECT_FALSE(vork_test::file_exists(dir.file("o.bin")));
    EXPECT_FALSE(vork_test::file_exists(dir.file("o.las")));
}
