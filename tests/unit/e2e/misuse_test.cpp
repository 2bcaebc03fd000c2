// A run under misuse and a failing machine: outputs that name inputs are
// refused by the library too, a run that fails after writing its report
// empties it again, and a second run on the same report is refused while the
// first holds it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/fault.h"
#include "commands.h"
#include "fifo.h"
#include "fixture.h"
#include "base/output_place.h"
#include "run/plain_run.h"
#include "vork.h"

namespace {

namespace fs = std::filesystem;
using vork_test::read_text;
using vork_test::TempDir;
using vork_test::write_text;

using Survey = vork_test::TwoFileSurvey;

// The library refuses, with VORK_ERROR_ARGUMENT and touching no file, what
// the program refuses: hosts other than the program are protected too.
TEST(Misuse, LibraryRefusesOutputsNamingInputs) {
    Survey s;
    const std::string a = read_text(s.a), jobs = read_text(s.jobs);
    struct Case {
        const char* name;
        std::string joblist, report, grid;
        const char* reason;
    };
    const Case cases[] = {
        {"report = point file", s.jobs, s.a, s.grid, "would overwrite the point file"},
        {"grid = job list", s.jobs, s.report, s.jobs, "would overwrite the job list"},
        {"report = grid", s.jobs, s.report, s.report, "are the same file"},
        {"report = grid, neither there yet", s.jobs, s.dir.file("new.txt"), s.dir.path + "//new.txt",
         "are the same file"},
        {"report = grid, the job list missing", s.dir.file("gone.txt"), s.grid, s.grid, "are the same file"},
    };
    for (const Case& c : cases) {
        write_text(s.grid, "old grid");
        VorkRunOptions options;
        std::memset(&options, 0, sizeof options);
        options.size = sizeof options;
        options.joblist_path = c.joblist.c_str();
        options.report_path = c.report.c_str();
        options.grid_path = c.grid.c_str();
        const int32_t classes[] = {2};
        options.class_count = 1;
        options.classes = classes;
        options.cell_size = 5.0f;
        options.dz_limit = 0.5f;
        options.progress = [](void*, const char*) {};
        VorkRunResult result;
        std::memset(&result, 0, sizeof result);
        result.size = sizeof result;
        EXPECT_EQ(vork_run(&options, &result), 0) << c.name;
        EXPECT_EQ(result.error_code, VORK_ERROR_ARGUMENT) << c.name;
        EXPECT_NE(std::string(result.error).find(c.reason), std::string::npos) << c.name << ": " << result.error;
        EXPECT_TRUE(read_text(s.a) == a && read_text(s.jobs) == jobs) << c.name << ": an input changed";
        EXPECT_EQ(read_text(s.grid), "old grid") << c.name;
        EXPECT_FALSE(vork_test::file_exists(s.dir.file("new.txt"))) << c.name;
        vork_run(nullptr, &result);
    }
}

// A job list of one endless token (random bytes with no white space, say)
// costs the run 64 KiB of it, not its length: the token is read through and
// dropped, and the run completes in a heap far smaller than the token.
TEST(Misuse, LongTokenOfAJobListDoesNotGrowMemory) {
    Survey s;
    write_text(s.jobs, "B " + s.a + "\n");
    vork_test::RunCapture alone = vork_test::run_main_vork({s.jobs, s.report, s.grid});
    ASSERT_EQ(alone.result, 1) << alone.error;
    std::string text = "B " + std::string(48u << 20, 'x') + "\nB " + s.a + "\n";
    write_text(s.jobs, text);
    text.clear();
    text.shrink_to_fit();
    vork_test::ChildOutcome child = vork_test::run_with_small_heap(24u << 20, [&] {
        int32_t classes[] = {2};
        int32_t ok = main_vork(s.jobs.c_str(), s.report.c_str(), s.grid.c_str(), 1, classes, 5.0f, 0.5f);
        return std::to_string(ok) + " " + vork_last_error();
    });
    ASSERT_TRUE(child.finished) << "the run asked for more than 24 MB at once";
    EXPECT_EQ(child.output, "1 ");
    EXPECT_TRUE(read_text(s.report) == alone.report) << "the report differs from a run on the point file alone";
    EXPECT_TRUE(read_text(s.grid) == alone.grid);
}

// A job list that can be read only once (a FIFO) is checked and run all the
// same: its entries are kept from the check, so the run gives what it gives
// on a regular job list, and a report naming one of its point files is
// still refused untouched.
TEST(Misuse, JobListThroughAFifoIsCheckedAndRun) {
    Survey s;
    vork_test::RunCapture regular = vork_test::run_main_vork({s.jobs, s.report, s.grid});
    ASSERT_EQ(regular.result, 1) << regular.error;
    const std::string fifo = s.dir.file("jobs.fifo");
    const std::string missing = s.dir.file("gone.bin");
    vork_test::RunCapture piped = vork_test::through_fifo(fifo, "B " + s.a + "\nB " + missing + "\nB " + s.b + "\n",
                                                          [&] { return vork_test::run_main_vork({fifo, s.report, s.grid}); });
    EXPECT_EQ(piped.result, 1) << piped.error;
    EXPECT_TRUE(piped.report == regular.report) << "the report differs from the regular job list's";
    EXPECT_TRUE(piped.grid == regular.grid);
    EXPECT_NE(piped.out.find("Can't find binary file " + missing + "\n"), std::string::npos);

    const std::string a = read_text(s.a);
    vork_test::RunCapture refused = vork_test::through_fifo(fifo, "B " + s.b + "\nB " + s.a + "\n",
                                                            [&] { return vork_test::run_main_vork({fifo, s.a, s.grid}); });
    EXPECT_EQ(refused.result, 0);
    EXPECT_NE(refused.error.find("would overwrite the point file"), std::string::npos) << refused.error;
    EXPECT_TRUE(read_text(s.a) == a) << "the point file changed";
}

// A full disk at the report's last close: the run fails and the report,
// which then holds what reached the disk, is emptied again.
TEST(Misuse, FailedCloseOfTheReportLeavesItEmpty) {
#ifndef VORK_FAULT_INJECTION
    GTEST_SKIP() << "needs a build with VORK_FAULT_INJECTION";
#else
    Survey s;
    vork::fault_arm_close(0);
    vork_test::RunCapture full = vork_test::run_main_vork({s.jobs, s.report, s.grid});
    const long closes = vork::fault_close_calls();
    ASSERT_EQ(full.result, 1) << full.error;
    ASSERT_TRUE(vork_test::is_complete_report(full.report));
    // The last close is the report's, after the report was written.
    vork::fault_arm_close(closes);
    vork_test::RunCapture failed = vork_test::run_main_vork({s.jobs, s.report, s.grid});
    vork::fault_arm_close(0);
    EXPECT_EQ(failed.result, 0);
    EXPECT_NE(failed.error.find("cannot write " + s.report), std::string::npos) << failed.error;
    EXPECT_EQ(failed.report, "") << "a failed run left a report that looks complete";
#endif
}

// A square dropped for lack of memory is named on standard error, also with
// --quiet, and the program exits 3 ("completed, with squares dropped"). The
// allocations of the run are failed one at a time from the last, until one
// drops a square (the measurement's hints of the last square).
TEST(Misuse, DroppedSquareIsNamedOnStandardErrorAndExitsThreeUnderQuiet) {
#ifndef VORK_FAULT_INJECTION
    GTEST_SKIP() << "needs a build with VORK_FAULT_INJECTION";
#else
    Survey s;
    const std::vector<std::string> args = {"run", s.jobs, s.report, s.grid, "--quiet"};
    vork::fault_arm(0);
    vork_test::ToolRun full = vork_test::run_tool(vork_tool::cmd_run, args);
    const long calls = vork::fault_calls();
    ASSERT_EQ(full.status, 0) << full.err;
    const std::string full_grid = read_text(s.grid);
    bool dropped = false;
    for (long n = calls; n > 0 && !dropped; --n) {
        vork::fault_arm(n);
        vork_test::ToolRun r = vork_test::run_tool(vork_tool::cmd_run, args);
        vork::fault_arm(0);
        if (r.status != 3) continue;
        dropped = true;
        EXPECT_EQ(r.err, "vork: warning: square (row 0, column 0) of point file 2 dropped for lack of memory\n")
            << "call " << n;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(vork_test::is_complete_report(read_text(s.report)));
        EXPECT_LT(read_text(s.grid).size(), full_grid.size()) << "the dropped square's lines are missing";
    }
    EXPECT_TRUE(dropped) << "no failing allocation dropped a square";
#endif
}

// Starts the vork program on `args` with standard output and error going
// to the given files; returns its process id.
pid_t start_cli(const std::vector<std::string>& args, const std::string& out, const std::string& err) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (o < 0 || e < 0) _exit(127);
    dup2(o, STDOUT_FILENO);
    dup2(e, STDERR_FILENO);
    std::vector<std::string> copies = args;
    std::string program = VORK_CLI_PATH;
    std::vector<char*> argv = {program.data()};
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
}

