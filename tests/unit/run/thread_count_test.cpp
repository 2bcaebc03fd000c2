// Squares compared on several threads give the bytes of the one-thread run:
// report, grid file, every progress line in order, the result record and the
// failure reason, the pair table and the summary file, on the shared conformance cases, on generated surveys
// (many squares, several files), with failures injected into squares at
// every thread count, and with several runs at once loading the machine.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/fault.h"
#include "fifo.h"
#include "fixture.h"
#include "synth.h"
#include "vork.h"

namespace {

using vork_test::read_text;
using vork_test::TempDir;

const int32_t kThreadCounts[] = {2, 3, 8, 16};

// Everything a run shows: what it returned, its reason, its progress lines
// (each call of the callback ends with '|'), its files and its gaps.
struct RunView {
    int32_t ok;
    int32_t error_code;
    std::string error;
    std::string progress;
    std::string report;
    std::string grid;
    int64_t observations;
    std::string dropped;   // "file:row:column " per dropped square, in order
    std::string pairs;     // the result's pair table, every number exact
    std::string summary;   // the summary file, when the job asks for one
};

struct LineSink {
    std::string* lines;
    const std::function<void(const char*)>* on_line;   // may be null
};

void take_line(void* user, const char* line) {
    LineSink* sink = static_cast<LineSink*>(user);
    sink->lines->append(line);
    sink->lines->push_back('|');
    if (sink->on_line) (*sink->on_line)(line);
}

struct Job {
    std::string joblist;
    std::string report;
    std::string grid;
    std::string summary;   // "" for none
    std::vector<int32_t> classes = {2};
    float cell_size = 5.0f;
    float dz_limit = 0.5f;
    int32_t merge = 0;       // the survey options
    double max_slope = 0.0;
};

void replace_all(std::string* text, const std::string& from, const std::string& to) {
    for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size()))
        text->replace(at, from.size(), to);
}

RunView run_with_threads(const Job& job, int32_t threads,
                         const std::function<void(const char*)>* on_line = nullptr) {
    RunView view{};
    LineSink sink = {&view.progress, on_line};
    VorkRunOptions o;
    std::memset(&o, 0, sizeof o);
    o.size = sizeof o;
    o.joblist_path = job.joblist.c_str();
    o.report_path = job.report.c_str();
    o.grid_path = job.grid.c_str();
    o.class_count = static_cast<int32_t>(job.classes.size());
    o.classes = job.classes.data();
    o.cell_size = job.cell_size;
    o.dz_limit = job.dz_limit;
    o.thread_count = threads;
    o.merge = job.merge;
    o.max_slope = job.max_slope;
    o.summary_path = job.summary.empty() ? nullptr : job.summary.c_str();
    o.progress = take_line;
    o.progress_user = &sink;
    VorkRunResult r;
    std::memset(&r, 0, sizeof r);
    r.size = sizeof r;
    view.ok = vork_run(&o, &r);
    view.error_code = r.error_code;
    view.error = r.error;
    view.observations = r.observations;
    for (int32_t i = 0; i < r.dropped_square_count; ++i)
        view.dropped += std::to_string(r.dropped_squares[i].file_index) + ":" +
                        std::to_string(r.dropped_squares[i].row) + ":" +
                        std::to_string(r.dropped_squares[i].column) + " ";
    view.pairs = vork_test::pair_table_text(r);
    vork_run(nullptr, &r);
    view.report = read_text(job.report);
    if (!job.summary.empty()) view.summary = read_text(job.summary);
    view.grid = read_text(job.grid);
    return view;
}

void expect_same_run(const RunView& one, const RunView& many, const std::string& what) {
    EXPECT_EQ(many.ok, one.ok) << what;
    EXPECT_EQ(many.error_code, one.error_code) << what;
    EXPECT_EQ(many.error, one.error) << what;
    EXPECT_EQ(many.observations, one.observations) << what;
    EXPECT_EQ(many.dropped, one.dropped) << what;
    EXPECT_TRUE(many.report == one.report) << what << ": the reports differ";
    EXPECT_TRUE(many.grid == one.grid) << what << ": the grid files differ";
    EXPECT_TRUE(many.progress == one.progress) << what << ": the progress lines differ";
    EXPECT_TRUE(many.pairs == one.pairs) << what << ": the pair tables differ";
    EXPECT_TRUE(many.summary == one.summary) << what << ": the summary files differ";
}

// A generated survey of three flightlines and a cross line in one point
// file each time, written `files` times with other seeds and origins, all
// in one job list.
struct GeneratedSurvey {
    TempDir dir;
    Job job;

