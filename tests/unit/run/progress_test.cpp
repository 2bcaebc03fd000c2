// Progress of "vork run": the bar on standard error where standard output
// and standard error are terminals (pseudo-terminals here), the progress
// lines as ever where standard output is a pipe, --progress lines|bar and
// --quiet; the run's status as the library reports it to a host; the bar's
// text.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "fixture.h"
#include "progress_bar.h"
#include "synth.h"
#include "vork.h"

namespace {

using vork_test::read_text;
using vork_test::TempDir;

// Two surveys of a few dozen squares, in one job list, with an entry between
// them that names no file.
struct TwoFileSurvey {
    TempDir dir;
    std::string joblist, report, grid;

    TwoFileSurvey() {
        std::string entries;
        for (int32_t f = 0; f < 2; ++f) {
            vork_tool::SynthOptions o;
            vork_tool::synth_default_options(&o);
            o.lines = 3;
            o.swath = 120.0;
            o.length = 600.0;
            o.density = 1.0;
            o.single = 1;
            o.seed = 3 + static_cast<uint64_t>(f);
            o.origin_x = 2000.0 * f;
            std::string error;
            std::string out = dir.file("survey" + std::to_string(f));
            EXPECT_TRUE(vork_tool::synth_write_survey(&o, out.c_str(), &error, nullptr)) << error;
            entries += read_text(out + "/joblist");
            if (f == 0) entries += "B " + dir.file("missing.bin") + "\n";
        }
        joblist = dir.file("joblist");
        vork_test::write_text(joblist, entries);
        report = dir.file("report.txt");
        grid = dir.file("grid.txt");
    }
};

// ---- The library's status -------------------------------------------------------

struct StatusLog {
    std::vector<VorkRunStatus> seen;
};

void keep_status(void* user, const VorkRunStatus* status) { static_cast<StatusLog*>(user)->seen.push_back(*status); }
void drop_line(void*, const char*) {}

std::vector<VorkRunStatus> run_with_status(const TwoFileSurvey& s, int32_t threads) {
    StatusLog log;
    int32_t classes[] = {2};
    VorkRunOptions o;
    std::memset(&o, 0, sizeof o);
    o.size = sizeof o;
    o.joblist_path = s.joblist.c_str();
    o.report_path = s.report.c_str();
    o.grid_path = s.grid.c_str();
    o.class_count = 1;
    o.classes = classes;
    o.cell_size = 5.0f;
    o.dz_limit = 0.5f;
    o.thread_count = threads;
    o.progress = drop_line;
    o.status = keep_status;
    o.status_user = &log;
    EXPECT_EQ(vork_run(&o, nullptr), 1) << vork_last_error();
    return log.seen;
}

// One status when a file is loaded and one per committed square, in commit
// order: the same sequence at every thread count.
TEST(RunStatus, CountsFilesSquaresAndPointsInCommitOrder) {
    TwoFileSurvey s;
    std::vector<VorkRunStatus> one = run_with_status(s, 1);
    ASSERT_FALSE(one.empty());
    int64_t points = 0, file_points = 0;
    int32_t files_loaded = 0;
    for (size_t k = 0; k < one.size(); ++k) {
        const VorkRunStatus& st = one[k];
        EXPECT_EQ(st.size, sizeof(VorkRunStatus));
        EXPECT_EQ(st.file_count, 3) << k;  // the entry naming no file counts
        if (st.squares_done == 0) {
            // A file loaded: the first, then the third entry.
            EXPECT_EQ(st.file_number, files_loaded == 0 ? 1 : 3) << k;
            EXPECT_GT(st.squares_total, 10) << k;
            EXPECT_EQ(st.file_points_done, 0) << k;
            ++files_loaded;
            file_points = st.file_points;
            continue;
        }
        const VorkRunStatus& before = one[k - 1];
        EXPECT_EQ(st.squares_done, before.squares_done + 1) << k;
        int64_t square_points = st.points_done - before.points_done;
        EXPECT_GT(square_points, 0) << k;
        EXPECT_EQ(st.file_points_done, before.file_points_done + square_points) << k;
        points += square_points;
        if (st.squares_done == st.squares_total) {
            EXPECT_EQ(st.file_points_done, file_points) << k;
        }
    }
    EXPECT_EQ(files_loaded, 2);
    EXPECT_EQ(one.back().points_done, points);
    // The job's points, from the headers before the first file is loaded:
    // both files' (the entry naming no file counts 0), at every status.
    for (size_t k = 0; k < one.size(); ++k) EXPECT_EQ(one[k].job_points, points) << k;
    EXPECT_EQ(one.back().squares_done, one.back().squares_total);
    for (int32_t threads : {2, 8}) {
        std::vector<VorkRunStatus> many = run_with_status(s, threads);
        ASSERT_EQ(many.size(), one.size()) << threads;
        for (size_t k = 0; k < one.size(); ++k)
            ASSERT_EQ(0, std::memcmp(&many[k], &one[k], sizeof one[k])) << threads << " threads, status " << k;
    }
}

// The job's points count only the entries a partial run takes, and a merged
// run's set replaces its files' header counts by its own.
TEST(RunStatus, JobPointsCountTheEntriesRunAndTheMergedSet) {
    TwoFileSurvey s;
    std::vector<VorkRunStatus> whole = run_with_status(s, 1);
    ASSERT_FALSE(whole.empty());
    int64_t first_file = whole[0].file_points;
    struct Case {
        const char* name;
        int entry_slice;
        int64_t from, to;
        int merge;
        int64_t job_points;
    } cases[] = {
        {"first entry", 1, 0, 1, 0, first_file},
        {"entry naming no file", 1, 1, 2, 0, 0},
        {"last entries", 1, 1, 3, 0, whole.back().points_done - first_file},
        {"merged", 0, 0, 0, 1, whole.back().points_done},
    };
    TempDir out;
    for (const Case& c : cases) {
        StatusLog log;
        int32_t classes[] = {2};
        VorkRunOptions o;
        std::memset(&o, 0, sizeof o);
        o.size = sizeof o;
        o.joblist_path = s.joblist.c_str();
        std::string partial = out.file(std::string(c.name) + ".vpr");
        if (c.entry_slice) {
            o.partial_path = partial.c_str();
            o.entry_slice = 1;
            o.entry_from = c.from;
            o.entry_to = c.to;
        } else {
            o.report_path = s.report.c_str();
            o.grid_path = s.grid.c_str();
        }
        o.merge = c.merge;
        o.class_count = 1;
        o.classes = classes;
        o.cell_size = 5.0f;
        o.dz_limit = 0.5f;
        o.thread_count = 1;
        o.progress = drop_line;
        o.status = keep_status;
        o.status_user = &log;
        EXPECT_EQ(vork_run(&o, nullptr), 1) << c.name << ": " << vork_last_error();
        for (const VorkRunStatus& st : log.seen) EXPECT_EQ(st.job_points, c.job_points) << c.name;
        if (!log.seen.empty()) {
            EXPECT_EQ(log.seen.back().points_done, c.job_points) << c.name;
        }
    }
}

// ---- The bar's text -------------------------------------------------------------

TEST(ProgressBar, ShowsFileSquaresRateAndTimeLeft) {
    struct Case {
        VorkRunStatus status;
        double seconds;
        const char* line;
    } cases[] = {
        {{sizeof(VorkRunStatus), 1, 3, 0, 40, 2000000, 0, 0, 0}, 0.0,
         "file 1/3 [....................] 0/40 squares, 0.00 M points/s, --:-- left"},
        {{sizeof(VorkRunStatus), 2, 3, 10, 40, 4000000, 1000000, 3000000, 0}, 2.0,
         "file 2/3 [#####...............] 10/40 squares, 1.50 M points/s, 0:02 left"},
        {{sizeof(VorkRunStatus), 3, 3, 40, 40, 4000000, 4000000, 8000000, 0}, 4.0,
         "file 3/3 [####################] 40/40 squares, 2.00 M points/s, 0:00 left"},
        // A billion points to go at a million a second.
        {{sizeof(VorkRunStatus), 1, 0, 1, 1000, 1000000000, 1000000, 1000000, 0}, 1.0,
         "file 1 [....................] 1/1000 squares, 1.00 M points/s, 16:39 left"},
        {{sizeof(VorkRunStatus), 1, 1, 1, 100, 4000000000, 1000000, 1000000, 0}, 1.0,
         "file 1/1 [....................] 1/100 squares, 1.00 M points/s, 1:06:39 left"},
        // A file without squares.
        {{sizeof(VorkRunStatus), 1, 1, 0, 0, 0, 0, 0, 0}, 1.0,
         "file 1/1 [....................] 0/0 squares, 0.00 M points/s, --:-- left"},
    };
    // The statuses do not know the job's points: the time left in the file,
    // at the rate of `seconds` spent comparing.
    for (const Case& c : cases) {
        vork_tool::JobEstimate estimate;
        vork_tool::job_estimate_start(&estimate, 0.0);
        estimate.compare_seconds = c.seconds;
        char line[256];
        vork_tool::format_progress_bar(&c.status, &estimate, line, sizeof line);
        EXPECT_STREQ(line, c.line);
    }
}

// The clock of a bar under test: the seconds the test sets.
double test_clock(void* seconds) { return *static_cast<double*>(seconds); }

// Every line the bar drew on `stream`, in order.
std::vector<std::string> drawn_lines(FILE* stream) {
    std::string text = vork_test::rewound_text(stream);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '\r' && text[i] != '\n') continue;
        std::string line = text.substr(start, i - start);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (!line.empty()) lines.push_back(line);
        start = i + 1;
    }
    return lines;
}