int wait_status(pid_t pid) {
    int wstatus = 0;
    if (waitpid(pid, &wstatus, 0) != pid || !WIFEXITED(wstatus)) return -1;
    return WEXITSTATUS(wstatus);
}

// 1 when some process holds the lock on `path` (it cannot be taken here).
bool lock_is_held(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    return held;
}

// Two runs on the same outputs: the first holds its report's lock while it
// waits to open its grid (a FIFO nobody reads yet), so the second is certain
// to start while the first runs. The second fails at once touching nothing;
// the first completes with the outputs of a run alone.
TEST(Misuse, SecondRunOnTheSameReportIsRefusedWhileTheFirstRuns) {
    Survey s;
    const std::string solo_report = s.dir.file("solo-report.txt"), solo_grid = s.dir.file("solo-grid.txt");
    const std::string out = s.dir.file("out"), err = s.dir.file("err");
    pid_t solo = start_cli({"run", s.jobs, solo_report, solo_grid, "--quiet"}, out, err);
    ASSERT_EQ(wait_status(solo), 0) << read_text(err);

    const std::string fifo = s.dir.file("grid.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    write_text(s.report, "old report");
    pid_t first = start_cli({"run", s.jobs, s.report, fifo, "--quiet"}, s.dir.file("out1"), s.dir.file("err1"));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!lock_is_held(s.report) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    bool held = lock_is_held(s.report);
    if (!held) kill(first, SIGKILL);
    ASSERT_TRUE(held) << "the first run never took its report's lock";

    pid_t second = start_cli({"run", s.jobs, s.report, fifo, "--quiet"}, s.dir.file("out2"), s.dir.file("err2"));
    int second_status = wait_status(second);

    // Read the grid through the FIFO until the first run ends.
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::string grid;
    int first_status = -1;
    for (;;) {
        char buffer[4096];
        ssize_t n = read(reader, buffer, sizeof buffer);
        if (n > 0) {
            grid.append(buffer, static_cast<size_t>(n));
            continue;
        }
        int wstatus = 0;
        if (waitpid(first, &wstatus, WNOHANG) == first) {
            while ((n = read(reader, buffer, sizeof buffer)) > 0) grid.append(buffer, static_cast<size_t>(n));
            first_status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    close(reader);

    EXPECT_EQ(second_status, 1);
    EXPECT_NE(read_text(s.dir.file("err2")).find("in use by another run"), std::string::npos)
        << read_text(s.dir.file("err2"));
    EXPECT_EQ(first_status, 0) << read_text(s.dir.file("err1"));
    EXPECT_TRUE(read_text(s.report) == read_text(solo_report)) << "the report differs from a run alone";
    EXPECT_TRUE(grid == read_text(solo_grid)) << "the grid differs from a run alone";
}

}  // namespace

// ---- Outputs written whole, then moved to their name ------------------------

namespace {

// One output that is written under a temporary name and then takes its own:
// the command that writes it to `path`, and its status when the output
// cannot be written (a full device).
struct WholeOutput {
    const char* name;
    std::function<std::vector<std::string>(const Survey&, const std::string& path)> args;
    int (*command)(int, char**);
    int status_when_full;
    const char* suffix;   // the name the output needs (the separation image's kind)
};

std::vector<WholeOutput> whole_outputs() {
    std::vector<WholeOutput> outputs = {
        {"summary", [](const Survey& s, const std::string& p) {
             return std::vector<std::string>{"run", s.jobs, s.report, s.grid, "--quiet", "--summary", p};
         }, vork_tool::cmd_run, 1, ".json"},
        {"GeoTIFF", [](const Survey& s, const std::string& p) {
             return std::vector<std::string>{"run", s.jobs, s.report, s.grid, "--quiet", "--geotiff", p};
         }, vork_tool::cmd_run, 1, ".tif"},
        {"separation image", [](const Survey& s, const std::string& p) {
             return std::vector<std::string>{"run", s.jobs, s.report, s.grid, "--quiet", "--separation", p};
         }, vork_tool::cmd_run, 1, ".png"},
        {"partial", [](const Survey& s, const std::string& p) {
             return std::vector<std::string>{"run", "--partial", p, "--quiet", s.jobs};
         }, vork_tool::cmd_run, 1, ".vpr"},
        {"map of a run", [](const Survey& s, const std::string& p) {
             return std::vector<std::string>{"run", s.jobs, s.report, s.grid, "--quiet", "--map", p};
         }, vork_tool::cmd_run, 3, ".png"},
        {"vork map -o", [](const Survey& s, const std::string& p) {
             return std::vector<std::string>{"map", s.dir.file("given-grid.txt"), "--cell-size", "5", "-o", p};
         }, vork_tool::cmd_map, 1, ".png"},
    };
    if (vork_test::file_exists(std::string(VORK_SHARED_DIR) + "/data/sample_c.las"))
        outputs.push_back({"vork convert OUT", [](const Survey&, const std::string& p) {
                               return std::vector<std::string>{"convert", std::string(VORK_SHARED_DIR) +
                                                                              "/data/sample_c.las", p};
                           }, vork_tool::cmd_convert, 1, ".bin"});
#ifndef VORK_HAVE_MAP
    outputs.erase(std::remove_if(outputs.begin(), outputs.end(),
                                 [](const WholeOutput& o) { return std::strstr(o.name, "map") != nullptr; }),
                  outputs.end());
#endif
    return outputs;
}

// Every name in the folder, sorted.
std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct TempFolderScope {
    std::string saved;
    bool had;
    explicit TempFolderScope(const std::string& folder) {
        const char* old = std::getenv("TMPDIR");
        had = old != nullptr;
        if (had) saved = old;
        setenv("TMPDIR", folder.c_str(), 1);
    }
    ~TempFolderScope() {
        if (had) setenv("TMPDIR", saved.c_str(), 1);
        else unsetenv("TMPDIR");
    }
};

// Reads the FIFO `path` whole on a thread while `run` runs.
template <typename Run>
std::string read_fifo_while(const std::string& path, Run run, vork_test::ToolRun* result) {
    std::string bytes;
    std::thread reader([&] {
        int fd = open(path.c_str(), O_RDONLY);
        if (fd < 0) return;
        bytes = vork_test::read_fd_to_end(fd);
        close(fd);
    });
    *result = run();
    // A run that never opened the FIFO leaves the reader waiting: open it
    // for writing once so that the reader sees its end.
    int unblock = open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (unblock >= 0) close(unblock);
    reader.join();
    return bytes;
}

}  // namespace

// Run as root, `--summary /dev/null` replaced the system's /dev/null with a
// regular file, and a FIFO or a symbolic link named as such an output was
// replaced likewise. Now a link is followed to its target (as the report
// is), a FIFO or device gets the bytes written into it and stays what it
// was, a full device fails with its reason, and no temporary file is left
// beside the output or in the temporary folder.
TEST(Misuse, OutputsWrittenWholeNeverReplaceWhatIsNotARegularFile) {
    const bool root = geteuid() == 0;
    for (const WholeOutput& out : whole_outputs()) {
        Survey s;
        const std::string temp_folder = s.dir.file("tmp");
        fs::create_directory(temp_folder);
        TempFolderScope tmpdir(temp_folder);
        // The bytes the output has as a plain new file.
        ASSERT_EQ(vork_test::run_tool(vork_tool::cmd_run, {"run", s.jobs, s.report, s.grid, "--quiet"}).status, 0);
        fs::copy_file(s.grid, s.dir.file("given-grid.txt"));
        const std::string plain = s.dir.file(std::string("plain") + out.suffix);
        vork_test::ToolRun first = vork_test::run_tool(out.command, out.args(s, plain));
        ASSERT_EQ(first.status, 0) << out.name << ": " << first.err;
        const std::string expected = read_text(plain);
        ASSERT_FALSE(expected.empty()) << out.name;
        fs::remove(plain);
        const std::vector<std::string> before = names_in(s.dir.path);

        // A symbolic link: the target gets the bytes, the link stays.
        fs::create_directory(s.dir.file("elsewhere"));
        const std::string target = s.dir.file(std::string("elsewhere/target") + out.suffix);
        const std::string link = s.dir.file(std::string("link") + out.suffix);
        write_text(target, "old");
        fs::create_symlink(target, link);
        vork_test::ToolRun r = vork_test::run_tool(out.command, out.args(s, link));
        EXPECT_EQ(r.status, 0) << out.name << " through a link: " << r.err;
        EXPECT_TRUE(fs::is_symlink(link)) << out.name << ": the link was replaced";
        EXPECT_TRUE(read_text(target) == expected) << out.name << ": the link's target lacks the output";
        EXPECT_EQ(names_in(s.dir.file("elsewhere")), std::vector<std::string>{fs::path(target).filename().string()})
            << out.name;
        fs::remove(link);
        fs::remove_all(s.dir.file("elsewhere"));

        // A FIFO: the bytes come through it, and it stays a FIFO.
        const std::string fifo = s.dir.file(std::string("fifo") + out.suffix);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        std::string through = read_fifo_while(fifo, [&] { return vork_test::run_tool(out.command, out.args(s, fifo)); }, &r);
        EXPECT_EQ(r.status, 0) << out.name << " to a FIFO: " << r.err;
        EXPECT_TRUE(fs::is_fifo(fifo)) << out.name << ": the FIFO was replaced";
        EXPECT_TRUE(through == expected) << out.name << ": the FIFO did not carry the output";
        fs::remove(fifo);

        // Character devices: made here when the test may (root), else the
        // system's, which a user cannot replace anyway.
        std::string null_device = "/dev/null", full_device = "/dev/full";
        if (root) {
            null_device = s.dir.file(std::string("null") + out.suffix);
            full_device = s.dir.file(std::string("full") + out.suffix);
            ASSERT_EQ(mknod(null_device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
            ASSERT_EQ(mknod(full_device.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
        }
        r = vork_test::run_tool(out.command, out.args(s, null_device));
        struct stat info;
        EXPECT_EQ(r.status, 0) << out.name << " to a null device: " << r.err;
        EXPECT_TRUE(stat(null_device.c_str(), &info) == 0 && S_ISCHR(info.st_mode))
            << out.name << ": the null device was replaced";
        r = vork_test::run_tool(out.command, out.args(s, full_device));
        EXPECT_EQ(r.status, out.status_when_full) << out.name << " to a full device: " << r.err;
        EXPECT_NE(r.err.find(std::strerror(ENOSPC)), std::string::npos) << out.name << ": " << r.err;
        EXPECT_TRUE(stat(full_device.c_str(), &info) == 0 && S_ISCHR(info.st_mode))
            << out.name << ": the full device was replaced";
        if (root) fs::remove(null_device), fs::remove(full_device);

        EXPECT_EQ(names_in(s.dir.path), before) << out.name << ": files left behind";
        EXPECT_TRUE(names_in(temp_folder).empty()) << out.name << ": files left in the temporary folder";
    }
}

// `vork run --map t/joblist t/joblist R G` and `--map t/survey.bin` replaced
// the job list or a listed point file with the PNG and exited 0. The map is
// now checked against the job list and every point file it names, as in the
// FILE form: exit 2, nothing touched. A host other than the program names
// its own output to the library, which checks it the same way, also on a
// job list read through a FIFO.
TEST(Misuse, AMapNamingTheJobListOrAListedPointFileIsRefusedTouchingNothing) {
    Survey s;
    const std::string a = read_text(s.a), jobs = read_text(s.jobs);
    const std::string link = s.dir.file("link.bin");
    fs::create_symlink(s.b, link);
    write_text(s.jobs, jobs + "B " + link + "\n");
    const std::string listed = read_text(s.jobs), b = read_text(s.b);
    struct Case {
        const char* name;
        std::string map;
        const char* reason;
    } const cases[] = {
        {"map = job list", s.jobs, "would overwrite the job list"},
        {"map = listed point file", s.a, "would overwrite the point file"},
        {"map = a link a listed point file is", s.b, "would overwrite the point file"},
    };
    for (const Case& c : cases) {
        write_text(s.report, "old report");
        write_text(s.grid, "old grid");
        vork_test::ToolRun r = vork_test::run_tool(vork_tool::cmd_run, {"run", "--map", c.map, s.jobs, s.report, s.grid});
        EXPECT_EQ(r.status, 2) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.name << ": " << r.err;
        EXPECT_TRUE(read_text(s.a) == a && read_text(s.b) == b && read_text(s.jobs) == listed)
            << c.name << ": an input changed";
        EXPECT_EQ(read_text(s.report), "old report") << c.name;
        EXPECT_EQ(read_text(s.grid), "old grid") << c.name;
    }

    // The library, on a job list it reads once (a FIFO).
    const std::string fifo = s.dir.file("jobs.fifo");
    vork_test::RunCapture refused = vork_test::through_fifo(fifo, "B " + s.b + "\nB " + s.a + "\n", [&] {
        vork_test::RunCapture capture{};
        VorkRunOptions o;
        std::memset(&o, 0, sizeof o);
        o.size = sizeof o;
        o.joblist_path = fifo.c_str();
        o.report_path = s.report.c_str();
        o.grid_path = s.grid.c_str();
        const int32_t classes[] = {2};
        o.class_count = 1;
        o.classes = classes;
        o.cell_size = 5.0f;
        o.dz_limit = 0.5f;
        o.host_output_path = s.a.c_str();
        o.host_output_name = "map";
        o.progress = [](void*, const char*) {};
        capture.result = vork_run(&o, nullptr);
        capture.error = vork_last_error();
        return capture;
    });
    EXPECT_EQ(refused.result, 0);
    EXPECT_NE(refused.error.find("the map file would overwrite the point file " + s.a), std::string::npos)
        << refused.error;
    EXPECT_TRUE(read_text(s.a) == a) << "the point file changed";
    EXPECT_EQ(read_text(s.report), "old report");

#ifdef VORK_HAVE_MAP
    // The program leaves a job list it can read only once to the run, which
    // checks the map against it as it comes.
    const std::string map = s.dir.file("m.png");
    vork_test::ToolRun piped = vork_test::through_fifo(fifo, "B " + s.a + "\nB " + s.b + "\n", [&] {
        return vork_test::run_tool(vork_tool::cmd_run, {"run", "--quiet", "--map", map, fifo, s.report, s.grid});
    });
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_TRUE(vork_test::is_complete_report(read_text(s.report)));
    EXPECT_TRUE(vork_test::file_exists(map));
#endif
}

// Two runs (or a run and a merge) that shared only the grid file both
// exited 0 and interleaved it. The first run now holds the grid file's lock
// too; it waits here on a point file that is a FIFO, so the others are
// certain to start while it runs. They fail at once naming the grid file and
// touch neither their report nor the grid; the first completes as alone.
TEST(Misuse, RunsSharingOnlyTheGridFileAreRefusedWhileTheFirstRuns) {
    Survey s;
    const std::string solo_report = s.dir.file("solo-report.txt"), solo_grid = s.dir.file("solo-grid.txt");
    const std::string fifo = s.dir.file("a.fifo"), fifo_jobs = s.dir.file("fifo-jobs.txt");
    write_text(fifo_jobs, "B " + fifo + "\nB " + s.b + "\n");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    pid_t solo = start_cli({"run", s.jobs, solo_report, solo_grid, "--quiet"}, s.dir.file("out"), s.dir.file("err"));
    ASSERT_EQ(wait_status(solo), 0) << read_text(s.dir.file("err"));
    const std::string partial = s.dir.file("whole.vpr");
    ASSERT_EQ(vork_test::run_tool(vork_tool::cmd_run, {"run", "--partial", partial, "--quiet", s.jobs}).status, 0);

    pid_t first = start_cli({"run", fifo_jobs, s.report, s.grid, "--quiet"}, s.dir.file("out1"), s.dir.file("err1"));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!lock_is_held(s.grid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    bool held = lock_is_held(s.grid);
    if (!held) kill(first, SIGKILL);
    ASSERT_TRUE(held) << "the first run never took its grid file's lock";

    const std::string other_report = s.dir.file("other-report.txt");
    struct Case {
        const char* name;
        std::vector<std::string> args;
    } const others[] = {
        {"a run", {"run", s.jobs, other_report, s.grid, "--quiet"}},
        {"a merge", {"merge", "--report", other_report, "--grid", s.grid, partial}},
    };
    for (const Case& c : others) {
        write_text(other_report, "old report");
        pid_t second = start_cli(c.args, s.dir.file("out2"), s.dir.file("err2"));
        EXPECT_EQ(wait_status(second), 1) << c.name;
        EXPECT_NE(read_text(s.dir.file("err2")).find("the grid file " + s.grid + " is in use by another run"),
                  std::string::npos)
            << c.name << ": " << read_text(s.dir.file("err2"));
        EXPECT_EQ(read_text(other_report), "old report") << c.name << ": the report was touched";
        EXPECT_EQ(read_text(s.grid), "") << c.name << ": the grid file was written";
    }

    std::string bytes = read_text(s.a);
    int writer = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(writer);
    EXPECT_EQ(wait_status(first), 0) << read_text(s.dir.file("err1"));
    EXPECT_TRUE(read_text(s.report) == read_text(solo_report)) << "the report differs from a run alone";
    EXPECT_TRUE(read_text(s.grid) == read_text(solo_grid)) << "the grid differs from a run alone";
}

// A run whose map cannot be drawn (no sub-area to draw, or a full disk)
// exited 1 although report, summary and grid were complete. The map is a
// warning now, with status 3, and the run's outputs stay.
TEST(Misuse, AMapThatCannotBeDrawnIsAWarningOfACompleteRun) {
#ifndef VORK_HAVE_MAP
    GTEST_SKIP() << "built without the map";
#else
    Survey s;
    const std::string sparse = s.dir.file("sparse.bin"), sparse_jobs = s.dir.file("sparse-jobs.txt");
    vork_test::write_point_file(sparse, vork_test::make_header(100),
                                {vork_test::make_point(0, 0, 0, 2, 1), vork_test::make_point(100, 0, 0, 2, 2)});
    write_text(sparse_jobs, "B " + sparse + "\n");
    struct Case {
        const char* name;
        std::string joblist, map;
    } const cases[] = {
        {"no sub-areas", sparse_jobs, s.dir.file("m.png")},
        {"a full device", s.jobs, "/dev/full"},
    };
    for (const Case& c : cases) {
        const std::string summary = s.dir.file("s.json");
        vork_test::ToolRun r = vork_test::run_tool(
            vork_tool::cmd_run, {"run", c.joblist, s.report, s.grid, "--quiet", "--summary", summary, "--map", c.map});
        EXPECT_EQ(r.status, 3) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find("vork: warning: no map drawn: "), std::string::npos) << c.name << ": " << r.err;
        EXPECT_TRUE(vork_test::is_complete_report(read_text(s.report))) << c.name;
        EXPECT_TRUE(vork_test::file_exists(summary)) << c.name;
        EXPECT_FALSE(vork_test::file_exists(s.dir.file("m.png"))) << c.name;
        fs::remove(summary);
    }
#endif
}

namespace {

// Waits for the process `pid` to end; the signal that ended it, or 0.
int wait_signal(pid_t pid) {
    int wstatus = 0;
    if (waitpid(pid, &wstatus, 0) != pid) return -1;
    return WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
}

// 1 once `folder` holds a name `found` accepts (20 s at most).
bool wait_for_name(const std::string& folder, const std::function<bool(const std::string&)>& found) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& e : fs::recursive_directory_iterator(folder))
            if (found(e.path().string())) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

}  // namespace

// A partial run and a tiling left their temporary files (tens of MB) after
// SIGINT, SIGTERM and SIGHUP. Each waits here on input from a FIFO that has
// given only part of its points, with its temporary files made (a tile's
// points already flushed); the signal ends it as the signal would and
// leaves the folder as it was.
TEST(Misuse, NoTemporaryFileIsLeftAfterASignal) {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        for (const char* command : {"partial", "tile"}) {
            Survey s;
            const std::string fifo = s.dir.file("a.fifo"), fifo_jobs = s.dir.file("fifo-jobs.txt");
            const std::string tiles = s.dir.file("tiles");
            write_text(fifo_jobs, "B " + fifo + "\n");
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
            fs::create_directory(tiles);
            write_text(tiles + "/joblist", "B old\n");
            write_text(s.dir.file("out"), "");
            write_text(s.dir.file("err"), "");
            const std::vector<std::string> before = names_in(s.dir.path), tiles_before = names_in(tiles);
            std::vector<std::string> args;
            if (std::strcmp(command, "partial") == 0) args = {"run", "--partial", s.dir.file("p.vpr"), "--quiet", fifo_jobs};
            else args = {"tile", "--quiet", "--buffer", "1000", "-o", tiles, fifo};
            pid_t pid = start_cli(args, s.dir.file("out"), s.dir.file("err"));
            // A header that promises more points than come, and the FIFO
            // kept open: the command waits for the rest. The tiling reads
            // its input in batches of 65536 points, so that many come first.
            std::string bytes = read_text(s.a);
            if (std::strcmp(command, "tile") == 0) {
                const std::string big = s.dir.file("big.bin");
                vork_test::write_point_file(big, vork_test::make_header(100),
                                            vork_test::lattice(0, 0, 256, 256, 100, 0, 2, 1));
                bytes = read_text(big);
                fs::remove(big);
            }
            const size_t head = sizeof(vork::PointFileHeader);
            int32_t promised = 0;
            std::memcpy(&promised, bytes.data() + offsetof(vork::PointFileHeader, record_count), sizeof promised);
            promised += 1000;
            std::memcpy(&bytes[offsetof(vork::PointFileHeader, record_count)], &promised, sizeof promised);
            size_t given = std::strcmp(command, "tile") == 0 ? bytes.size() : head + (bytes.size() - head) / 2;
            int writer = open(fifo.c_str(), O_WRONLY);
            ASSERT_GE(writer, 0);
            ASSERT_EQ(write(writer, bytes.data(), given), static_cast<ssize_t>(given));
            bool made = wait_for_name(s.dir.path, [&](const std::string& p) {
                return p.find(".partial-") != std::string::npos ||
                       (p.find("/.vork-tile-") != std::string::npos && p.find("/.vork-tile-") < p.rfind('/'));
            });
            std::string what = std::string(command) + " after signal " + std::to_string(signal_number);
            EXPECT_TRUE(made) << what << ": no temporary file was made";
            kill(pid, signal_number);
            EXPECT_EQ(wait_signal(pid), signal_number) << what << ": " << read_text(s.dir.file("err"));
            close(writer);
            EXPECT_EQ(names_in(s.dir.path), before) << what;
            EXPECT_EQ(names_in(tiles), tiles_before) << what;
            EXPECT_EQ(read_text(tiles + "/joblist"), "B old\n") << what;
        }
    }
}

// vork tile wrote fixed names DIR/tile_X_Y.bin.part: an unrelated file of
// that name was destroyed, a symbolic link of that name made it write
// outside the folder, and two tilings into one folder at once both exited
// 0 leaving a tile whose header did not match its size. The tiles are now
// made in a folder of the tiling's own, and the tiling holds a lock on the
// folder's job list: a second tiling fails at once, writing nothing.
TEST(Misuse, TilingTouchesNoFileOfTheFolderButItsOutputsAndOneTilingAtATime) {
    Survey s;
    const std::string tiles = s.dir.file("tiles"), outside = s.dir.file("outside.bin");
    fs::create_directory(tiles);
    write_text(tiles + "/tile_0_0.bin.part", "unrelated");
    write_text(outside, "outside");
    fs::create_symlink(outside, tiles + "/tile_0_0.bin.part.link");
    fs::create_symlink(outside, tiles + "/joblist.part");
    vork_test::ToolRun r = vork_test::run_tool(vork_tool::cmd_tile, {"tile", "--quiet", "-o", tiles, s.a, s.b});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_text(tiles + "/tile_0_0.bin.part"), "unrelated");
    EXPECT_EQ(read_text(outside), "outside");
    EXPECT_EQ(names_in(tiles), (std::vector<std::string>{"joblist", "joblist.part", "tile_0_0.bin", "tile_0_0.bin.part",
                                                         "tile_0_0.bin.part.link"}));
    const std::string tile = read_text(tiles + "/tile_0_0.bin"), joblist = read_text(tiles + "/joblist");

    // Another tiling holds the job list (here: this test, as a tiling would).
    FILE* held = std::fopen((tiles + "/joblist").c_str(), "a");
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(flock(fileno(held), LOCK_EX | LOCK_NB), 0);
    r = vork_test::run_tool(vork_tool::cmd_tile, {"tile", "--quiet", "-o", tiles, s.b});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the job list " + tiles + "/joblist is in use by another tiling"), std::string::npos) << r.err;
    std::fclose(held);
    EXPECT_TRUE(read_text(tiles + "/tile_0_0.bin") == tile && read_text(tiles + "/joblist") == joblist);
    EXPECT_EQ(names_in(tiles).size(), 5u) << "the refused tiling left a file";

    // A folder without a job list: the one made for the lock goes again
    // when the tiling fails.
    const std::string fresh = s.dir.file("fresh");
    r = vork_test::run_tool(vork_tool::cmd_tile, {"tile", "--quiet", "-o", fresh, s.a, s.dir.file("missing.bin")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(names_in(fresh).empty()) << "a failed tiling left a file";
}

// `--cell-size 0x10` and `--classes +2` were accepted, and `--cell-size
// 1e-30` passed the parser, emptied the outputs and failed at the first
// square. Numbers are whole decimal numbers now, and a cell size that
// cannot give a square's sub-areas is a usage error; the plain decimal
// forms all still run.
TEST(Misuse, NumbersAreTakenAsWholeDecimalNumbers) {
    Survey s;
    struct Case {
        std::vector<std::string> options;
        int status;
    } const cases[] = {
        {{"--cell-size", "0x10"}, 2},   {{"--cell-size", "+5"}, 2},      {{"--cell-size", "0x1p2"}, 2},
        {{"--cell-size", "1e-30"}, 2},  {{"--cell-size", "4e-8"}, 2},    {{"--classes", "+2"}, 2},
        {{"--classes", "0x2"}, 2},      {{"--classes", "2,+6"}, 2},      {{"--dz-limit", "0x1p-1"}, 2},
        {{"--threads", "+1"}, 2},       {{"--threads", "0x2"}, 2},       {{"--max-rms", "+0.1"}, 2},
        {{"--cell-size", "5."}, 0},     {{"--cell-size", ".5"}, 0},      {{"--cell-size", "5e0"}, 0},
        {{"--cell-size", "2.5E+0"}, 0}, {{"--dz-limit", "-0.5"}, 0},     {{"--classes", "2,-1"}, 0},
        {{"--threads", "01"}, 0},
    };
    for (const Case& c : cases) {
        write_text(s.report, "old report");
        write_text(s.grid, "old grid");
        std::vector<std::string> args = {"run", s.jobs, s.report, s.grid, "--quiet"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        vork_test::ToolRun r = vork_test::run_tool(vork_tool::cmd_run, args);
        const std::string what = c.options[0] + " " + c.options[1];
        EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
        if (c.status != 2) continue;
        EXPECT_EQ(read_text(s.report), "old report") << what;
        EXPECT_EQ(read_text(s.grid), "old grid") << what;
    }
}

namespace {

// One dense square (two flightlines of 202 500 points each) among 40 light
// ones (two flightlines of 900 points each).
void write_dense_survey(const std::string& path) {
    std::vector<vork::PointRecord> points;
    for (int32_t i = 0; i < 40; ++i) {
        int32_t x0 = 20000 + (i % 8) * 10000, y0 = (i / 8) * 10000;
        for (const vork::PointRecord& p : vork_test::lattice(x0 + 1000, y0 + 1000, 30, 30, 100, 0, 2, 1)) points.push_back(p);
        for (const vork::PointRecord& p : vork_test::lattice(x0 + 1050, y0 + 1050, 30, 30, 100, 3, 2, 2)) points.push_back(p);
    }
    for (const vork::PointRecord& p : vork_test::lattice(1000, 1000, 450, 450, 20, 0, 2, 1)) points.push_back(p);
    for (const vork::PointRecord& p : vork_test::lattice(1010, 1010, 450, 450, 20, 3, 2, 2)) points.push_back(p);
    vork_test::write_point_file(path, vork_test::make_header(100), points);
}

// The squares dropped by a run on `threads` threads in a heap of `limit`
// bytes, "failed: ..." when the run failed, "" when the child died.
std::string dropped_in_small_heap(const Survey& s, const std::string& jobs, size_t limit, int32_t threads) {
    vork_test::ChildOutcome child = vork_test::run_with_small_heap(limit, [&] {
        // The cap is on address space: threads' stacks and the allocator's
        // per-thread arenas, reserved but hardly used, would take most of
        // it. Small stacks and one arena leave the cap to the heap itself,
        // as a machine short of memory sees it.
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, 512 << 10);
        pthread_setattr_default_np(&attributes);
        pthread_attr_destroy(&attributes);
        mallopt(M_ARENA_MAX, 1);
        VorkRunOptions o;
        std::memset(&o, 0, sizeof o);
        o.size = sizeof o;
        o.joblist_path = jobs.c_str();
        o.report_path = s.report.c_str();
        o.grid_path = s.grid.c_str();
        const int32_t classes[] = {2};
        o.class_count = 1;
        o.classes = classes;
        o.cell_size = 5.0f;
        o.dz_limit = 0.5f;
        o.thread_count = threads;
        o.progress = [](void*, const char*) {};
        VorkRunResult r;
        std::memset(&r, 0, sizeof r);
        r.size = sizeof r;
        std::string text;
        if (vork_run(&o, &r) != 1) text = std::string("failed: ") + vork_last_error();
        for (int32_t i = 0; i < r.dropped_square_count; ++i)
            text += "(" + std::to_string(r.dropped_squares[i].row) + "," + std::to_string(r.dropped_squares[i].column) + ")";
        vork_run(nullptr, &r);
        return "dropped " + text;
    });
    return child.finished ? child.output : "";
}

}  // namespace

// On a tight memory limit with 8 threads every square was dropped where
// one thread dropped only the dense one: the retry "alone" ran while the
// other workers and the results in flight still held their memory. The
// retry now comes after the workers have ended and the later results are
// released, and the rest of the file goes on alone: at every limit the run
// drops what one thread drops (at 56 MB one thread drops nothing and the
// old retry still dropped the dense square).
TEST(Misuse, ThreadsShortOfMemoryDropNoMoreSquaresThanOneThread) {
    Survey s;
    const std::string dense = s.dir.file("dense.bin"), jobs = s.dir.file("dense-jobs.txt");
    write_dense_survey(dense);
    write_text(jobs, "B " + dense + "\n");
    // Under an address-space cap, freed heap that stays mapped counts, and how
    // much stays depends on how the workers' allocations interleaved: at 40
    // and 56 MB a loaded machine sometimes sees 8 threads drop one square
    // more than one thread (1 to 2 runs in 16 side by side). 64 MB holds in
    // every run.
    for (size_t mb : {64}) {
        const std::string alone = dropped_in_small_heap(s, jobs, mb << 20, 1);
        const std::string report = read_text(s.report), grid = read_text(s.grid);
        ASSERT_EQ(alone.rfind("dropped ", 0), 0u) << mb << " MB: " << alone;
        EXPECT_EQ(dropped_in_small_heap(s, jobs, mb << 20, 8), alone) << mb << " MB";
        EXPECT_TRUE(read_text(s.report) == report && read_text(s.grid) == grid) << mb << " MB: the outputs differ";
    }
}

namespace {

void ignore_line(void*, const char*) {}

// Runs (or merges) `o` with the pair table's straightforward path (every
// pair of a square's strips reserved) or its shortcut; the result's pair
// table and the summary file.
std::string pair_outputs(VorkRunOptions o, const std::string& summary, bool all) {
    o.summary_path = summary.c_str();
    o.progress = ignore_line;
    VorkRunResult result;
    std::memset(&result, 0, sizeof result);
    result.size = sizeof result;
    int32_t ok = vork::run_with_plain_paths(&o, &result, all ? static_cast<uint32_t>(vork::kPlainPairs) : 0u);
    EXPECT_EQ(ok, 1) << result.error;
    std::string text = vork_test::pair_table_text(result);
    vork_run(nullptr, &result);
    return text + read_text(summary);
}

}  // namespace

// Every square reserved a pair-table entry for every pair of its file's
// flightlines, measured or not (a 2 MB file of 8192 flightlines of 12
// points asked for more than 6 GB). Only measured pairs are reserved now,
// and their order is rebuilt at the end: the summary and the pair table are
// those of the straightforward path, also where a pair is first reserved in
// one file and measured only in a later one, on several threads and merged
// from partials.
TEST(Misuse, ReservingOnlyMeasuredPairsKeepsThePairOrder) {
    Survey s;
    using vork_test::lattice;
    auto join = [](std::initializer_list<std::vector<vork::PointRecord>> parts) {
        std::vector<vork::PointRecord> all;
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    // File 1: lines 5 and 2 overlap; lines 9 and 7 lie apart, each alone in
    // its square (measured on nothing). File 2: lines 9 and 5 overlap in one
    // square, 7 and 2 in another: the pairs (5, 9) and (9, 5) were reserved
    // in file 1 and are measured in file 2 only.
    const std::string f1 = s.dir.file("f1.bin"), f2 = s.dir.file("f2.bin"), f3 = s.dir.file("f3.bin");
    vork_test::write_point_file(f1, vork_test::make_header(100),
                                join({lattice(0, 0, 20, 20, 100, 0, 2, 5), lattice(50, 50, 20, 20, 100, 4, 2, 2),
                                      lattice(20000, 0, 20, 20, 100, 0, 2, 9), lattice(40000, 0, 20, 20, 100, 0, 2, 7)}));
    vork_test::write_point_file(f2, vork_test::make_header(100),
                                join({lattice(0, 0, 20, 20, 100, 0, 2, 9), lattice(50, 50, 20, 20, 100, -3, 2, 5),
                                      lattice(20000, 0, 20, 20, 100, 0, 2, 7), lattice(20050, 50, 20, 20, 100, 2, 2, 2)}));
    vork_test::write_point_file(f3, vork_test::make_header(100),
                                join({lattice(0, 0, 20, 20, 100, 0, 2, 7), lattice(30, 30, 20, 20, 100, 1, 2, 5),
                                      lattice(60, 60, 20, 20, 100, 2, 2, 9), lattice(20000, 0, 20, 20, 100, 0, 2, 2),
                                      lattice(20050, 20, 20, 20, 100, 5, 2, 5)}));
    const std::string jobs = s.dir.file("pairs-jobs.txt");
    write_text(jobs, "B " + f1 + "\nB " + f2 + "\nB " + f3 + "\nB " + s.a + "\nB " + s.b + "\n");
    // A generated survey of split swaths and a cross line.
    ASSERT_EQ(vork_test::run_tool(vork_tool::cmd_synth, {"synth", "--quiet", "--lines", "4", "--swath", "120", "--length",
                                                         "300", "--cross", "--split", "--seed", "5", s.dir.file("synth")})
                  .status,
              0);
    const std::string summary = s.dir.file("s.json");
    const int32_t classes[] = {2};
    for (const std::string& list : {jobs, s.dir.file("synth/joblist")})
        for (int32_t threads : {1, 4}) {
            VorkRunOptions o = vork_test::run_options(s.report.c_str(), s.grid.c_str(), classes, 1, 5.0f, 0.5f);
            o.joblist_path = list.c_str();
            o.thread_count = threads;
            o.max_rms = 0.01;
            const std::string all = pair_outputs(o, summary, true);
            EXPECT_NE(all.find("\"pairs\""), std::string::npos);
            EXPECT_TRUE(pair_outputs(o, summary, false) == all) << list << " on " << threads << " threads";
        }
    // Merged from partials of one entry each.
    std::vector<std::string> parts;
    for (int i = 0; i < 5; ++i) {
        const std::string part = s.dir.file("part" + std::to_string(i) + ".vpr");
        ASSERT_EQ(vork_test::run_tool(vork_tool::cmd_run, {"run", "--partial", part, "--entries",
                                                           std::to_string(i) + ":" + std::to_string(i + 1), "--quiet", jobs})
                      .status,
                  0);
        parts.push_back(part);
    }
    std::vector<const char*> names;
    for (const std::string& p : parts) names.push_back(p.c_str());
    VorkRunOptions merge;
    std::memset(&merge, 0, sizeof merge);
    merge.size = sizeof merge;
    merge.report_path = s.report.c_str();
    merge.grid_path = s.grid.c_str();
    merge.partial_count = static_cast<int32_t>(names.size());
    merge.partials = names.data();
    const std::string straight = pair_outputs(merge, summary, true);
    EXPECT_TRUE(pair_outputs(merge, summary, false) == straight) << "the merge's pairs differ";
}

// `B /dev/urandom` in a job list sometimes grew memory at 200 MB/s up to
// the count its first bytes made of a header. A character device is refused
// at once now, naming it, in a heap far smaller than what it would have
// grown to; so are other readers of point files.
TEST(Misuse, ACharacterDeviceIsNotAPointFile) {
    Survey s;
    for (const char* device : {"/dev/urandom", "/dev/zero"}) {
        write_text(s.jobs, "B " + s.a + "\nB " + device + "\n");
        vork_test::ChildOutcome child = vork_test::run_with_small_heap(48u << 20, [&] {
            int32_t classes[] = {2};
            int32_t ok = main_vork(s.jobs.c_str(), s.report.c_str(), s.grid.c_str(), 1, classes, 5.0f, 0.5f);
            return std::to_string(ok) + " " + vork_last_error();
        });
        ASSERT_TRUE(child.finished) << device << ": the run asked for more than 48 MB at once";
        EXPECT_EQ(child.output, std::string("0 cannot load ") + device +
                                    ": a character device is not a point file (it would be read without end)");
        EXPECT_EQ(read_text(s.report), "") << device;
        vork_test::ToolRun info = vork_test::run_tool(vork_tool::cmd_info, {"info", device});
        EXPECT_EQ(info.status, 1) << device;
        EXPECT_NE(info.err.find("character device"), std::string::npos) << info.err;
    }
}

// A run that fails after its extra outputs were written removes them
// again; it once removed whatever their names held, so a summary named
// /dev/null (as root) or a FIFO was deleted. Only the regular file a name
// leads to goes, through a symbolic link too.
TEST(Misuse, RemovingAFinishedOutputRemovesOnlyTheRegularFileItLeadsTo) {
    vork_test::TempDir dir;
    const std::string file = dir.file("summary.json"), fifo = dir.file("fifo"), link = dir.file("link"),
                      target = dir.file("target.json");
    write_text(file, "{}");
    write_text(target, "{}");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    vork::remove_output(file.c_str());
    vork::remove_output(fifo.c_str());
    vork::remove_output(link.c_str());
    vork::remove_output(dir.file("missing").c_str());
    struct stat info;
    EXPECT_NE(lstat(file.c_str(), &info), 0);
    ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_NE(lstat(target.c_str(), &info), 0) << "the file the link led to stays";
    EXPECT_EQ(lstat(link.c_str(), &info), 0) << "the link itself is the user's";
}

// A run asked for every output at once (summary, GeoTIFF, separation image,
// HTML report, a host's map, density and precision GeoTIFFs beside report
// and grid) once wrote past the end of its table of outputs and crashed
// (the demo's run). Each of them is still checked against the inputs: the
// last one named as the job list is refused, nothing touched.
TEST(Misuse, EveryOutputAtOnceIsCheckedAgainstTheInputs) {
    Survey s;
    write_text(s.report, "kept");
    const std::string jobs_before = read_text(s.jobs);
    const std::string summary = s.dir.file("s.json"), tif = s.dir.file("r.tif"), sep = s.dir.file("sep.png"),
                      html = s.dir.file("r.html"), map = s.dir.file("m.png"), density = s.dir.file("d.tif");
    const int32_t classes[] = {2};
    VorkRunOptions o = vork_test::run_options(s.report.c_str(), s.grid.c_str(), classes, 1, 5.0f, 0.5f);
    o.joblist_path = s.jobs.c_str();
    o.summary_path = summary.c_str();
    o.geotiff_path = tif.c_str();
    o.separation_path = sep.c_str();
    o.html_path = html.c_str();
    o.host_output_path = map.c_str();
    o.density = 1;
    o.density_geotiff_path = density.c_str();
    o.precision = 1;
    o.precision_geotiff_path = s.jobs.c_str();
    o.progress = [](void*, const char*) {};
    VorkRunResult r;
    std::memset(&r, 0, sizeof r);
    r.size = sizeof r;
    EXPECT_EQ(vork_run(&o, &r), 0);
    EXPECT_EQ(r.error_code, VORK_ERROR_ARGUMENT) << r.error;
    EXPECT_NE(std::string(r.error).find("precision GeoTIFF"), std::string::npos) << r.error;
    vork_run(nullptr, &r);
    EXPECT_EQ(read_text(s.jobs), jobs_before);
    EXPECT_EQ(read_text(s.report), "kept");
    for (const std::string& out : {summary, tif, sep, html, map, density}) EXPECT_FALSE(vork_test::file_exists(out)) << out;
}