    GeneratedSurvey(double length, double density, int32_t files) {
        std::string joblist;
        for (int32_t f = 0; f < files; ++f) {
            vork_tool::SynthOptions o;
            vork_tool::synth_default_options(&o);
            o.lines = 3;
            o.swath = 120.0;
            o.length = length;
            o.density = density;
            o.cross = 1;
            o.single = 1;
            o.seed = 1 + static_cast<uint64_t>(f);
            o.origin_x = 1000.0 * f;
            o.first_line = 1 + 10 * (f % 2);
            std::string error;
            std::string out = dir.file("survey" + std::to_string(f));
            EXPECT_TRUE(vork_tool::synth_write_survey(&o, out.c_str(), &error, nullptr)) << error;
            joblist += read_text(out + "/joblist");
        }
        job.joblist = dir.file("joblist");
        vork_test::write_text(job.joblist, joblist);
        job.report = dir.file("report.txt");
        job.grid = dir.file("grid.txt");
        job.summary = dir.file("summary.json");
        // Class 2 twice and the buildings: every selected point is measured
        // once per entry naming its class.
        job.classes = {2, 6, 2};
    }
};

TEST(ThreadCount, GeneratedSurveysGiveTheOneThreadBytesAtEveryCount) {
    struct Case {
        const char* name;
        double length;
        double density;
        int32_t files;
    };
    const Case cases[] = {
        {"three point files", 300.0, 1.0, 3},
        {"one point file", 420.0, 1.5, 1},
    };
    for (const Case& c : cases) {
        GeneratedSurvey survey(c.length, c.density, c.files);
        RunView one = run_with_threads(survey.job, 1);
        ASSERT_EQ(one.ok, 1) << c.name << ": " << one.error;
        ASSERT_GT(vork_test::split_lines(one.grid).size(), 100u) << c.name;
        ASSERT_NE(one.progress.find("  Square row 3\n"), std::string::npos) << c.name << ": too few squares";
        ASSERT_GT(vork_test::split_lines(one.pairs).size(), 3u) << c.name << ": too few pairs";
        ASSERT_NE(one.summary.find("\"pairs\""), std::string::npos) << c.name << ": no pairs in the summary";
        for (int32_t threads : kThreadCounts)
            expect_same_run(one, run_with_threads(survey.job, threads),
                            std::string(c.name) + ", " + std::to_string(threads) + " threads");
    }
}

// The survey options that change what is compared (all files as one set,
// a slope limit measured on the workers) give the one-thread bytes too.
TEST(ThreadCount, SurveyOptionsGiveTheOneThreadBytesAtEveryCount) {
    struct Case {
        const char* name;
        int32_t merge;
        double max_slope;
    };
    const Case cases[] = {{"merged files", 1, 0.0}, {"slope limit", 0, 4.0}, {"both", 1, 4.0}};
    GeneratedSurvey survey(300.0, 1.0, 3);
    RunView unlimited = run_with_threads(survey.job, 1);
    ASSERT_EQ(unlimited.ok, 1) << unlimited.error;
    for (const Case& c : cases) {
        survey.job.merge = c.merge;
        survey.job.max_slope = c.max_slope;
        RunView one = run_with_threads(survey.job, 1);
        ASSERT_EQ(one.ok, 1) << c.name << ": " << one.error;
        if (c.max_slope > 0.0) {
            EXPECT_LT(one.observations, unlimited.observations) << c.name << ": the limit bites";
        }
        for (int32_t threads : kThreadCounts)
            expect_same_run(one, run_with_threads(survey.job, threads),
                            std::string(c.name) + ", " + std::to_string(threads) + " threads");
    }
}