// A job of three files of a million points each by their headers, the
// second keeping 800 000 once loaded (a selection of returns); loading takes
// 2 s, 1 s, 1 s, comparing 1 s per half file. The time left covers the
// whole job: the points still to compare at the rate measured while
// comparing, and the files not loaded yet at the rate measured while
// loading. A per-file estimate said 0:00 at the end of file 2 of 3.
TEST(ProgressBar, TimeLeftCoversTheWholeJob) {
    const int64_t M = 1000000;
    struct Step {
        double at;   // seconds on the bar's clock
        VorkRunStatus status;
        const char* line;
    } steps[] = {
        {2.0, {sizeof(VorkRunStatus), 1, 3, 0, 10, M, 0, 0, 3 * M},
         "file 1/3 [....................] 0/10 squares, 0.00 M points/s, --:-- left"},
        // 2.5 M to compare at 0.5 M/s, 2 M to load at 2 s per million.
        {3.0, {sizeof(VorkRunStatus), 1, 3, 5, 10, M, M / 2, M / 2, 3 * M},
         "file 1/3 [##########..........] 5/10 squares, 0.50 M points/s, 0:09 left"},
        {4.0, {sizeof(VorkRunStatus), 1, 3, 10, 10, M, M, M, 3 * M},
         "file 1/3 [####################] 10/10 squares, 0.50 M points/s, 0:08 left"},
        // File 2 keeps 0.8 M: 1.8 M to compare (3.6 s), 1 M to load at 3 s per 1.8 M (1.67 s).
        {5.0, {sizeof(VorkRunStatus), 2, 3, 0, 8, 8 * M / 10, 0, M, 28 * M / 10},
         "file 2/3 [....................] 0/8 squares, 0.50 M points/s, 0:05 left"},
        {6.0, {sizeof(VorkRunStatus), 2, 3, 8, 8, 8 * M / 10, 8 * M / 10, 18 * M / 10, 28 * M / 10},
         "file 2/3 [####################] 8/8 squares, 0.60 M points/s, 0:03 left"},
        {7.0, {sizeof(VorkRunStatus), 3, 3, 0, 10, M, 0, 18 * M / 10, 28 * M / 10},
         "file 3/3 [....................] 0/10 squares, 0.60 M points/s, 0:02 left"},
        {8.0, {sizeof(VorkRunStatus), 3, 3, 10, 10, M, M, 28 * M / 10, 28 * M / 10},
         "file 3/3 [####################] 10/10 squares, 0.70 M points/s, 0:00 left"},
    };
    FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    double now = 0.0;
    vork_tool::ProgressBar bar;
    vork_tool::progress_bar_start_clock(&bar, stream, test_clock, &now);
    for (const Step& step : steps) {
        now = step.at;
        vork_tool::progress_bar_status(&bar, &step.status);
    }
    vork_tool::progress_bar_end(&bar);
    std::vector<std::string> lines = drawn_lines(stream);
    std::fclose(stream);
    ASSERT_EQ(lines.size(), sizeof steps / sizeof steps[0]);
    for (size_t k = 0; k < lines.size(); ++k) EXPECT_EQ(lines[k], steps[k].line) << "status " << k;
}

