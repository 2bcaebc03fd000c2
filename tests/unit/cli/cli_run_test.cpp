// Tests of "vork run" as a program: help and version, usage errors that
// touch no file, run failures with their reason, the FILE... form and its
// temporary job list, the options reaching the run, and --quiet.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

using vork_test::overlap;

namespace fs = std::filesystem;
using vork::PointRecord;
using vork_test::lattice;
using vork_test::make_header;
using vork_test::read_text;
using vork_test::TempDir;
using vork_test::write_point_file;
using vork_test::write_text;

// The outcome of one child process. Both texts are complete, since they are read after the child
// has ended, so a test can compare them exactly or require them to be empty.
struct CliResult {
    int status;  // exit status, -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Runs the vork program with `args`; TMPDIR is set to `tmpdir` and the
// working folder to `cwd` when given.
CliResult run_cli(const std::vector<std::string>& args, const std::string& tmpdir = "",
                  const std::string& cwd = "") {
    // The captured streams go to a folder of their own, so a test that compares the listing of its
    // survey folder before and after a run does not find them there. Files, unlike pipes, need no
    // draining while the parent waits, so a child that prints a lot cannot block.
    TempDir capture;
    std::string out_path = capture.file("out"), err_path = capture.file("err");
    pid_t pid = fork();
    // The child must leave through execv or _exit. Returning from here would carry on with the
    // rest of the test program in a second process.
    if (pid == 0) {
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // 127 is none of the statuses the tests expect of the program, so a child that could not
        // be set up or started fails the test instead of passing for a usage error.
        if (out < 0 || err < 0) _exit(127);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        // This changes the child's environment alone; execv hands it on to the program, and the
        // test process keeps its own TMPDIR.
        if (!tmpdir.empty()) setenv("TMPDIR", tmpdir.c_str(), 1);
        // The working folder changes after the capture files are open, so their paths are resolved
        // from the parent's folder. The program's path is used after the change, so it has to be
        // absolute wherever `cwd` is given.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        std::vector<char*> argv;
        std::string program = VORK_CLI_PATH;
        argv.push_back(program.data());
        // execv takes pointers to writable characters while `args` is const, hence the copies.
        // They must outlive the call and must not be resized once their addresses are in `argv`.
        std::vector<std::string> copies = args;
        for (std::string& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    CliResult r{-1, "", ""};
    int wstatus = 0;
    // The test of pid comes first because waitpid(-1) would wait for just any child after a failed
    // fork. A failed fork or a program ended by a signal leaves the status at -1, which no test
    // accepts as the expected status.
    if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
    r.out = read_text(out_path);
    r.err = read_text(err_path);
    return r;
}

// Names of the entries of a directory, sorted.
std::vector<std::string> listing(const std::string& dir) {
    // The order of a directory iteration is unspecified, so the names are sorted to let two
    // listings be compared with ==. Subfolders are named but not entered.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The survey's folder with its two point files, job list and output names, plus a way to give both
// outputs a known old text. That text tells an output left alone from one that was emptied or
// rewritten.
struct CliDir : vork_test::TwoFileSurvey {
    void stale_outputs() {
        write_text(report, "old report");
        write_text(grid, "old grid");
    }
};

TEST(CliRun, HelpAndVersion) {
    CliResult r = run_cli({"run", "--help"});
    EXPECT_EQ(r.status, 0);
    // rfind with position 0 can match nowhere but at the start, so a result of 0 means "begins
    // with". The tests below use the same form for messages on standard error.
    EXPECT_EQ(r.out.rfind("usage: vork run JOBLIST REPORT GRID [options]\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("--quiet"), std::string::npos);
    EXPECT_EQ(r.err, "");

    r = run_cli({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("usage: vork <command>", 0), 0u) << r.out;

    r = run_cli({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("vork ", 0), 0u) << r.out;
    EXPECT_EQ(r.out.back(), '\n');
    EXPECT_EQ(r.err, "");
}

TEST(CliRun, UsageErrorsExitTwoTouchingNoFile) {
    CliDir d;
    const std::string& jobs = d.jobs;
    const std::string& report = d.report;
    const std::string& grid = d.grid;
    // The first three cases have the wrong number of names for the job-list form. The next three
    // are FILE... forms lacking the grid, the report and the files, in that order. The last five
    // have an unknown option or a value that is malformed or absent.
    const std::vector<std::vector<std::string>> cases = {
        {"run"},
        {"run", jobs, report},
        {"run", jobs, report, grid, d.a},
        {"run", "--report", report, d.a},
        {"run", "--grid", grid, d.a},
        {"run", "--report", report, "--grid", grid},
        {"run", jobs, report, grid, "--frobnicate"},
        {"run", jobs, report, grid, "--cell-size", "abc"},
        {"run", jobs, report, grid, "--cell-size"},
        {"run", jobs, report, grid, "--classes", "1,x"},
        {"run", jobs, report, grid, "--dz-limit=1.5x"},
    };
    d.stale_outputs();
    // Taken after stale_outputs, which may create the two output files; a listing taken earlier
    // would differ from the later ones for that reason alone.
    const std::vector<std::string> before = listing(d.dir.path);
    for (const std::vector<std::string>& args : cases) {
        std::string name;
        for (const std::string& a : args) name += a + " ";
        // TMPDIR is the listed folder itself, so a temporary job list left behind by a refused
        // command would show up in the listing.
        CliResult r = run_cli(args, d.dir.path);
        EXPECT_EQ(r.status, 2) << name;
        EXPECT_EQ(r.out, "") << name;
        EXPECT_EQ(r.err.rfind("vork run: ", 0), 0u) << name << ": " << r.err;
        EXPECT_EQ(read_text(report), "old report") << name;
        EXPECT_EQ(read_text(grid), "old grid") << name;
        EXPECT_EQ(listing(d.dir.path), before) << name;
    }
    // Without a known command there is no command to name in the message, so just the status and
    // the empty standard output are checked.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{}, {"frobnicate"}}) {
        CliResult r = run_cli(args);
        EXPECT_EQ(r.status, 2) << (args.empty() ? "no command" : args[0]);
        EXPECT_EQ(r.out, "");
    }
}

// An empty FILE argument cannot be written into a job list: "B \n" followed
// by "B next.bin" reads as one entry whose path is "B", so the next file was
// silently dropped and the run exited 0.
TEST(CliRun, EmptyFileNameIsAUsageErrorNotAShiftedJobList) {
    CliDir d;
    d.stale_outputs();
    // The empty name stands before a real one, the order in which the real file would be lost from
    // the list.
    CliResult r = run_cli({"run", "--report", d.report, "--grid", d.grid, "", d.a}, d.dir.path);
    EXPECT_EQ(r.status, 2) << "an empty file name was accepted; stdout: " << r.out;
    EXPECT_EQ(r.err.rfind("vork run: ", 0), 0u) << r.err;
    EXPECT_TRUE(read_text(d.report) == "old report" && read_text(d.grid) == "old grid")
        << "the outputs were written";
}

TEST(CliRun, RunFailuresExitOneWithTheReason) {
    CliDir d;
    struct Case {
        std::vector<std::string> args;
        // These reasons begin with "vork: " where usage errors begin with "vork run: ", which
        // tells a failure inside the run from a refused command line, as the status 1 instead of 2
        // does.
        const char* reason;
        // True when the refusal comes before the outputs are opened, so they keep their old text.
        // False when the run has already emptied them, so that a failed run does not leave earlier
        // results looking like its own.
        bool outputs_untouched;
    };
    std::string short_file = d.dir.file("short.bin");
    write_point_file(short_file, make_header(100), overlap(0, 0, 4, 1, 2), 100);
    write_text(d.dir.file("bad-jobs.txt"), "B " + short_file + "\n");
    const Case cases[] = {
        {{"run", d.dir.file("missing.txt"), d.report, d.grid}, "vork: cannot open job list", false},
        {{"run", d.dir.file("bad-jobs.txt"), d.report, d.grid}, "vork: cannot load", false},
        {{"run", d.jobs, d.report, d.a}, "vork: the grid file would overwrite the point file", true},
    };
    for (const Case& c : cases) {
        d.stale_outputs();
        CliResult r = run_cli(c.args, d.dir.path);
        EXPECT_EQ(r.status, 1) << c.reason;
        EXPECT_EQ(r.err.rfind(c.reason, 0), 0u) << r.err;
        EXPECT_EQ(r.err.back(), '\n');
        EXPECT_EQ(read_text(d.report), c.outputs_untouched ? "old report" : "") << c.reason;
    }
}

// Every bad value is a usage error before any file is touched; values that
// make the run find nothing are run, with a warning. The library refuses the
// same bad values itself (returning 0), but the program never reaches it.
TEST(CliRun, EveryOptionValueIsCheckedBeforeAnyFileIsTouched) {
    CliDir d;
    struct Case {
        const char* option;
        const char* value;
        // 2 for a refused value, which must leave the folder and both outputs as they were; 0 for
        // a value the run accepts. With 0 and no warning, standard error must be empty.
        int status;
        const char* warning;  // on standard error when the run goes on
    };
    // Some values sit just past a limit: 1e39 is a valid double but too large for a float, and
    // 2147483648 is one more than the largest int32_t. "inf" is refused as a cell size but
    // accepted as a height limit, where it means no limit. Class 258 is a well-formed number, so
    // it draws a warning and not an error.
    const Case cases[] = {
        {"--cell-size", "-1", 2, nullptr},     {"--cell-size", "0", 2, nullptr},
        {"--cell-size", "nan", 2, nullptr},    {"--cell-size", "inf", 2, nullptr},
        {"--cell-size", "-inf", 2, nullptr},   {"--cell-size", "1e39", 2, nullptr},
        {"--cell-size", "5m", 2, nullptr},     {"--cell-size", " 5", 2, nullptr},
        {"--cell-size", "", 2, nullptr},       {"--cell-size", "0x", 2, nullptr},
        {"--dz-limit", "nan", 2, nullptr},     {"--dz-limit", "0.5.", 2, nullptr},
        {"--classes", "2,,6", 2, nullptr},     {"--classes", "2 6", 2, nullptr},
        {"--classes", "2, 6", 2, nullptr},     {"--classes", "a", 2, nullptr},
        {"--classes", "2147483648", 2, nullptr}, {"--classes", "-2147483649", 2, nullptr},
        {"--classes", "2,", 2, nullptr},       {"--classes", ",2", 2, nullptr},
        {"--map", "/nonexistent-folder/map.png", 2, nullptr},
        {"--cell-size", "2.5", 0, nullptr},    {"--dz-limit", "inf", 0, nullptr},
        {"--classes", "2,258", 0, "class 258 can never match"},
        {"--classes", "-1,2", 0, "class -1 can never match"},
        {"--dz-limit", "0", 0, "accepts no height difference"},
        {"--dz-limit", "-1", 0, "accepts no height difference"},
        {"--dz-limit", "-inf", 0, "accepts no height difference"},
    };
    for (const Case& c : cases) {
        const std::string name = std::string(c.option) + " '" + c.value + "'";
        // Renewed for each case, because the accepted values let the run overwrite both outputs
        // and the next refusal needs the old texts back.
        d.stale_outputs();
        const std::vector<std::string> before = listing(d.dir.path);
        // Option and value are separate arguments, so this also covers values such as "-1" and the
        // empty string, which must be taken as values and not as options or as absent.
        CliResult r = run_cli({"run", d.jobs, d.report, d.grid, "--quiet", c.option, c.value});
        EXPECT_EQ(r.status, c.status) << name << ": " << r.err;
        if (c.status == 2) {
            EXPECT_EQ(r.err.rfind("vork run: ", 0), 0u) << name << ": " << r.err;
            EXPECT_EQ(read_text(d.report), "old report") << name;
            EXPECT_EQ(read_text(d.grid), "old grid") << name;
            EXPECT_EQ(listing(d.dir.path), before) << name;
        } else if (c.warning) {
            EXPECT_EQ(r.err.rfind("vork run: warning: ", 0), 0u) << name << ": " << r.err;
            EXPECT_NE(r.err.find(c.warning), std::string::npos) << name << ": " << r.err;
        } else {
            EXPECT_EQ(r.err, "") << name;
        }
    }
    // A class outside 0..255 matches no point, whatever its low byte: 258
    // does not select class 2.
    run_cli({"run", d.jobs, d.report, d.grid, "--quiet", "--classes", "258"});
    // The two spaces before the 0 and the line end after it make this match a count of exactly
    // zero; a count of 120 would not match.
    EXPECT_NE(read_text(d.report).find("      Number of observations:  0\n"), std::string::npos);
    // Outputs in a folder that does not exist, or that are folders.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"run", d.jobs, d.dir.file("none/report.txt"), d.grid},
             {"run", d.jobs, d.report, d.dir.file("none/grid.txt")},
             {"run", d.jobs, d.report, d.dir.path},
             {"run", d.jobs, d.a + "/report.txt", d.grid}}) {
        // The four cases are a report and a grid in an absent folder, a grid that is itself a
        // folder, and a report placed under a plain file. Both old outputs are checked each time,
        // since a bad name for one must not cost the other its contents.
        d.stale_outputs();
        CliResult r = run_cli(args);
        EXPECT_EQ(r.status, 2) << args[2] << " " << args[3] << ": " << r.err;
        EXPECT_EQ(read_text(d.report), "old report");
        EXPECT_EQ(read_text(d.grid), "old grid");
    }
}

// "--" ends the options, so a file whose name starts with "--" can be run;
// names with white space are run too, since the files go to the run as a list.
TEST(CliRun, DoubleDashEndsTheOptionsAndAnyNameCanBeRun) {
    CliDir d;
    // The reference run on the file under its ordinary name. The copies below have the same bytes,
    // so their report and grid must come out identical, which also requires that neither output
    // mentions the file's name.
    CliResult plain = run_cli({"run", "--report", d.report, "--grid", d.grid, d.a});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::string report = read_text(d.report), grid = read_text(d.grid);
    // The name equals a real switch on purpose. Were "--" not honoured, the argument would be read
    // as the switch, no file would remain, and the command would end with a usage error.
    const std::string dashed = d.dir.file("--quiet"), spaced = d.dir.file("a file.bin");
    fs::copy_file(d.a, dashed);
    fs::copy_file(d.a, spaced);
    // Relative names, run from the folder, so that "--quiet" is the whole name.
    const std::vector<std::vector<std::string>> cases = {
        {"run", "--report", d.report, "--grid", d.grid, "--", "--quiet"},
        {"run", "--report", d.report, "--grid", d.grid, "--", spaced},
        {"run", "--report", d.report, "--grid", d.grid, spaced},
    };
    for (const std::vector<std::string>& args : cases) {
        d.stale_outputs();
        CliResult r = run_cli(args, "", d.dir.path);
        EXPECT_EQ(r.status, 0) << args.back() << ": " << r.err;
        // Progress names the file as it was typed, so a relative name stays relative and the white
        // space is kept.
        EXPECT_NE(r.out.find("File " + args.back() + "\n"), std::string::npos) << r.out;
        EXPECT_EQ(read_text(d.report), report) << args.back();
        EXPECT_EQ(read_text(d.grid), grid) << args.back();
    }
    // After "--" a job-list form takes its three names as they stand.
    d.stale_outputs();
    // --quiet stands before "--" and so still acts as an option, which the empty standard output
    // confirms.
    CliResult r = run_cli({"run", "--quiet", "--", d.jobs, d.report, d.grid});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST(CliRun, FileFormWritesAnEquivalentJobList) {
    CliDir d;
    // An empty folder used as TMPDIR and for nothing else, so whatever the listing finds there
    // after a run was left by the program.
    std::string tmp = d.dir.file("tmp");
    fs::create_directory(tmp);
    CliResult listed = run_cli({"run", d.jobs, d.report, d.grid}, tmp);
    ASSERT_EQ(listed.status, 0) << listed.err;
    std::string report = read_text(d.report), grid = read_text(d.grid);
    // Guards the comparisons below: two empty grids would be equal without showing that the forms
    // agree.
    ASSERT_NE(grid, "");
    EXPECT_NE(listed.out.find("File " + d.a + "\n"), std::string::npos);

    const std::string report2 = d.dir.file("report2.txt"), grid2 = d.dir.file("grid2.txt");
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"run", "--report", report2, "--grid", grid2, d.a, d.b},
             {"run", d.a, "--report=" + report2, d.b, "--grid=" + grid2}}) {
        // Both forms write to the same names, so the results of the first are removed before the
        // second runs and cannot pass for its own.
        fs::remove(report2);
        fs::remove(grid2);
        CliResult direct = run_cli(args, tmp);
        ASSERT_EQ(direct.status, 0) << direct.err;
        // The output names differ between the two runs, and so does the job list's path, so equal
        // progress text means that none of these is printed.
        EXPECT_EQ(direct.out, listed.out);
        EXPECT_EQ(read_text(report2), report);
        EXPECT_EQ(read_text(grid2), grid);
        EXPECT_TRUE(listing(tmp).empty()) << "the temporary job list is removed";
    }
}

TEST(CliRun, OptionsReachTheRun) {
    CliDir d;
    CliResult r = run_cli({"run", d.jobs, d.report, d.grid});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string report = read_text(d.report), grid = read_text(d.grid);
    // The default run must find observations; otherwise the zero counts below would not show that
    // an option had any effect.
    EXPECT_EQ(report.find("Number of observations:  0\n"), std::string::npos);

    // No class selected, or every difference beyond the limit: no observation.
    for (const std::vector<std::string>& extra :
         std::vector<std::vector<std::string>>{{"--classes", ""}, {"--classes=5"}, {"--dz-limit", "0.05"}}) {
        // An empty class list is a valid value that selects no class, unlike leaving the option
        // out. The "=" spelling of --classes is covered in the same loop.
        std::vector<std::string> args = {"run", d.jobs, d.report, d.grid};
        args.insert(args.end(), extra.begin(), extra.end());
        r = run_cli(args);
        EXPECT_EQ(r.status, 0) << extra[0] << ": " << r.err;
        EXPECT_NE(read_text(d.report).find("      Number of observations:  0\n"), std::string::npos) << extra[0];
        EXPECT_EQ(read_text(d.grid), "") << extra[0];
    }
    // A larger cell gives fewer grid lines than the default 5 m.
    r = run_cli({"run", d.jobs, d.report, d.grid, "--cell-size", "50"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_LT(read_text(d.grid).size(), grid.size());
    // An empty grid would also be smaller than the default one, so the size comparison needs this
    // check beside it.
    EXPECT_NE(read_text(d.grid), "");
}

TEST(CliRun, QuietSilencesProgressOnly) {
    CliDir d;
    CliResult loud = run_cli({"run", d.jobs, d.report, d.grid});
    ASSERT_EQ(loud.status, 0) << loud.err;
    // The ordinary run must print something, or the silence of the quiet run would prove nothing.
    ASSERT_NE(loud.out, "");
    std::string report = read_text(d.report), grid = read_text(d.grid);
    // The old texts replace the first run's results, so the equal contents below can come from the
    // quiet run alone.
    d.stale_outputs();
    CliResult quiet = run_cli({"run", d.jobs, d.report, d.grid, "--quiet"});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(read_text(d.report), report);
    EXPECT_EQ(read_text(d.grid), grid);
    // A failing quiet run still gives its reason.
    quiet = run_cli({"run", d.dir.file("missing.txt"), d.report, d.grid, "--quiet"});
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err.rfind("vork: cannot open job list", 0), 0u) << quiet.err;
}

// A completed run that passed point files over exits 3 and names each of
// them on standard error, quiet or not, in both forms of the command.
TEST(CliRun, PassedOverFilesExitThreeNamingEachOnStandardError) {
    CliDir d;
    const std::string gone = d.dir.file("gone.bin"), gone2 = d.dir.file("gone2.bin");
    // The absent files stand between and after the real ones, so the run has to carry on past the
    // first of them to reach the second point file.
    write_text(d.jobs, "B " + d.a + "\nB " + gone + "\nB " + d.b + "\nB " + gone2 + "\n");
    // The reference run is given just the two files that exist. The outputs of the runs below must
    // equal it, so a file passed over leaves no trace in the report or the grid.
    CliResult full = run_cli({"run", "--report", d.report, "--grid", d.grid, d.a, d.b});
    ASSERT_EQ(full.status, 0) << full.err;
    const std::string report = read_text(d.report), grid = read_text(d.grid);
    // Compared with the whole of standard error, so each absent file must be named once, in the
    // order of the list, with nothing else printed.
    const std::string warnings = "vork: warning: point file passed over: " + gone +
                                 " (no such file)\nvork: warning: point file passed over: " + gone2 +
                                 " (no such file)\n";
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"run", d.jobs, d.report, d.grid},
             {"run", d.jobs, d.report, d.grid, "--quiet"},
             {"run", "--report", d.report, "--grid", d.grid, d.a, gone, d.b, gone2},
             {"run", "--quiet", "--report", d.report, "--grid", d.grid, d.a, gone, d.b, gone2}}) {
        d.stale_outputs();
        CliResult r = run_cli(args);
        const bool quiet = std::find(args.begin(), args.end(), "--quiet") != args.end();
        EXPECT_EQ(r.status, 3) << args[1];
        EXPECT_EQ(r.err, warnings) << args[1];
        // The progress line about an absent file is printed exactly when the run is not quiet,
        // while the warning on standard error appears either way.
        EXPECT_EQ(r.out.find("Can't find binary file " + gone + "\n") != std::string::npos, !quiet) << r.out;
        EXPECT_EQ(read_text(d.report), report);
        EXPECT_EQ(read_text(d.grid), grid);
    }
}

TEST(CliRun, HelpDocumentsEveryExitStatus) {
    CliResult r = run_cli({"run", "--help"});
    ASSERT_EQ(r.status, 0);
    // Two spaces on each side match the digit as an entry of the status table, not a digit inside
    // a sentence or an option's range.
    for (const char* status : {"  0  ", "  1  ", "  2  ", "  3  ", "  4  "})
        EXPECT_NE(r.out.find(status), std::string::npos) << "exit status" << status << "undocumented";
    // The overview and vork merge name status 4 (a requirement not met) too.
    for (const std::vector<std::string>& help : std::vector<std::vector<std::string>>{{"--help"}, {"merge", "--help"}}) {
        r = run_cli(help);
        ASSERT_EQ(r.status, 0);
        EXPECT_NE(r.out.find(" 4 "), std::string::npos) << help[0] << ": " << r.out;
    }
}

}  // namespace