// Several runs at once, each on several threads, while the machine is
// loaded by all of them: the bytes do not depend on the scheduling.
TEST(ThreadCount, RunsAtOnceOnALoadedMachineGiveTheOneThreadBytes) {
    GeneratedSurvey survey(300.0, 1.0, 2);
    RunView one = run_with_threads(survey.job, 1);
    ASSERT_EQ(one.ok, 1) << one.error;
    const int kRuns = 4;
    std::vector<Job> jobs(kRuns, survey.job);
    std::vector<RunView> views(kRuns);
    std::vector<std::thread> runs;
    for (int i = 0; i < kRuns; ++i) {
        jobs[i].report = survey.dir.file("report" + std::to_string(i) + ".txt");
        jobs[i].grid = survey.dir.file("grid" + std::to_string(i) + ".txt");
        jobs[i].summary = survey.dir.file("summary" + std::to_string(i) + ".json");
        runs.emplace_back([&jobs, &views, i] { views[i] = run_with_threads(jobs[i], 3 + 5 * (i % 2)); });
    }
    for (std::thread& t : runs) t.join();
    // The summaries name their own report and grid files.
    for (int i = 0; i < kRuns; ++i) {
        replace_all(&views[i].summary, jobs[i].report, survey.job.report);
        replace_all(&views[i].summary, jobs[i].grid, survey.job.grid);
    }
    for (int i = 0; i < kRuns; ++i) expect_same_run(one, views[i], "run " + std::to_string(i) + " of " + std::to_string(kRuns));
}

// A failure injected at the n-th counted call is that call of the one-thread
// run at every thread count: the same squares dropped, the same square
// failing the run at the same line of output, the same reason.
TEST(ThreadCount, InjectedFailuresFailTheSameSquaresAtEveryCount) {
#ifndef VORK_FAULT_INJECTION
    GTEST_SKIP() << "needs a build with VORK_FAULT_INJECTION";
#else
    GeneratedSurvey survey(160.0, 0.5, 2);
    vork::fault_arm(0);
    RunView full = run_with_threads(survey.job, 1);
    const long calls = vork::fault_calls();
    ASSERT_EQ(full.ok, 1) << full.error;
    // The first file alone: its calls end where the second file's opening
    // and loading (read ahead on several threads) begin.
    Job first = survey.job;
    first.joblist = survey.dir.file("first");
    vork_test::write_text(first.joblist, vork_test::split_lines(read_text(survey.job.joblist))[0]);
    vork::fault_arm(0);
    ASSERT_EQ(run_with_threads(first, 1).ok, 1);
    const long first_calls = vork::fault_calls();
    ASSERT_LT(first_calls + 20, calls);
    // Spread over the run, the calls of several squares in a row, and every
    // call around the second file's loading.
    std::vector<long> ns;
    for (long n = 1; n <= calls; n += calls / 23 + 1) ns.push_back(n);
    for (long n = calls / 2; n < calls / 2 + 12; ++n) ns.push_back(n);
    for (long n = first_calls - 3; n < first_calls + 20; ++n) ns.push_back(n);
    int failed = 0, dropped = 0;
    for (long n : ns) {
        vork::fault_arm(n);
        RunView one = run_with_threads(survey.job, 1);
        vork::fault_arm(0);
        failed += one.ok == 0;
        dropped += !one.dropped.empty();
        for (int32_t threads : {3, 8}) {
            vork::fault_arm(n);
            RunView many = run_with_threads(survey.job, threads);
            int fired = vork::fault_fired();
            vork::fault_arm(0);
            EXPECT_TRUE(fired) << "call " << n << ", " << threads << " threads";
            expect_same_run(one, many, "call " + std::to_string(n) + " fails, " + std::to_string(threads) + " threads");
        }
    }
    EXPECT_GT(failed, 0) << "no injected failure failed the run";
    EXPECT_GT(dropped, 0) << "no injected failure dropped a square";
#endif
}

// Memory that runs out only while other squares are in flight: each such
// square is compared again alone before it would count as dropped or fail
// the run, so the run gives the one-thread bytes.
TEST(ThreadCount, ASquareOutOfMemoryBesideOthersIsComparedAgainAlone) {
#ifndef VORK_FAULT_INJECTION
    GTEST_SKIP() << "needs a build with VORK_FAULT_INJECTION";
#else
    GeneratedSurvey survey(200.0, 0.5, 2);
    vork::fault_arm(0);
    RunView one = run_with_threads(survey.job, 1);
    ASSERT_EQ(one.ok, 1) << one.error;
    // The first calls fail the run (strip data), the later ones drop the
    // square (its TINs).
    for (long n : {1L, 2L, 5L, 7L, 9L, 12L}) {
        for (int32_t threads : {1, 4, 16}) {
            vork::fault_arm_beside_others(n);
            RunView many = run_with_threads(survey.job, threads);
            vork::fault_arm_beside_others(0);
            expect_same_run(one, many, "call " + std::to_string(n) + " of every square in flight fails, " +
                                           std::to_string(threads) + " threads");
        }
    }
#endif
}