// The estimate's parts: a square-less file's time counts as loading; a job
// whose points are not known (a merge of partials) falls back to the set.
TEST(ProgressBar, EstimateSplitsLoadingFromComparing) {
    vork_tool::JobEstimate e;
    vork_tool::job_estimate_start(&e, 10.0);
    VorkRunStatus empty = {sizeof(VorkRunStatus), 1, 2, 0, 0, 0, 0, 0, 400};
    vork_tool::job_estimate_observe(&e, &empty, 11.0);
    VorkRunStatus loaded = {sizeof(VorkRunStatus), 2, 2, 0, 4, 400, 0, 0, 400};
    vork_tool::job_estimate_observe(&e, &loaded, 13.0);
    EXPECT_EQ(e.load_seconds, 3.0);
    EXPECT_EQ(e.compare_seconds, 0.0);
    EXPECT_EQ(e.loaded_points, 400);
    EXPECT_EQ(vork_tool::job_estimate_seconds_left(&e, &loaded), -1.0);
    VorkRunStatus one = {sizeof(VorkRunStatus), 2, 2, 1, 4, 400, 100, 100, 400};
    vork_tool::job_estimate_observe(&e, &one, 15.0);
    EXPECT_EQ(e.compare_seconds, 2.0);
    EXPECT_EQ(vork_tool::job_estimate_rate(&e, &one), 50.0);
    EXPECT_EQ(vork_tool::job_estimate_seconds_left(&e, &one), 6.0);
    VorkRunStatus unknown = one;
    unknown.job_points = 0;
    unknown.file_points_done = 300;
    EXPECT_EQ(vork_tool::job_estimate_seconds_left(&e, &unknown), 2.0);
    // A clock that steps back adds no time.
    vork_tool::job_estimate_observe(&e, &one, 14.0);
    EXPECT_EQ(e.compare_seconds, 2.0);
}

