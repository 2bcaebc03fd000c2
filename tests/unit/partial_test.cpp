// A run split into partials and merged gives the bytes of one run: every
// shared conformance case cut into one, two and three slices, a generated
// survey of several point files (one per flightline, and files with
// flightlines in common), and the merge refusing damaged, foreign and
// ill-fitting partials by name; a failing partial run leaves no partial.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/checksum.h"
#include "base/fault.h"
#include "fixture.h"
#include "synth.h"
#include "vork.h"

namespace {

using vork_test::file_exists;
using vork_test::read_text;
using vork_test::TempDir;
using vork_test::write_text;

namespace fs = std::filesystem;

// Runs a shell command; its exit status (-1 when it did not exit).
int shell(const std::string& command) {
    // std::system returns a wait status, not an exit code, so it has to be unpacked; a command
    // ended by a signal gives -1.
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Single quotes keep spaces and other shell characters literal. Nothing is escaped, so s must not
// contain a single quote itself.
std::string shell_quoted(const std::string& s) { return "'" + s + "'"; }
std::string vork_cli() { return shell_quoted(VORK_CLI_PATH); }

// Slices of a job list as --entries values; "0:99" reaches past the end of
// every case.
const std::vector<std::vector<std::string>> kSplits = {
    {"0:99"},
    {"0:1", "1:99"},
    {"0:1", "1:2", "2:99"},
    {"0:0", "0:2", "2:99"},   // an empty slice first
};

// Every part is followed by a space, the last one too, so the result can be placed directly before
// a redirection in a command line.
std::string joined(const std::vector<std::string>& parts) {
    std::string s;
    for (const std::string& p : parts) s += p + " ";
    return s;
}

// The expected file of a case, or "<none>" when the case expects none.
std::string expected(const fs::path& dir, const char* name) {
    return fs::exists(dir / name) ? read_text((dir / name).string()) : "<none>";
}
std::string actual(const fs::path& path) { return fs::exists(path) ? read_text(path.string()) : "<none>"; }

// For every case directory and every split, the command line tool writes one partial per slice and
// merges them in order. Exit status, report, grid and standard output of the merge are then
// compared with the files stored in the case.
TEST(Partial, ConformanceCasesSplitAndMergedGiveTheCaseBytes) {
    fs::path cases = fs::path(VORK_SHARED_DIR) / "conformance";
    if (!fs::exists(cases / "run_case.sh")) GTEST_SKIP() << "no conformance cases at " << cases;
    // Counts the case directories, so that a folder without any fails the test at the end instead
    // of passing with nothing compared.
    int seen = 0;
    for (const auto& entry : fs::directory_iterator(cases)) {
        if (!entry.is_directory()) continue;
        seen += 1;
        const fs::path dir = entry.path();
        std::string args = read_text((dir / "args").string());
        // A line break inside the arguments would end the shell command early, so the argument
        // file is flattened to one line.
        std::replace(args.begin(), args.end(), '\n', ' ');
        for (const std::vector<std::string>& split : kSplits) {
            SCOPED_TRACE(dir.filename().string() + " split " + joined(split));
            TempDir work;
            // Each split gets a fresh copy of the case. The commands change into it, so relative
            // names resolve there and no output of an earlier split can be mistaken for a new one.
            fs::copy(dir, work.path, fs::copy_options::recursive);
            std::string cd = "cd " + shell_quoted(work.path) + " && ";
            std::vector<std::string> partials;
            for (size_t i = 0; i < split.size(); ++i) {
                std::string name = "part" + std::to_string(i) + ".vpr";
                int status = shell(cd + vork_cli() + " run --partial " + name + " --entries " + split[i] + " " +
                                   args + " joblist >/dev/null 2>&1");
                // Either status lets the merge go ahead. Which status the whole case must give is
                // checked only on the merge.
                ASSERT_TRUE(status == 0 || status == 3) << "partial run " << split[i] << " gave " << status;
                partials.push_back(name);
            }
            int status = shell(cd + vork_cli() + " merge --report report.out --grid grid.out " + joined(partials) +
                               " >stdout.out 2>stderr.out");
            // The status file ends in a newline, which is added here to make the texts comparable.
            EXPECT_EQ(std::to_string(status) + "\n", read_text((dir / "status").string()));
            EXPECT_EQ(actual(work.file("report.out")), expected(dir, "report.txt"));
            EXPECT_EQ(actual(work.file("grid.out")), expected(dir, "grid.txt"));
            EXPECT_EQ(actual(work.file("stdout.out")), expected(dir, "stdout.txt"));
        }
    }
    EXPECT_GT(seen, 0);
}

// ---- In-process runs and merges -------------------------------------------------

struct Outputs {
    // The return value of vork_run; the tests take 1 as success and 0 as failure.
    int32_t ok;
    std::string error;
    std::string progress;
    std::string report;
    std::string grid;
    int32_t passed_over;
    int32_t dropped;
    int64_t observations;
    std::string status;   // every status call: "file/count squares/total file_points/done points|"
};

// The user pointer must be a std::string. Lines are appended in call order with nothing added, so
// comparing two such strings compares the whole sequence of calls.
void take_line(void* user, const char* line) { static_cast<std::string*>(user)->append(line); }

// Flattens each status call into text such as "1/2 0/4 500/0 0|". Two runs then compare equal only
// if they made the same calls with the same values in the same order.
void take_status(void* user, const VorkRunStatus* s) {
    *static_cast<std::string*>(user) += std::to_string(s->file_number) + "/" + std::to_string(s->file_count) + " " +
                                        std::to_string(s->squares_done) + "/" + std::to_string(s->squares_total) +
                                        " " + std::to_string(s->file_points) + "/" +
                                        std::to_string(s->file_points_done) + " " + std::to_string(s->points_done) +
                                        "|";
}

// The inputs and settings of one run. dir has to be declared before joblist, because members are
// initialized in declaration order and the default of joblist calls dir.file.
struct Survey {
    TempDir dir;
    std::string joblist = dir.file("joblist");
    std::vector<int32_t> classes = {2, 6};
    float cell_size = 5.0f;
    float dz_limit = 0.5f;
};

// The options borrow s.classes and out->progress instead of copying them, so both must outlive the
// run. Paths and thread count are left to the caller.
VorkRunOptions base_options(const Survey& s, Outputs* out) {
    VorkRunOptions o;
    // Clears every option that is not set below. size is assigned afterwards because the memset
    // would wipe it.
    std::memset(&o, 0, sizeof o);
    o.size = sizeof o;
    o.class_count = static_cast<int32_t>(s.classes.size());
    o.classes = s.classes.data();
    o.cell_size = s.cell_size;
    o.dz_limit = s.dz_limit;
    o.progress = take_line;
    o.progress_user = &out->progress;
    return o;
}

// Runs a prepared set of options and gathers all that the tests compare. It works on a copy so
// that the callbacks can be pointed at its own Outputs; the progress target set by the caller is
// replaced and never written to.
Outputs finish(const VorkRunOptions& o, const std::string& report, const std::string& grid) {
    Outputs out;
    out.progress.clear();
    VorkRunOptions copy = o;
    copy.progress_user = &out.progress;
    copy.status = take_status;
    copy.status_user = &out.status;
    VorkRunResult r;
    std::memset(&r, 0, sizeof r);
    r.size = sizeof r;
    out.ok = vork_run(&copy, &r);
    // What is needed from r is copied out before the second vork_run call, which has null options,
    // is given r. Nothing reads r after that.
    out.error = r.error;
    out.passed_over = r.passed_over_count;
    out.dropped = r.dropped_square_count;
    out.observations = r.observations;
    vork_run(nullptr, &r);
    // Read only after the run has returned. A file left under the same name by an earlier run
    // would be picked up too, which the tests of refused merges make use of.
    out.report = file_exists(report) ? read_text(report) : "<none>";
    out.grid = file_exists(grid) ? read_text(grid) : "<none>";
    return out;
}

Outputs run_whole(const Survey& s, int32_t threads) {
    Outputs unused;
    VorkRunOptions o = base_options(s, &unused);
    std::string report = s.dir.file("whole_report.txt"), grid = s.dir.file("whole_grid.txt");
    // The options hold bare pointers into these strings, which is fine because s and the local
    // paths live until finish() returns.
    o.joblist_path = s.joblist.c_str();
    o.report_path = report.c_str();
    o.grid_path = grid.c_str();
    o.thread_count = threads;
    return finish(o, report, grid);
}

// Writes the partial of entries [from, to); the run's result.
Outputs run_partial(const Survey& s, const std::string& path, int64_t from, int64_t to, int32_t threads = 1) {
    Outputs unused;
    VorkRunOptions o = base_options(s, &unused);
    o.joblist_path = s.joblist.c_str();
    o.partial_path = path.c_str();
    // Turns the entry range on. The range is half open: 2 to 2 selects nothing, and an end past
    // the job list, such as 100, takes all that remains.
    o.entry_slice = 1;
    o.entry_from = from;
    o.entry_to = to;
    o.thread_count = threads;
    return finish(o, "", "");
}

// Merges the partials in the order given, which has to be the order of their slices. No classes,
// cell size or dz limit are set here, unlike in a run over a job list.
Outputs merge(const Survey& s, const std::vector<std::string>& partials) {
    Outputs unused;
    VorkRunOptions o;
    std::memset(&o, 0, sizeof o);
    o.size = sizeof o;
    // progress_user is still null at this point; finish() sets it before the run, and take_line
    // could not work without it.
    o.progress = take_line;
    // Borrows the characters of the strings in partials, so neither vector may change before
    // finish() returns.
    std::vector<const char*> paths;
    for (const std::string& p : partials) paths.push_back(p.c_str());
    std::string report = s.dir.file("merged_report.txt"), grid = s.dir.file("merged_grid.txt");
    o.report_path = report.c_str();
    o.grid_path = grid.c_str();
    o.partial_count = static_cast<int32_t>(paths.size());
    o.partials = paths.data();
    return finish(o, report, grid);
}

// Compares everything but the count of dropped squares. The long texts go through EXPECT_TRUE on
// ==, so a mismatch prints a short message and not two whole reports.
void expect_same(const Outputs& whole, const Outputs& merged, const std::string& what) {
    EXPECT_EQ(merged.ok, whole.ok) << what << ": " << merged.error;
    EXPECT_EQ(merged.error, whole.error) << what;
    EXPECT_EQ(merged.passed_over, whole.passed_over) << what;
    EXPECT_EQ(merged.observations, whole.observations) << what;
    EXPECT_TRUE(merged.report == whole.report) << what << ": the reports differ";
    EXPECT_TRUE(merged.grid == whole.grid) << what << ": the grid files differ";
    EXPECT_TRUE(merged.progress == whole.progress) << what << ": the progress lines differ";
    EXPECT_EQ(merged.status, whole.status) << what << ": the status calls differ";
}

// Generates a small survey in dir. The function returns void because a fatal ASSERT needs that; a
// failure here only leaves this helper, and the caller carries on.
void synth_into(const std::string& dir, int32_t single, uint64_t seed, double origin_x, int32_t first_line,
                double length) {
    vork_tool::SynthOptions o;
    vork_tool::synth_default_options(&o);
    o.lines = 3;
    o.swath = 120.0;
    o.length = length;
    o.density = 1.5;
    o.cross = 1;
    // Nonzero puts all flightlines into one point file, zero gives each flightline a file of its
    // own.
    o.single = single;
    o.seed = seed;
    o.origin_x = origin_x;
    o.first_line = first_line;
    std::string error;
    ASSERT_TRUE(vork_tool::synth_write_survey(&o, dir.c_str(), &error, nullptr)) << error;
}

// A survey of six entries: one file of four flightlines, a missing file,
// the four flightlines of another area in a file each (so flightlines
// first met in later files), and a third area sharing flightline numbers
// with the first.
struct MultiFileSurvey : Survey {
    // The origins 0, 1000 and 2000 keep the three areas apart, while the numbering of the third
    // starts at 2 and so runs into the numbers of the first. Tests that repeat many runs pass a
    // shorter length.
    explicit MultiFileSurvey(double length = 250.0) {
        synth_into(dir.file("a"), 1, 1, 0.0, 1, length);
        synth_into(dir.file("b"), 0, 2, 1000.0, 11, length);
        synth_into(dir.file("c"), 1, 3, 2000.0, 2, length);
        // Entry 0 is the single file of area a, entry 1 the missing file, then come the files of b
        // and last that of c. The slices in the tests rely on this order.
        write_text(joblist, read_text(dir.file("a/joblist")) + "B " + dir.file("missing.bin") + "\n" +
                                read_text(dir.file("b/joblist")) + read_text(dir.file("c/joblist")));
    }
};

// The whole run is the reference. Each split must reproduce its report, grid, progress lines and
// status calls after merging, including splits with an empty slice in the middle and with ends
// past the list.
TEST(Partial, GeneratedMultiFileSurveyMergesToTheBytesOfOneRun) {
    MultiFileSurvey s;
    Outputs whole = run_whole(s, 1);
    ASSERT_EQ(whole.ok, 1) << whole.error;
    // Exactly the missing file is passed over. Together with the lower bound on observations this
    // makes sure that the comparison covers real data.
    ASSERT_EQ(whole.passed_over, 1);
    ASSERT_GT(whole.observations, 1000);
    const std::vector<std::vector<std::pair<int64_t, int64_t>>> splits = {
        {{0, 100}},
        {{0, 3}, {3, 100}},
        {{0, 1}, {1, 2}, {2, 100}},
        {{0, 2}, {2, 2}, {2, 5}, {5, 6}, {6, 7}},
    };
    for (const auto& split : splits) {
        std::vector<std::string> partials;
        std::string what = "split";
        for (size_t i = 0; i < split.size(); ++i) {
            partials.push_back(s.dir.file("p" + std::to_string(i) + ".vpr"));
            what += " " + std::to_string(split[i].first) + ":" + std::to_string(split[i].second);
            // Threads in the partial runs change nothing either.
            Outputs p = run_partial(s, partials.back(), split[i].first, split[i].second, i % 2 ? 3 : 1);
            // Fatal, because merging after a failed partial run would only report follow-on
            // errors.
            ASSERT_EQ(p.ok, 1) << p.error;
        }
        expect_same(whole, merge(s, partials), what);
    }
}

// The partial of `path` rewritten as format `version`, its checksum made to
// match again.
void set_partial_version(const std::string& path, uint32_t version) {
    std::string bytes = read_text(path);
    ASSERT_GT(bytes.size(), 16u);
    // The version sits in bytes 8 to 11, lowest byte first, so version 3 becomes 3, 0, 0, 0.
    for (int i = 0; i < 4; ++i) bytes[8 + i] = static_cast<char>(version >> (8 * i));
    // Computed after the version was changed, over all but the last four bytes, which hold the
    // checksum itself. With the old checksum the merge would complain about that and never get to
    // judge the version.
    uint32_t crc = vork::crc32_update(vork::kCrc32Start, bytes.data(), bytes.size() - 4);
    for (int i = 0; i < 4; ++i) bytes[bytes.size() - 4 + i] = static_cast<char>(crc >> (8 * i));
    write_text(path, bytes);
}

// A partial of the first format (whose file records carry no coordinate
// system; an entry that could not be opened reads the same in both) still
// merges; a format newer than this vork is refused by name.
TEST(Partial, PartialsOfTheFirstFormatStillMergeAndNewerOnesAreRefused) {
    MultiFileSurvey s;
    Outputs whole = run_whole(s, 1);
    ASSERT_EQ(whole.ok, 1) << whole.error;
    std::vector<std::string> partials = {s.dir.file("p0.vpr"), s.dir.file("p1.vpr"), s.dir.file("p2.vpr")};
    const std::pair<int64_t, int64_t> slices[] = {{0, 1}, {1, 2}, {2, 100}};
    for (size_t i = 0; i < partials.size(); ++i)
        ASSERT_EQ(run_partial(s, partials[i], slices[i].first, slices[i].second).ok, 1);
    set_partial_version(partials[1], 1);   // entry 1 is the missing file
    expect_same(whole, merge(s, partials), "the missing entry's partial in the first format");
    // Restamps the same file, so the three slices still fit together and the version is the only
    // reason left to refuse.
    set_partial_version(partials[1], 3);
    Outputs newer = merge(s, partials);
    EXPECT_EQ(newer.ok, 0);
    EXPECT_NE(newer.error.find("partial " + partials[1] + ": version 3, this vork reads versions 1 to 2"),
              std::string::npos)
        << newer.error;
}

// ---- Refusals --------------------------------------------------------------------

std::string read_bytes(const std::string& path) { return read_text(path); }

TEST(Partial, DamagedForeignOrIllFittingPartialsAreRefusedByName) {
    MultiFileSurvey s;
    std::string p0 = s.dir.file("first.vpr"), p1 = s.dir.file("second.vpr"), p2 = s.dir.file("third.vpr");
    // Three good slices that fit: 0 to 2, 2 to 4, and 4 to the end. The cases below swap, drop,
    // repeat or damage them.
    ASSERT_EQ(run_partial(s, p0, 0, 2).ok, 1);
    ASSERT_EQ(run_partial(s, p1, 2, 4).ok, 1);
    ASSERT_EQ(run_partial(s, p2, 4, 100).ok, 1);
    Survey other_settings;
    // Only the cell size differs, 10 against 5; job list and slice match those of p1, so the
    // refusal can only come from the settings.
    other_settings.cell_size = 10.0f;
    other_settings.joblist = s.joblist;
    std::string coarse = s.dir.file("coarse.vpr");
    ASSERT_EQ(run_partial(other_settings, coarse, 2, 4).ok, 1);
    std::string half_list = s.dir.file("half_list");
    // Holds just the first two entries of the survey, so the slice 2 to 4 lies past its end. The
    // partial run still succeeds, and it is the merge that has to notice the different list.
    write_text(half_list, read_text(s.dir.file("a/joblist")) + "B " + s.dir.file("missing.bin") + "\n");
    Survey other_list;
    other_list.joblist = half_list;
    std::string foreign_list = s.dir.file("foreign_list.vpr");
    ASSERT_EQ(run_partial(other_list, foreign_list, 2, 4).ok, 1);

    const std::string good = read_bytes(p1);
    // Makes sure the cuts and the flipped byte below fall inside real content.
    ASSERT_GT(good.size(), 1000u);
    struct Case {
        const char* name;
        std::string bytes;                 // written to the damaged partial (empty: not used)
        std::vector<std::string> partials; // "" stands for the damaged partial
        const char* reason;
    };
    std::string flipped = good;
    // Changes a single bit in the middle; length and magic stay right, so only the checksum can
    // tell.
    flipped[flipped.size() / 2] ^= 0x10;
    std::string wrong_magic = good;
    wrong_magic[0] = 'X';
    std::string bad = s.dir.file("bad.vpr");
    // Cutting 7 bytes takes the stored checksum away, so other bytes are read in its place and do
    // not match. Cutting to 12 bytes leaves nothing after the version and is reported as
    // truncated. Starting with p1 leaves entries 0 and 1 uncovered, hence a gap.
    const std::vector<Case> cases = {
        {"a byte flipped", flipped, {p0, "", p2}, "checksum"},
        {"truncated", good.substr(0, good.size() - 7), {p0, "", p2}, "checksum"},
        {"cut to its head", good.substr(0, 12), {p0, "", p2}, "truncated"},
        {"wrong magic", wrong_magic, {p0, "", p2}, "not a vork partial"},
        {"empty file", std::string(), {p0, "", p2}, "not a vork partial"},
        {"a text file", "Bfile x.bin\n", {p0, "", p2}, "not a vork partial"},
        {"a slice missing", "", {p0, p2}, "a gap"},
        {"a slice twice", "", {p0, p1, p1, p2}, "an overlap"},
        {"the last slice missing", "", {p0, p1}, "the partials end at entry 4"},
        {"out of order", "", {p1, p0, p2}, "a gap"},
        {"other cell size", "", {p0, coarse, p2}, "other classes, cell size or dz limit"},
        {"other job list", "", {p0, foreign_list, p2}, "another job list"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> partials = c.partials;
        std::string named;
        // Swaps each "" for the damaged file and writes it. The empty file case works too, because
        // the entry in the list decides, not the bytes. Without a "" in the list, named stays
        // empty and no name is checked.
        for (std::string& p : partials)
            if (p.empty()) {
                write_text(bad, c.bytes);
                p = named = bad;
            }
        // Old content in the report shows that a refused merge empties the file and does not leave
        // a stale report looking like a result.
        write_text(s.dir.file("merged_report.txt"), "stale\n");
        Outputs out = merge(s, partials);
        EXPECT_EQ(out.ok, 0);
        EXPECT_NE(out.error.find(c.reason), std::string::npos) << out.error;
        if (!named.empty()) {
            EXPECT_NE(out.error.find(named), std::string::npos) << out.error;
        }
        // Nothing was replayed: both outputs are empty, no partial report.
        EXPECT_EQ(out.report, "");
        EXPECT_EQ(out.grid, "");
        EXPECT_EQ(out.progress, "");
    }
}

TEST(Partial, AFailedPartialRunLeavesNoPartialAndKeepsAnOldOne) {
    MultiFileSurvey s;
    std::string broken = s.dir.file("broken.bin");
    std::string data = read_text(s.dir.file("a/survey.bin"));
    // Half a point file can be opened but not read to its end. That fails the run, while the
    // missing file in the same list is merely passed over.
    write_text(broken, data.substr(0, data.size() / 2));
    // Appended last, so the run has already handled the other entries when it fails.
    write_text(s.joblist, read_text(s.joblist) + "B " + broken + "\n");
    std::string out = s.dir.file("out.vpr");
    // Stands for the result of an earlier run. It must survive the failure unchanged, so the
    // output may only be replaced once the new partial is complete.
    write_text(out, "an older partial\n");
    Outputs p = run_partial(s, out, 0, 100);
    EXPECT_EQ(p.ok, 0);
    EXPECT_NE(p.error.find("broken.bin"), std::string::npos) << p.error;
    EXPECT_EQ(read_text(out), "an older partial\n");
    // Looks for leftover files whose names extend the output name. out.vpr itself does not match,
    // as the pattern ends in a dot.
    for (const auto& entry : fs::directory_iterator(s.dir.path))
        EXPECT_EQ(entry.path().filename().string().find("out.vpr."), std::string::npos)
            << "left behind: " << entry.path();
    // The slice before the broken file is whole and merges with nothing
    // missing only up to its end.
    EXPECT_EQ(run_partial(s, out, 0, 6).ok, 1);
}

TEST(Partial, CommandLineRefusesSliceWithoutPartialAndBadRanges) {
    TempDir dir;
    write_text(dir.file("jobs"), "");
    // Covers an entry range without a partial, ranges that are reversed, incomplete or negative,
    // report and grid given along with a partial, merges lacking an output or an input, and survey
    // options that partial runs do not take.
    const std::vector<std::string> bad = {
        " run --entries 0:1 jobs r g",
        " run --partial p.vpr --entries 2:1 jobs",
        " run --partial p.vpr --entries 1 jobs",
        " run --partial p.vpr --entries -1:3 jobs",
        " run --partial p.vpr jobs r g",
        " run --partial p.vpr --report r --grid g jobs",
        " merge --report r p.vpr",
        " merge --report r --grid g",
        " run --partial p.vpr --merge jobs",
        " run --partial p.vpr --returns last jobs",
        " run --partial p.vpr --max-slope 30 jobs",
        " run --partial p.vpr --recover-flightlines 5 jobs",
    };
    // The commands run inside the temporary directory, so a wrongly accepted one would leave its
    // files where the checks after the loop look for them.
    for (const std::string& args : bad)
        EXPECT_EQ(shell("cd " + shell_quoted(dir.path) + " && " + vork_cli() + args + " 2>/dev/null"), 2) << args;
    EXPECT_FALSE(file_exists(dir.file("p.vpr")));
    EXPECT_FALSE(file_exists(dir.file("r")));
}

// A partial holds neither the survey options nor what a slice would need
// of the others (one merged set, flightlines numbered over every file), so
// partial runs and merges refuse them before touching any file.
TEST(Partial, PartialRunsAndMergesRefuseTheSurveyOptions) {
    TempDir dir;
    write_text(dir.file("jobs"), "");
    // The report exists beforehand while the partial and the grid do not, so both emptying an old
    // file and creating a new one would be noticed.
    write_text(dir.file("r"), "kept");
    std::string jobs = dir.file("jobs"), partial = dir.file("p.vpr"), report = dir.file("r"), grid = dir.file("g");
    // This file is never written. A merge therefore has to refuse the option before it tries to
    // read its input, or the error would be of another kind.
    const char* partials[] = {partial.c_str()};
    int32_t classes[] = {2};
    // Every row switches on exactly one option and leaves the rest at zero, so the argument error
    // can be put down to that option.
    struct Case {
        const char* name;
        int32_t merge, returns;
        double max_slope, recover;
    } const cases[] = {{"merge", 1, 0, 0.0, 0.0},
                       {"returns", 0, VORK_RETURNS_LAST, 0.0, 0.0},
                       {"slope limit", 0, 0, 30.0, 0.0},
                       {"flightline recovery", 0, 0, 0.0, 5.0}};
    for (const Case& c : cases)
        for (int merging = 0; merging < 2; ++merging) {
            VorkRunOptions o;
            std::memset(&o, 0, sizeof o);
            o.size = sizeof o;
            // Both branches fill in the paths and settings that their kind of run needs, leaving
            // the option under test as the only thing to object to.
            if (merging) {
                o.report_path = report.c_str();
                o.grid_path = grid.c_str();
                o.partial_count = 1;
                o.partials = partials;
            } else {
                o.joblist_path = jobs.c_str();
                o.partial_path = partial.c_str();
                o.class_count = 1;
                o.classes = classes;
                o.cell_size = 5.0f;
                o.dz_limit = 0.5f;
            }
            o.progress = [](void*, const char*) {};
            o.merge = c.merge;
            o.returns = c.returns;
            o.max_slope = c.max_slope;
            o.recover_flightlines = c.recover;
            VorkRunResult r;
            std::memset(&r, 0, sizeof r);
            r.size = sizeof r;
            std::string what = std::string(c.name) + (merging ? ", merge" : ", partial run");
            EXPECT_EQ(vork_run(&o, &r), 0) << what;
            EXPECT_EQ(r.error_code, VORK_ERROR_ARGUMENT) << what;
            // The result is handed back after a failed run as well, once its error code has been
            // checked.
            vork_run(nullptr, &r);
            EXPECT_FALSE(file_exists(partial)) << what;
            EXPECT_EQ(read_text(report), "kept") << what;
            EXPECT_FALSE(file_exists(grid)) << what;
        }
}

// Names an input as an output in turn: job list, point file, and a partial as report and as grid.
// The tool must fail with a message saying which output would hit which input, and leave the bytes
// of that input alone.
TEST(Partial, AnOutputThatWouldOverwriteAnInputIsRefusedAndTheInputKept) {
    MultiFileSurvey s(60.0);
    std::string part = s.dir.file("part.vpr");
    ASSERT_EQ(run_partial(s, part, 0, 100).ok, 1);
    const std::string point_file = s.dir.file("a/survey.bin");
    struct Case {
        std::string args;
        std::string input;   // must keep its bytes
        const char* reason;
    };
    const std::vector<Case> cases = {
        {" run --partial " + shell_quoted(s.joblist) + " " + shell_quoted(s.joblist), s.joblist,
         "the partial file would overwrite the job list"},
        {" run --partial " + shell_quoted(point_file) + " " + shell_quoted(s.joblist), point_file,
         "the partial file would overwrite the point file"},
        {" merge --report " + shell_quoted(part) + " --grid g.txt " + shell_quoted(part), part,
         "the report file would overwrite the partial"},
        {" merge --report r.txt --grid " + shell_quoted(part) + " " + shell_quoted(part), part,
         "the grid file would overwrite the partial"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // Read before the command starts, since the comparison afterwards needs the untouched
        // bytes.
        const std::string before = read_text(c.input);
        std::string err = s.dir.file("err.txt");
        int status = shell("cd " + shell_quoted(s.dir.path) + " && " + vork_cli() + c.args + " >/dev/null 2>" +
                           shell_quoted(err));
        EXPECT_NE(status, 0);
        EXPECT_NE(read_text(err).find(c.reason), std::string::npos) << read_text(err);
        // Compared as a plain truth value, so a failure does not print binary content.
        EXPECT_TRUE(read_text(c.input) == before) << "the input changed";
    }
}

// First counts the calls that can fail in a normal merge, then repeats the merge once for each of
// them with that call failing. A sample of the calls in a partial run is treated the same way
// afterwards.
TEST(Partial, EveryFailingCallOfAMergeFailsCleanlyOrGivesTheSameBytes) {
#ifndef VORK_FAULT_INJECTION
    GTEST_SKIP() << "needs a build with VORK_FAULT_INJECTION";
#else
    MultiFileSurvey s(60.0);
    s.classes = {2};
    std::vector<std::string> partials = {s.dir.file("p0.vpr"), s.dir.file("p1.vpr")};
    ASSERT_EQ(run_partial(s, partials[0], 0, 3).ok, 1);
    ASSERT_EQ(run_partial(s, partials[1], 3, 100).ok, 1);
    // Disarmed, this run succeeds and serves both as the reference and as the count of calls to go
    // through.
    vork::fault_arm(0);
    Outputs whole = merge(s, partials);
    long calls = vork::fault_calls();
    ASSERT_EQ(whole.ok, 1) << whole.error;
    for (long n = 1; n <= calls; ++n) {
        SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(calls) + " fails");
        vork::fault_arm(n);
        Outputs out = merge(s, partials);
        // Disarmed at once, so that the checks below and the next round are not hit by the fault.
        vork::fault_arm(0);
        EXPECT_EQ(vork_test::leaks_found(), 0);
        // A pair table that cannot grow drops the square, as in a run.
        if (out.ok && out.dropped > 0) {
            // A dropped square changes the figures, so the bytes cannot be compared with the
            // reference; the report only has to be complete.
            EXPECT_TRUE(vork_test::is_complete_report(out.report));
            continue;
        }
        if (out.ok) {
            // A failing call may be absorbed without any loss, but then the outcome must equal the
            // reference in full, callbacks included.
            expect_same(whole, out, "merge");
            continue;
        }
        // A failed merge must say why.
        EXPECT_NE(out.error, "");
        // A report that cannot be created keeps what it held; any other
        // failure leaves it empty.
        if (out.error.find("cannot create report file") == std::string::npos) {
            EXPECT_EQ(out.report, "") << out.error;
        }
    }
    // Writing a partial: a failure leaves no partial behind.
    std::string out_path = s.dir.file("faulty.vpr");
    vork::fault_arm(0);
    run_partial(s, out_path, 0, 3);
    long write_calls = vork::fault_calls();
    // Samples the calls to keep the time down: with 100 calls the step is 6 and 17 of them are
    // tried, below 20 calls the step is 1 and none is skipped.
    for (long n = 1; n <= write_calls; n += 1 + write_calls / 20) {
        // An earlier round may have succeeded and left its partial, and a failed run keeps an old
        // file. Without this removal the check below could not tell the two apart.
        std::remove(out_path.c_str());
        vork::fault_arm(n);
        Outputs p = run_partial(s, out_path, 0, 3);
        vork::fault_arm(0);
        if (!p.ok) {
            EXPECT_FALSE(file_exists(out_path)) << "call " << n << ": " << p.error;
        }
    }
#endif
}

}  // namespace