// A job list that can be read only once (a FIFO, whose entries the run
// keeps): written by a thread of the test while the run reads it.
RunView run_piped(const Job& job, const std::string& fifo, const std::string& text, int32_t threads) {
    Job piped = job;
    piped.joblist = fifo;
    return vork_test::through_fifo(fifo, text, [&] { return run_with_threads(piped, threads); });
}

// The next point file is read ahead while the squares of the current one
// are compared; what the run takes from the read-ahead is what loading the
// file in turn gives, also when the file changes in between (here the grid
// file, which the first file's squares write, named as the next point
// file) and when the next entry names no file.
TEST(ThreadCount, ReadAheadGivesWhatLoadingInTurnGives) {
    GeneratedSurvey survey(200.0, 1.0, 2);
    std::vector<std::string> entries = vork_test::split_lines(read_text(survey.job.joblist));
    ASSERT_EQ(entries.size(), 2u);
    struct Case {
        const char* name;
        std::string joblist;
    };
    const Case cases[] = {
        {"the grid file after a point file", entries[0] + "B " + survey.job.grid + "\n" + entries[1]},
        {"a missing file between two", entries[0] + "B " + survey.dir.file("missing.bin") + "\n" + entries[1]},
        {"the same file twice", entries[0] + entries[0] + entries[1]},
    };
    for (const Case& c : cases) {
        Job job = survey.job;
        job.joblist = survey.dir.file("jobs");
        vork_test::write_text(job.joblist, c.joblist);
        RunView one = run_with_threads(job, 1);
        for (int32_t threads : {2, 8})
            expect_same_run(one, run_with_threads(job, threads),
                            std::string(c.name) + ", " + std::to_string(threads) + " threads");
        std::string fifo = survey.dir.file("jobs.fifo");
        RunView piped_one = run_piped(job, fifo, c.joblist, 1);
        EXPECT_EQ(piped_one.grid, one.grid) << c.name << ", piped";
        expect_same_run(piped_one, run_piped(job, fifo, c.joblist, 8), std::string(c.name) + ", piped, 8 threads");
    }
}

// The next point file replaced while the current one's squares are
// committed (by the host's progress callback, on the run's thread): the run
// loads the new file, not what it read ahead.
TEST(ThreadCount, ReadAheadOfAFileReplacedMeanwhileIsNotTaken) {
    GeneratedSurvey survey(200.0, 1.0, 2);
    GeneratedSurvey other(260.0, 1.0, 1);
    std::vector<std::string> entries = vork_test::split_lines(read_text(survey.job.joblist));
    ASSERT_EQ(entries.size(), 2u);
    std::string next = entries[1].substr(2, entries[1].size() - 3);   // "B path\n"
    const std::string original = read_text(next);
    const std::string replacement = read_text(other.dir.file("survey0/survey.bin"));
    ASSERT_FALSE(replacement.empty());
    auto run_replacing = [&](int32_t threads) {
        vork_test::write_text(next, original);
        int replaced = 0;
        std::function<void(const char*)> replace = [&](const char* line) {
            if (replaced || std::string(line) != "  Square row 2\n") return;
            replaced = 1;
            vork_test::write_text(next, replacement);   // the same file, rewritten
        };
        RunView view = run_with_threads(survey.job, threads, &replace);
        EXPECT_TRUE(replaced);
        return view;
    };
    RunView one = run_replacing(1);
    ASSERT_EQ(one.ok, 1) << one.error;
    for (int32_t threads : {2, 8}) expect_same_run(one, run_replacing(threads), std::to_string(threads) + " threads");
}

// Every shared end-to-end case through the program at each thread count
// matches its expected bytes (report, grid, standard output, status), as the
// one-thread run does.
TEST(ThreadCount, ConformanceCasesMatchAtEveryCount) {
    std::string dir = std::string(VORK_SHARED_DIR) + "/conformance";
    std::string script = dir + "/run_case.sh";
    if (!std::filesystem::exists(script)) GTEST_SKIP() << "no conformance cases at " << dir;
    std::vector<std::string> cases;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.is_directory()) cases.push_back(entry.path().filename().string());
    ASSERT_FALSE(cases.empty());
    for (int32_t threads : {1, 2, 3, 8, 16}) {
        for (const std::string& name : cases) {
            std::string command = "bash '" + script + "' '" + dir + "/" + name + "' '" + VORK_CLI_PATH +
                                  "' run --threads " + std::to_string(threads) + " 2>&1";
            int status = 0;
            std::string output = vork_test::command_output(command, &status);
            EXPECT_EQ(status, 0) << "case " << name << ", " << threads << " threads:\n" << output;
        }
    }
}

}  // namespace