#if !defined(_WIN32)
// ---- The program on terminals and pipes -----------------------------------------

enum class Sink { terminal, pipe };

struct Channel {
    int read_end = -1;
    int child_end = -1;
    std::string text;
};

// The width of the pseudo-terminals opened, 0 for the system's default.
int g_terminal_columns = 0;

int open_channel(Channel* c, Sink sink) {
    int fds[2];
    if (sink == Sink::terminal) {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = static_cast<unsigned short>(g_terminal_columns);
        if (openpty(&fds[0], &fds[1], nullptr, nullptr, g_terminal_columns > 0 ? &size : nullptr) != 0) return 0;
    } else if (pipe(fds) != 0) {
        return 0;
    }
    c->read_end = fds[0];
    c->child_end = fds[1];
    return 1;
}

struct Program {
    int status = -1;
    std::string out, err;
};

// Runs the vork program with `args`, its standard output and standard error
// each a pseudo-terminal or a pipe of their own, reading both as it runs.
Program run_program(const std::vector<std::string>& args, Sink out, Sink err) {
    Program got;
    Channel channels[2];
    if (!open_channel(&channels[0], out) || !open_channel(&channels[1], err)) {
        ADD_FAILURE() << "cannot open a pseudo-terminal or pipe";
        return got;
    }
    std::vector<char*> argv;
    std::string program = VORK_CLI_PATH;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(channels[0].child_end, 1);
        dup2(channels[1].child_end, 2);
        for (Channel& c : channels) {
            close(c.read_end);
            close(c.child_end);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    for (Channel& c : channels) close(c.child_end);
    int open_ends = 2;
    while (open_ends > 0) {
        pollfd fds[2];
        int n = 0;
        Channel* which[2];
        for (Channel& c : channels) {
            if (c.read_end < 0) continue;
            fds[n] = {c.read_end, POLLIN, 0};
            which[n++] = &c;
        }
        if (poll(fds, static_cast<nfds_t>(n), 30000) <= 0) break;
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            char buffer[4096];
            ssize_t r = read(fds[i].fd, buffer, sizeof buffer);
            if (r > 0) {
                which[i]->text.append(buffer, static_cast<size_t>(r));
                continue;
            }
            // The end of a pipe, or EIO once no process holds the terminal.
            close(which[i]->read_end);
            which[i]->read_end = -1;
            --open_ends;
        }
    }
    for (Channel& c : channels)
        if (c.read_end >= 0) close(c.read_end);
    int wstatus = 0;
    waitpid(child, &wstatus, 0);
    got.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    got.out = channels[0].text;
    got.err = channels[1].text;
    return got;
}

// A terminal shows each "\n" as "\r\n".
std::string without_carriage_returns(const std::string& text) {
    std::string plain;
    for (char c : text)
        if (c != '\r') plain += c;
    return plain;
}

