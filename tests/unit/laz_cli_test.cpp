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

// What one run gave: its outcome, progress lines, report and grid.
struct RunOutput {
    int32_t outcome;
    std::string progress, report, grid;
    bool operator==(const RunOutput& o) const {
        return outcome == o.outcome && progress == o.progress && report == o.report && grid == o.grid;
    }
};

void collect(void* user, const char* line) { *static_cast<std::string*>(user) += line; }

// A run over the file at `path` (one name for both files, so the progress
// lines that name it are comparable) on `threads` threads.
RunOutput run_on(const TempDir& dir, const std::string& path, int32_t threads) {
    std::string report = dir.file("report.txt"), grid = dir.file("grid.txt");
    std::remove(report.c_str());
    std::remove(grid.c_str());
    std::vector<int32_t> classes = {2};
    const char* files[] = {path.c_str()};
    VorkRunOptions o = vork_test::run_options(report.c_str(), grid.c_str(), classes.data(), 1, 1.0f, 0.5f);
    o.point_file_count = 1;
    o.point_files = files;
    o.thread_count = threads;
    RunOutput out;
    o.progress = collect;
    o.progress_user = &out.progress;
    out.outcome = vork_run(&o, nullptr);
    out.report = vork_test::read_text(report);
    out.grid = vork_test::read_text(grid);
    return out;
}

// Points `link` at `target`, replacing what it pointed at.
void link_to(const std::string& target, const std::string& link) {
    std::remove(link.c_str());
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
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