namespace {

// An output that names an input is refused before any file is touched: the
// report or the grid naming a point file (directly or through a symbolic
// link), the job list, or each other.
TEST(CliRun, OutputsNamingInputsAreRefusedTouchingNoFile) {
    CliDir d;
    // The link's path shares no text with the point file's, so comparing names alone would not
    // show that both lead to the same file.
    const std::string link = d.dir.file("link.bin");
    fs::create_symlink(d.a, link);
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    // The outputs are paired with the point files, the job list and each other, in both forms of
    // the command where it matters how the inputs are given. "/./report.txt" names the report by
    // another spelling, which has to be recognised as the same file.
    const Case cases[] = {
        {"report = point file", {"run", d.jobs, d.a, d.grid}},
        {"grid = point file", {"run", d.jobs, d.report, d.b}},
        {"report = job list", {"run", d.jobs, d.jobs, d.grid}},
        {"grid = job list", {"run", d.jobs, d.report, d.jobs}},
        {"report = grid", {"run", d.jobs, d.report, d.report}},
        {"report = grid, spelled apart", {"run", d.jobs, d.report, d.dir.path + "/./report.txt"}},
        {"report = symlink to a point file", {"run", d.jobs, link, d.grid}},
        {"report = point file, FILE... form", {"run", "--report", d.a, "--grid", d.grid, d.a, d.b}},
        {"grid = symlink to a point file, FILE... form", {"run", "--report", d.report, "--grid", link, d.a}},
        {"map = grid", {"run", d.jobs, d.report, d.grid, "--map", d.grid}},
        {"map = report", {"run", d.jobs, d.report, d.grid, "--map", d.report}},
        {"map = point file, FILE... form", {"run", "--report", d.report, "--grid", d.grid, "--map", d.a, d.a}},
    };
    // Once is enough here, unlike in the tests above: each case must leave all files alone, so the
    // contents and the listing taken now hold for the whole loop.
    d.stale_outputs();
    const std::string a = read_text(d.a), b = read_text(d.b), jobs = read_text(d.jobs);
    const std::vector<std::string> before = listing(d.dir.path);
    for (const Case& c : cases) {
        CliResult r = run_cli(c.args);
        EXPECT_NE(r.status, 0) << c.name;
        // The refusal may come from the command line's check or from the run, so the exact status
        // is left open. Status 3 is excluded as well as 0 because it stands for a completed run,
        // one that has written its outputs.
        EXPECT_NE(r.status, 3) << c.name;
        EXPECT_NE(r.err, "") << c.name;
        // Comparing inside EXPECT_TRUE makes a failure print the name of the case and not the
        // contents of a point file.
        EXPECT_TRUE(read_text(d.a) == a && read_text(d.b) == b) << c.name << ": a point file changed";
        EXPECT_TRUE(read_text(d.jobs) == jobs) << c.name << ": the job list changed";
        EXPECT_TRUE(read_text(d.report) == "old report") << c.name << ": the report was touched";
        EXPECT_TRUE(read_text(d.grid) == "old grid") << c.name << ": the grid was touched";
        // An unchanged listing also shows that no map or temporary file was left in the folder and
        // that the link is still there.
        EXPECT_EQ(listing(d.dir.path), before) << c.name;
    }
}

}  // namespace