bool shows_bar(const std::string& text) {
    return text.find("file 1/3 [") != std::string::npos && text.find("file 3/3 [####################]") != std::string::npos;
}

TEST(ProgressBar, ReplacesTheLinesOnTerminalsAndNotElsewhere) {
    TwoFileSurvey s;
    std::vector<std::string> run = {"run", s.joblist, s.report, s.grid, "--threads", "3"};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = run;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    // The lines as a pipe receives them: the reference.
    Program piped = run_program(run, Sink::pipe, Sink::pipe);
    ASSERT_EQ(piped.status, 3) << piped.err;  // the entry naming no file is passed over
    ASSERT_NE(piped.out.find("File "), std::string::npos);
    ASSERT_NE(piped.out.find("  Square row 0\n"), std::string::npos);
    EXPECT_FALSE(shows_bar(piped.err)) << piped.err;
    std::string report = read_text(s.report), grid = read_text(s.grid);

    struct Case {
        const char* name;
        std::vector<std::string> extra;
        Sink out, err;
        bool lines, bar;
    } cases[] = {
        {"terminals", {}, Sink::terminal, Sink::terminal, false, true},
        {"output a pipe", {}, Sink::pipe, Sink::terminal, true, false},
        {"errors a pipe", {}, Sink::terminal, Sink::pipe, true, false},
        {"lines forced", {"--progress", "lines"}, Sink::terminal, Sink::terminal, true, false},
        {"bar forced", {"--progress", "bar"}, Sink::pipe, Sink::pipe, false, true},
        {"auto named", {"--progress", "auto"}, Sink::terminal, Sink::terminal, false, true},
        {"quiet", {"--quiet"}, Sink::terminal, Sink::terminal, false, false},
    };
    for (const Case& c : cases) {
        Program p = run_program(with(c.extra), c.out, c.err);
        EXPECT_EQ(p.status, 3) << c.name << ": " << p.err;
        std::string out = without_carriage_returns(p.out);
        if (c.lines)
            EXPECT_EQ(out, piped.out) << c.name;
        else
            EXPECT_EQ(out, "") << c.name;
        EXPECT_EQ(shows_bar(p.err), c.bar) << c.name << ": " << p.err;
        if (!c.bar) {
            EXPECT_EQ(p.err.find("squares,"), std::string::npos) << c.name;
        } else {
            // The bar's line is ended, so what follows starts on its own.
            EXPECT_EQ(p.err.back(), '\n') << c.name;
        }
        // What the run writes does not depend on what it shows.
        EXPECT_EQ(read_text(s.report), report) << c.name;
        EXPECT_EQ(read_text(s.grid), grid) << c.name;
    }
    Program bad = run_program(with({"--progress", "dots"}), Sink::pipe, Sink::pipe);
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("bad progress mode 'dots'"), std::string::npos) << bad.err;
}

// On a terminal narrower than the bar every redraw stays on one line: no
// drawn line reaches the last column (where it would wrap). The end says
// where the report went and its total RMS.
TEST(ProgressBar, FitsTheTerminalsWidthAndEndsWithTheReport) {
    TwoFileSurvey s;
    for (int columns : {50, 120}) {
        SCOPED_TRACE(columns);
        g_terminal_columns = columns;
        Program p = run_program({"run", s.joblist, s.report, s.grid}, Sink::terminal, Sink::terminal);
        g_terminal_columns = 0;
        EXPECT_EQ(p.status, 3) << p.err;
        std::string err = without_carriage_returns(p.err);
        // Each redraw starts with "\r"; between two of them, at most columns - 1 characters.
        size_t longest = 0, start = 0;
        for (size_t i = 0; i <= p.err.size(); ++i) {
            if (i == p.err.size() || p.err[i] == '\r' || p.err[i] == '\n') {
                if (p.err.compare(start, 5, "file ") == 0) longest = std::max(longest, i - start);
                start = i + 1;
            }
        }
        EXPECT_GT(longest, 0u) << p.err;
        EXPECT_LE(longest, static_cast<size_t>(columns - 1)) << p.err;
        // The bar's own lines: one, redrawn in place, then the end line.
        EXPECT_NE(err.find("vork: report " + s.report + ": total RMS "), std::string::npos) << err;
        EXPECT_NE(err.find(" observations\n"), std::string::npos) << err;
    }
}
#endif

}  // namespace
