// A run split into partials and merged gives the bytes of one run: every
// split of every shared conformance case and of a table of entry kinds
// (point files of no records, passed over, failing, too few points, one
// square, many squares; LAS and LAZ), a generated survey of several point
// files (one per flightline, and files with flightlines in common), and the
// merge refusing damaged, foreign, ill-fitting and impossible partials by
// name; a failing partial run leaves no partial.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/checksum.h"
#include "base/fault.h"
#include "compare/compare.h"
#include "fixture.h"
#include "run/partial_bytes.h"
#include "synth.h"
#include "output/raster_write.h"
#include "vork.h"

namespace {

using vork_test::file_exists;
using vork_test::read_text;
using vork_test::TempDir;
using vork_test::write_text;

namespace fs = std::filesystem;

// Runs a shell command; its exit status (-1 when it did not exit).
int shell(const std::string& command) {
    // std::system waits for the command to end, so files it writes can be read straight
    // afterwards; the value is a wait status, not yet an exit code.
    int status = std::system(command.c_str());
    // WEXITSTATUS means something only when WIFEXITED holds; -1 lies outside the exit codes 0 to
    // 255, so it cannot be taken for one.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Single quotes keep blanks and $ in a path from being read by the shell. The string itself must
// hold no single quote, which would end the quoting early.
std::string shell_quoted(const std::string& s) { return "'" + s + "'"; }
std::string vork_cli() { return shell_quoted(VORK_CLI_PATH); }

// Puts a blank after each part, the last included, which a shell ignores. The parts are not
// quoted, so they must be plain names such as part0.vpr.
std::string joined(const std::vector<std::string>& parts) {
    std::string s;
    for (const std::string& p : parts) s += p + " ";
    return s;
}

// The file at `path`, or "<none>" when there is none.
std::string actual(const fs::path& path) { return fs::exists(path) ? read_text(path.string()) : "<none>"; }

// What one command of the program gave, run in `dir`.
struct CliRun {
    // The exit code as shell() gives it. The tests here expect 0 for success, 1 for a run that
    // fails on an entry, 2 for a refused command line and 3 when an entry was passed over.
    int status;
    std::string out;
    std::string err;
};

// Changes into `dir` first, so the job lists and output names in `args` can be relative. `args`
// goes in unquoted on purpose of splitting: the shell must see its words one by one.
CliRun cli(const std::string& dir, const std::string& args) {
    std::string out = dir + "/cli_stdout.tmp", err = dir + "/cli_stderr.tmp";
    CliRun run;
    // The two streams go to separate files, because progress lines and warnings are compared on
    // their own.
    run.status = shell("cd " + shell_quoted(dir) + " && " + vork_cli() + " " + args + " >" + shell_quoted(out) +
                       " 2>" + shell_quoted(err));
    run.out = read_text(out);
    run.err = read_text(err);
    // The capture files are removed once read, so they do not lie among the files of the job for
    // the next command.
    fs::remove(out);
    fs::remove(err);
    return run;
}

// What one run of a whole job list gives: its status, report, grid file
// ("<none>" when it leaves none), progress lines, and (where known) what it
// says on standard error.
struct WholeRun {
    // Compared with the exit code of the merge; 1 marks a run that fails, for which
    // expect_split_gives looks for a failing slice in place of a merge.
    int status;
    std::string report;
    std::string grid;
    std::string out;
    std::string err;
    // False for the conformance cases, whose directories are read for no standard error text;
    // `err` is then empty and takes no part in the comparison.
    bool err_known;
};

// The entries of the job list `joblist` in `dir`, as the partials count them
// (the trailer holds the count of the whole list).
int64_t entry_count(const std::string& dir, const std::string& args) {
    // The slice 0:0 takes in no entry, so counting measures nothing, yet the partial is complete
    // and its trailer tells the length of the whole list. Asking the program keeps the test from
    // parsing job lists itself.
    CliRun counted = cli(dir, "run --partial count.vpr --entries 0:0 " + args + " joblist");
    EXPECT_EQ(counted.status, 0) << counted.err;
    std::string bytes = actual(fs::path(dir) / "count.vpr");
    fs::remove(fs::path(dir) / "count.vpr");
    if (bytes.size() < vork::kPartialTrailerSize) return 0;
    // The trailer is found from the end, since the records before it vary in length. Of the
    // numbers crafted_bytes puts after its 'Z', from, to and count, eight bytes each, the count
    // starts 16 bytes in.
    const unsigned char* trailer =
        reinterpret_cast<const unsigned char*>(bytes.data()) + bytes.size() - vork::kPartialTrailerSize;
    return static_cast<int64_t>(vork::decode_u64(trailer + 16));
}

using Slices = std::vector<std::pair<int64_t, int64_t>>;

// Every way to cut `n` entries into slices that follow each other (each set
// of cut points; the last slice reaching past the end of the list), and one
// with empty slices first and last.
std::vector<Slices> every_split(int64_t n) {
    // Bit c - 1 of the mask says whether to cut before entry c. With n = 3 the masks 0 to 3 give
    // 0:8, then 0:1 1:8, then 0:2 2:8, then 0:1 1:2 2:8. The number of splits doubles with each
    // further entry, so the lists must stay short.
    std::vector<Slices> splits;
    // Lists of 0 or 1 entry have no place to cut; without the test n = 0 would shift by -1. Mask 0
    // alone then gives the one slice 0:n+5.
    int64_t cuts = n > 1 ? n - 1 : 0;
    for (uint64_t mask = 0; mask < (uint64_t{1} << cuts); ++mask) {
        Slices split;
        int64_t from = 0;
        for (int64_t c = 1; c < n; ++c)
            if ((mask >> (c - 1)) & 1) {
                // Closes the slice at the cut and starts the next one there, so neighbours share a
                // bound and leave neither gap nor overlap.
                split.push_back({from, c});
                from = c;
            }
        // The end lies 5 past the list, so a run has to accept a range that is longer than what is
        // left.
        split.push_back({from, n + 5});
        splits.push_back(split);
    }
    // The first slice is empty at the start and the last one begins where the list ends, so a
    // merge must take partials without entries at both ends.
    splits.push_back({{0, 0}, {0, n}, {n, n + 1}});
    return splits;
}

// Gives for example " 0:2 2:8", with a blank before each slice, so callers can put a word such as
// "split" directly in front.
std::string described(const Slices& split) {
    std::string s;
    for (const auto& slice : split) s += " " + std::to_string(slice.first) + ":" + std::to_string(slice.second);
    return s;
}

// A run that measures nothing says why; a merge knows the differences, not
// the points, and gives a reason of its own. Both warn.
std::string without_empty_reason(const std::string& err) {
    const std::string warning = "the run measured no height difference: ";
    std::string out = err;
    size_t at = out.find(warning);
    // Text without the warning goes back unchanged, so for runs that did measure something the
    // comparison stays exact.
    if (at == std::string::npos) return out;
    size_t end = out.find('\n', at);
    // Swaps the reason for "..." up to the end of its line and leaves the lines after it alone.
    // When no newline follows, the replacement runs to the end of the text.
    out.replace(at + warning.size(), end == std::string::npos ? std::string::npos : end - at - warning.size(), "...");
    return out;
}

// Runs `split` of the job list `joblist` in `dir` as partial runs, then
// merges them: the merge gives the whole run's status, report, grid file
// and progress lines (and warnings where known). A run that fails on an
// entry has nothing to merge: there the slice holding that entry fails as
// the run did (its reason; the progress lines of the slices up to it are
// the run's), leaves no partial, and the slices before it succeed.
void expect_split_gives(const std::string& dir, const std::string& args, const Slices& split,
                        const WholeRun& whole) {
    // Adds the slices to the message of each check that fails below, since the same checks run for
    // many splits.
    SCOPED_TRACE("split" + described(split));
    std::vector<std::string> partials;
    // The lines of the slices in list order, one after the other; at a failure they must add up to
    // what the whole run printed before it stopped.
    std::string progress;
    for (size_t i = 0; i < split.size(); ++i) {
        std::string name = "part" + std::to_string(i) + ".vpr";
        // The names part0.vpr, part1.vpr and so on come back with each split. A leftover of an
        // earlier split would make the check for a partial left by a failed slice meaningless.
        fs::remove(fs::path(dir) / name);
        CliRun slice = cli(dir, "run --partial " + name + " --entries " + std::to_string(split[i].first) + ":" +
                                    std::to_string(split[i].second) + " " + args + " joblist");
        // Added before the status is looked at, because the lines a failing slice printed belong
        // to the comparison too.
        progress += slice.out;
        // Both must have failed for this branch. A slice that fails where the whole run did not is
        // caught by the assertion further down.
        if (whole.status == 1 && slice.status == 1) {
            EXPECT_EQ(progress, whole.out) << "the progress lines up to the failure differ";
            if (whole.err_known) {
                // Here the failing slice's text alone is held against the whole run's; what
                // earlier slices wrote on standard error is not added in.
                EXPECT_EQ(slice.err, whole.err);
            }
            EXPECT_FALSE(fs::exists(fs::path(dir) / name)) << "a failed slice left a partial";
            // The whole run stopped at this entry as well, so later slices have no counterpart and
            // there is nothing to merge.
            return;
        }
        // Status 3 is as good as 0 here: an entry passed over is recorded in the partial, and the
        // merge has to bring the status back.
        ASSERT_TRUE(slice.status == 0 || slice.status == 3) << "slice " << i << " gave " << slice.status << ": "
                                                            << slice.err;
        partials.push_back(name);
    }
    // Reached when no slice ended the function early. If the whole run had failed, the split would
    // have lost that failure.
    ASSERT_NE(whole.status, 1) << "the run fails, but every slice of it succeeded";
    // Outputs of the split before this one would otherwise pass for those of a merge that wrote
    // nothing.
    fs::remove(fs::path(dir) / "report.out");
    fs::remove(fs::path(dir) / "grid.out");
    // The merge is given no `args`: classes, cell size and dz limit have to come out of the
    // partials. The partials are named in list order, which a merge insists on.
    CliRun merged = cli(dir, "merge --report report.out --grid grid.out " + joined(partials));
    EXPECT_EQ(merged.status, whole.status) << merged.err;
    // Comparing inside EXPECT_TRUE makes a failure print the short message instead of two complete
    // reports.
    EXPECT_TRUE(actual(fs::path(dir) / "report.out") == whole.report) << "the reports differ";
    EXPECT_TRUE(actual(fs::path(dir) / "grid.out") == whole.grid) << "the grid files differ";
    EXPECT_TRUE(merged.out == whole.out) << "the progress lines differ";
    if (whole.err_known) {
        // Both sides pass through the same masking, so the warning itself must still be present on
        // both or absent on both.
        EXPECT_EQ(without_empty_reason(merged.err), without_empty_reason(whole.err));
    }
}

// Counts the entries once and then tries the splits in turn. They share `dir`, which is why
// expect_split_gives clears its files before using them.
void expect_every_split_gives(const std::string& dir, const std::string& args, const WholeRun& whole) {
    int64_t n = entry_count(dir, args);
    for (const Slices& split : every_split(n)) expect_split_gives(dir, args, split, whole);
}

// The expected file of a case, or "<none>" when the case expects none.
std::string expected(const fs::path& dir, const char* name) {
    // Standing in a word for a file that is not there lets a missing output be compared like any
    // other content.
    return fs::exists(dir / name) ? read_text((dir / name).string()) : "<none>";
}

TEST(Partial, ConformanceCasesSplitAndMergedGiveTheCaseBytes) {
    fs::path cases = fs::path(VORK_SHARED_DIR) / "conformance";
    // Without the shared cases the test is skipped and not failed, so a checkout that lacks them
    // can still run the others.
    if (!fs::exists(cases / "run_case.sh")) GTEST_SKIP() << "no conformance cases at " << cases;
    int seen = 0;
    for (const auto& entry : fs::directory_iterator(cases)) {
        if (!entry.is_directory()) continue;
        // Counted so that a cases directory without a single case fails at the end and does not
        // pass with nothing compared.
        seen += 1;
        const fs::path dir = entry.path();
        SCOPED_TRACE(dir.filename().string());
        std::string args = read_text((dir / "args").string());
        // The arguments are put into one shell command in front of "joblist"; a newline among them
        // would end that command before the job list is named.
        std::replace(args.begin(), args.end(), '\n', ' ');
        // The two last values say that the standard error of the case is not known, which switches
        // off its comparison in expect_split_gives.
        WholeRun whole{std::stoi(read_text((dir / "status").string())), expected(dir, "report.txt"),
                       expected(dir, "grid.txt"), expected(dir, "stdout.txt"), "", false};
        // The case is copied to a directory of its own, because the partial runs and merges write
        // next to the job list and the shared case must stay as it is.
        TempDir work;
        fs::copy(dir, work.path, fs::copy_options::recursive);
        expect_every_split_gives(work.path, args, whole);
    }
    EXPECT_GT(seen, 0);
}

// ---- Entries of every kind ------------------------------------------------------

// Point files of every kind an entry can name, in one directory: point
// files of no records, of too few points for a square, of one square and of
// many (rows without squares between them), one that fails to load, real
// LAS and LAZ files (also of no points), and a name of no file.
void write_entry_kinds(const TempDir& dir) {
    using vork_test::make_header;
    using vork_test::overlap;
    using vork_test::write_point_file;
    // The headers here count 100 units to the metre, so 10000 units are the 100 m of one square at
    // a cell size of 5 m.
    write_point_file(dir.file("none.bin"), make_header(100), {});
    write_point_file(dir.file("few.bin"), make_header(100),
                     vork_test::lattice(0, 0, 3, 2, 100, 0, 2, 4));
    write_point_file(dir.file("one.bin"), make_header(100), overlap(0, 0, 12, 1, 2));
    // Starts with the very points of one.bin and adds three patches away from them, so the file
    // has one square in common with the simple case and more beyond it.
    std::vector<vork::PointRecord> many = overlap(0, 0, 12, 1, 2);
    // In metres the shifts are 250, 400, and -300 with 950. Each is more than the 100 m of a
    // square, so the patches start in squares of their own and leave empty ones between.
    for (const auto& at : {std::pair<int32_t, int32_t>{25000, 0}, {0, 40000}, {-30000, 95000}}) {
        std::vector<vork::PointRecord> more = overlap(at.first, at.second, 12, 2, 3);
        many.insert(many.end(), more.begin(), more.end());
    }
    write_point_file(dir.file("many.bin"), make_header(100, 250.0, -1000.0), many);
    // The one file written with a further argument, 500. The cases that name it expect the run to
    // end with status 1, whereas a file that does not exist is merely passed over.
    write_point_file(dir.file("broken.bin"), make_header(100), overlap(0, 0, 6, 1, 2), 500);
    // The shared files are linked, never copied.
    const fs::path data = fs::path(VORK_SHARED_DIR) / "data";
    // Pairs of folder and file name: the link gets the bare name, so a job list can name these
    // files like the generated ones whatever folder they come from.
    const std::pair<fs::path, const char*> shared[] = {{data, "sample_c.las"},
                                                       {data, "autzen-thin.las"},
                                                       {data / "laz", "no-points-1.3.las"},
                                                       {data / "laz", "no-points-1.3.laz"},
                                                       {data / "laz", "faceraster.laz"}};
    // Files that are absent are left out here without a complaint; has_shared_kinds afterwards
    // tells the tests whether to skip.
    for (const auto& [folder, name] : shared)
        if (fs::exists(folder / name)) fs::create_symlink(folder / name, dir.file(name));
}

// Two names stand for the set, one from the data folder and one from its laz folder. fs::exists
// follows the links, so a link that leads nowhere counts as absent.
bool has_shared_kinds(const TempDir& dir) {
    return fs::exists(dir.file("sample_c.las")) && fs::exists(dir.file("faceraster.laz"));
}

// Holds the directory and fills it on construction, so a test has the point files ready as soon as
// it declares one and writes just its job lists.
struct EntryKinds {
    TempDir dir;
    EntryKinds() { write_entry_kinds(dir); }
    bool has_shared() const { return has_shared_kinds(dir); }
};

WholeRun run_whole_cli(const std::string& dir, const std::string& args) {
    fs::remove(fs::path(dir) / "report.one");
    fs::remove(fs::path(dir) / "grid.one");
    // The report and grid names differ from those the merges use, so merging does not overwrite
    // the reference files.
    CliRun run = cli(dir, "run joblist report.one grid.one " + args);
    return WholeRun{run.status, actual(fs::path(dir) / "report.one"), actual(fs::path(dir) / "grid.one"), run.out,
                    run.err, true};
}

struct KindCase {
    const char* name;
    // File names in job list order; names may come twice, and missing.bin stands for a file that
    // was not written.
    std::vector<std::string> entries;
    int status;   // of one run of them
};

// The status column follows the worst entry: 0 when the files load, also with no records or too
// few points, 3 when one was passed over, and 1 when one fails, even next to a missing one as in
// the row of none, missing and broken.
const std::vector<KindCase> kKindCases = {
    {"no records between two files", {"one.bin", "none.bin", "many.bin"}, 0},
    {"no records, the only file", {"none.bin"}, 0},
    {"no records, first and last", {"none.bin", "one.bin", "none.bin"}, 0},
    {"LAS and LAZ of no points around a LAZ", {"no-points-1.3.las", "faceraster.laz", "no-points-1.3.laz"}, 0},
    {"passed over around a file", {"missing.bin", "one.bin", "missing.bin"}, 3},
    {"passed over next to no records", {"none.bin", "missing.bin", "none.bin"}, 3},
    {"too few points", {"few.bin", "one.bin", "few.bin"}, 0},
    {"one square", {"one.bin"}, 0},
    {"many squares, LAS of one and of many", {"many.bin", "sample_c.las", "autzen-thin.las"}, 0},
    {"a file that fails between two", {"one.bin", "broken.bin", "many.bin"}, 1},
    {"a file that fails after no records", {"none.bin", "missing.bin", "broken.bin"}, 1},
    {"a file that fails first", {"broken.bin", "one.bin"}, 1},
};

// Runs each list once as a whole through the program, then in each split, so the two sides differ
// in nothing but the slicing.
TEST(Partial, EntriesOfEveryKindSplitAndMergedGiveTheBytesOfOneRun) {
    EntryKinds kinds;
    if (!kinds.has_shared()) GTEST_SKIP() << "no shared data at " << VORK_SHARED_DIR;
    // One set of arguments serves the whole run and the partial runs; partials made with other
    // classes, cell size or dz limit would not be merged.
    const std::string args = "--classes 2 --cell-size 5 --dz-limit 0.5";
    for (const KindCase& c : kKindCases) {
        SCOPED_TRACE(c.name);
        std::string list;
        // One entry to a line, with the bare file name. That works because cli() changes into the
        // directory first.
        for (const std::string& e : c.entries) list += "B " + e + "\n";
        write_text(kinds.dir.file("joblist"), list);
        WholeRun whole = run_whole_cli(kinds.dir.path, args);
        // Settles that the reference ended as the table says before splits are compared with it;
        // otherwise a wrong whole run and an equally wrong merge would agree.
        ASSERT_EQ(whole.status, c.status) << whole.err;
        expect_every_split_gives(kinds.dir.path, args, whole);
    }
}

// ---- In-process runs and merges -------------------------------------------------

struct Outputs {
    // The value vork_run returned, 1 for success. Entries passed over do not make it 0; they are
    // counted in `passed_over`.
    int32_t ok;
    std::string error;
    std::string progress;
    std::string report;
    std::string grid;
    int32_t passed_over;
    // Squares given up during the run. The fault test needs the count, because a merge that drops
    // a square may succeed with a different report.
    int32_t dropped;
    int64_t observations;
    std::string status;   // every status call: "file/count squares/total file_points/done points|"
};

// A C callback: `user` is the std::string to add to, and the line is added as it comes, so line
// ends count in the comparison.
void take_line(void* user, const char* line) { static_cast<std::string*>(user)->append(line); }

// Turns each call into text such as "1/3 0/4 40/40 0|". As calls are strung together, a missing,
// additional or reordered call shows up as a difference, not just wrong numbers.
void take_status(void* user, const VorkRunStatus* s) {
    *static_cast<std::string*>(user) += std::to_string(s->file_number) + "/" + std::to_string(s->file_count) + " " +
                                        std::to_string(s->squares_done) + "/" + std::to_string(s->squares_total) +
                                        " " + std::to_string(s->file_points) + "/" +
                                        std::to_string(s->file_points_done) + " " + std::to_string(s->points_done) +
                                        "|";
}

struct Survey {
    // Has to stay in front of `joblist`, whose initializer uses it: members are initialized in the
    // order they are declared.
    TempDir dir;
    std::string joblist = dir.file("joblist");
    // The options point straight at this vector, so it must not be changed or go away while a run
    // made from this survey is under way.
    std::vector<int32_t> classes = {2, 6};
    float cell_size = 5.0f;
    float dz_limit = 0.5f;
};

// Fills what whole and partial runs have in common; the caller adds paths, slice and threads. The
// returned options borrow the class list of `s` and the text in `out`, so both must outlive their
// use.
VorkRunOptions base_options(const Survey& s, Outputs* out) {
    VorkRunOptions o;
    // Zeroing first leaves the fields that are not set here at null or 0, which the caller then
    // fills or keeps as not asked for.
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

// Runs the options and gathers what can be compared into one value. The callbacks collect into the
// Outputs made here, not into the one the caller passed to base_options, so nothing from an
// earlier run mixes in.
Outputs finish(const VorkRunOptions& o, const std::string& report, const std::string& grid) {
    Outputs out;
    out.progress.clear();
    // A copy is needed because `o` is const and the callback pointers must lead to this call's own
    // strings.
    VorkRunOptions copy = o;
    copy.progress_user = &out.progress;
    copy.status = take_status;
    copy.status_user = &out.status;
    VorkRunResult r;
    std::memset(&r, 0, sizeof r);
    r.size = sizeof r;
    out.ok = vork_run(&copy, &r);
    // Copied into a std::string at once: the text belongs to `r`, which is finished with a few
    // lines below.
    out.error = r.error;
    out.passed_over = r.passed_over_count;
    out.dropped = r.dropped_square_count;
    out.observations = r.observations;
    // A call with null options follows the last use of each result in these tests, so whatever is
    // kept from `r` has to be copied out before it.
    vork_run(nullptr, &r);
    out.report = file_exists(report) ? read_text(report) : "<none>";
    out.grid = file_exists(grid) ? read_text(grid) : "<none>";
    return out;
}

// The reference for in-process comparisons. Its file names differ from those merge() writes, so
// the two sets of outputs can lie side by side in the survey's directory.
Outputs run_whole(const Survey& s, int32_t threads) {
    Outputs unused;
    VorkRunOptions o = base_options(s, &unused);
    std::string report = s.dir.file("whole_report.txt"), grid = s.dir.file("whole_grid.txt");
    // The options keep bare pointers to these strings, which therefore have to live until finish()
    // returns.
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
    // Says that the two bounds count. A slice from 0 to 0 could not be told from fields left at
    // zero otherwise.
    o.entry_slice = 1;
    o.entry_from = from;
    o.entry_to = to;
    o.thread_count = threads;
    return finish(o, "", "");
}

// Makes its options from zero and not from base_options: class list, cell size and dz limit stay
// unset, so the merge has to take them from the partials.
Outputs merge(const Survey& s, const std::vector<std::string>& partials) {
    Outputs unused;
    VorkRunOptions o;
    std::memset(&o, 0, sizeof o);
    o.size = sizeof o;
    // The text it collects into is set by finish(), which fills in progress_user for whole runs,
    // partial runs and merges alike.
    o.progress = take_line;
    // Holds pointers into the strings of `partials`, in the order given, because the library takes
    // a plain C array. Both vectors stay unchanged until the merge is over.
    std::vector<const char*> paths;
    for (const std::string& p : partials) paths.push_back(p.c_str());
    std::string report = s.dir.file("merged_report.txt"), grid = s.dir.file("merged_grid.txt");
    o.report_path = report.c_str();
    o.grid_path = grid.c_str();
    o.partial_count = static_cast<int32_t>(paths.size());
    o.partials = paths.data();
    return finish(o, report, grid);
}

// Compares what a host can see of a run. `what` names the split in each message, as callers go
// through several splits in one test.
void expect_same(const Outputs& whole, const Outputs& merged, const std::string& what) {
    EXPECT_EQ(merged.ok, whole.ok) << what << ": " << merged.error;
    EXPECT_EQ(merged.error, whole.error) << what;
    EXPECT_EQ(merged.passed_over, whole.passed_over) << what;
    EXPECT_EQ(merged.observations, whole.observations) << what;
    // Whole files are compared as a truth value, so a difference is reported by its name and does
    // not fill the output with both texts.
    EXPECT_TRUE(merged.report == whole.report) << what << ": the reports differ";
    EXPECT_TRUE(merged.grid == whole.grid) << what << ": the grid files differ";
    EXPECT_TRUE(merged.progress == whole.progress) << what << ": the progress lines differ";
    EXPECT_EQ(merged.status, whole.status) << what << ": the status calls differ";
}

void synth_into(const std::string& dir, int32_t single, uint64_t seed, double origin_x, int32_t first_line,
                double length) {
    vork_tool::SynthOptions o;
    vork_tool::synth_default_options(&o);
    // Three lines and the one of `cross` make the four flightlines of an area.
    o.lines = 3;
    o.swath = 120.0;
    o.length = length;
    o.density = 1.5;
    o.cross = 1;
    // 1 puts the area's flightlines into one point file, 0 into a file each; this decides how many
    // entries the area adds to the job list.
    o.single = single;
    o.seed = seed;
    // The areas are placed 1000 apart by their callers.
    o.origin_x = origin_x;
    o.first_line = first_line;
    std::string error;
    // ASSERT_TRUE leaves this function and no more: the constructor that called it goes on. The
    // test is marked failed all the same, and its own checks of the whole run stop it.
    ASSERT_TRUE(vork_tool::synth_write_survey(&o, dir.c_str(), &error, nullptr)) << error;
}

// A survey of six entries: one file of four flightlines, a missing file,
// the four flightlines of another area in a file each (so flightlines
// first met in later files), and a third area sharing flightline numbers
// with the first.
struct MultiFileSurvey : Survey {
    explicit MultiFileSurvey(double length = 250.0) {
        // First flightline numbers 1, 11 and 2: the third area's numbers run into the first's,
        // while the second's stay clear of both. A merge must therefore both meet new flightlines
        // late and find known ones again.
        synth_into(dir.file("a"), 1, 1, 0.0, 1, length);
        synth_into(dir.file("b"), 0, 2, 1000.0, 11, length);
        synth_into(dir.file("c"), 1, 3, 2000.0, 2, length);
        // Entry 0 is the file of `a`, 1 the missing file, 2 to 5 the four files of `b` and 6 the
        // file of `c`; the slices in the tests below count on this order.
        write_text(joblist, read_text(dir.file("a/joblist")) + "B " + dir.file("missing.bin") + "\n" +
                                read_text(dir.file("b/joblist")) + read_text(dir.file("c/joblist")));
    }
};

// The splits are fixed here and not tried out exhaustively, as the files are larger; they are
// picked so that the missing file and the four flightline files fall into different slices.
TEST(Partial, GeneratedMultiFileSurveyMergesToTheBytesOfOneRun) {
    MultiFileSurvey s;
    Outputs whole = run_whole(s, 1);
    ASSERT_EQ(whole.ok, 1) << whole.error;
    // One entry passed over proves that the missing file was met, and the observation count proves
    // that there is something to compare; two empty reports would agree as well.
    ASSERT_EQ(whole.passed_over, 1);
    ASSERT_GT(whole.observations, 1000);
    // The end 100 reaches past the list. The last row also has an empty slice, 2:2, between two
    // others, and ends with slices of a single entry.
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
            // Stops at the first partial that cannot be written; merging without it would merely
            // report a gap.
            ASSERT_EQ(p.ok, 1) << p.error;
        }
        // The name order in `partials` is the slice order, so the merge sees entries that follow
        // each other.
        expect_same(whole, merge(s, partials), what);
    }
}

// The host's source of partials for a merge: blocks given in turn, then a
// failure or the end.
struct HostPartials {
    // Owned here for as long as the merge runs, since the callback hands out pointers into these
    // strings and no copies.
    std::vector<std::string> blocks;
    // Both the number of blocks handed over and the index of the next one.
    size_t given = 0;
    size_t fail_after;    // blocks given before the host fails; SIZE_MAX: never
    std::string reason;   // what the failing host says
};

// Answers one request of the merge. The state lives in the HostPartials behind `user`, so a fresh
// one is needed for each merge.
int32_t next_host_partial(void* user, const void** data, size_t* size, const char** name, char* error,
                          size_t error_size) {
    HostPartials* h = static_cast<HostPartials*>(user);
    // Looked at before the end of the blocks, so a fail_after equal to the number of blocks fails
    // where it would otherwise end.
    if (h->given == h->fail_after) {
        // snprintf cuts the reason to the room the merge offers and still ends it with a zero
        // byte. An empty reason leaves an empty text, for which the test expects "the host
        // failed".
        std::snprintf(error, error_size, "%s", h->reason.c_str());
        return VORK_PARTIAL_HOST_FAILED;
    }
    if (h->given == h->blocks.size()) return VORK_PARTIAL_NONE_LEFT;
    // A reference, not a copy: the pointers set from it must still be good after this function has
    // returned.
    const std::string& block = h->blocks[h->given++];
    *data = block.data();
    *size = block.size();
    *name = "a block of the host";
    return VORK_PARTIAL_GIVEN;
}

struct HostCase {
    const char* name;
    // How many blocks are available. With 2 the entries are covered up to 5, which is where the
    // merge has to say that the partials end.
    size_t blocks;        // of the three slices, given before the end or the failure
    size_t fail_after;
    const char* reason;   // the host's, "" for none
    // A part of the message is enough, as it is searched for; the empty text marks the row that
    // has to succeed.
    const char* error;    // what the merge says, "" when it gives the whole run's bytes
};

// Each of the callback's three results does what its name says: a block
// given is replayed, the end ends the merge (too early: the list is not
// covered), a failure fails it with the host's reason.
TEST(Partial, TheHostsPartialsAreGivenEndedOrFailedAsTheCallbackSays) {
    MultiFileSurvey s;
    Outputs whole = run_whole(s, 1);
    ASSERT_EQ(whole.ok, 1) << whole.error;
    // The missing file is in the first slice and the four files of the second area are cut apart
    // after three, so the blocks depend on each other's flightlines.
    const std::pair<int64_t, int64_t> slices[] = {{0, 2}, {2, 5}, {5, 100}};
    std::vector<std::string> blocks;
    for (const auto& [from, to] : slices) {
        std::string path = s.dir.file("host" + std::to_string(from) + ".vpr");
        ASSERT_EQ(run_partial(s, path, from, to).ok, 1);
        // The partial is read back into memory; the merge then gets the bytes through the callback
        // and no path to the file.
        blocks.push_back(read_text(path));
    }
    const HostCase cases[] = {
        {"every block given", 3, SIZE_MAX, "", ""},
        {"the host fails after one block", 3, 1, "rank 2 lost", "rank 2 lost"},
        {"the host fails saying nothing", 3, 0, "", "the host failed"},
        {"no block at all", 0, SIZE_MAX, "", "no partial to merge"},
        {"the blocks end early", 2, SIZE_MAX, "", "the partials end at entry 5"},
    };
    for (const HostCase& c : cases) {
        // Each row gets its own copy of the leading blocks and a count that starts at 0, so what
        // an earlier row consumed has no effect.
        HostPartials host{std::vector<std::string>(blocks.begin(), blocks.begin() + static_cast<long>(c.blocks)),
                          0, c.fail_after, c.reason};
        Outputs unused;
        VorkRunOptions o;
        std::memset(&o, 0, sizeof o);
        o.size = sizeof o;
        o.progress = take_line;
        std::string report = s.dir.file("host_report.txt"), grid = s.dir.file("host_grid.txt");
        o.report_path = report.c_str();
        o.grid_path = grid.c_str();
        // Takes the place of the path list: partial_count and partials stay zero.
        o.next_partial = next_host_partial;
        o.partial_user = &host;
        Outputs merged = finish(o, report, grid);
        if (c.error[0] == '\0') {
            expect_same(whole, merged, c.name);
            continue;
        }
        EXPECT_EQ(merged.ok, 0) << c.name;
        EXPECT_NE(merged.error.find(c.error), std::string::npos) << c.name << ": " << merged.error;
        EXPECT_EQ(merged.report, "") << c.name << ": a failed merge leaves an empty report";
    }
}

// A merge's separation image names the survey and the classes the partials
// carry, as the run of the whole job list does: the same PNG, byte for byte.
TEST(Partial, AMergedSeparationImageIsTitledAsTheWholeRun) {
    if (!vork::can_write_png()) GTEST_SKIP() << "built without cairo";
    MultiFileSurvey s;
    std::string dir = s.dir.path;
    const std::string args = " --classes 2,6 --require QL1 --separation ";
    CliRun whole = cli(dir, "run joblist r.txt g.txt --quiet" + args + "whole.png");
    // Both codes are let through for the whole run, which passes over the missing file and is held
    // to a requirement. The merge then has to end with the same one.
    ASSERT_EQ(whole.status == 3 || whole.status == 4, true) << whole.err;
    // This slice holds entry 1, the missing file, hence status 3; the slice from 2 on has no such
    // entry and gives 0.
    ASSERT_EQ(cli(dir, "run --partial p0.vpr --entries 0:2 --classes 2,6 joblist").status, 3);
    ASSERT_EQ(cli(dir, "run --partial p1.vpr --entries 2:100 --classes 2,6 joblist").status, 0);
    // Asks for the same requirement and image but names no classes, so the ones in the title can
    // come from nowhere but the partials.
    CliRun merged = cli(dir, "merge --report mr.txt --grid mg.txt --require QL1 --separation merged.png p0.vpr p1.vpr");
    ASSERT_EQ(merged.status, whole.status) << merged.err;
    EXPECT_TRUE(read_text(dir + "/whole.png") == read_text(dir + "/merged.png"));
}

// The entry kinds once more in this process, where the status calls of
// the merge are compared with those of the run too.
TEST(Partial, EntriesOfEveryKindMergeToTheRunInProcess) {
    Survey s;
    // Together with the cell size and dz limit that Survey starts with, this matches the arguments
    // of the command line test.
    s.classes = {2};
    write_entry_kinds(s.dir);
    if (!has_shared_kinds(s.dir)) GTEST_SKIP() << "no shared data at " << VORK_SHARED_DIR;
    for (const KindCase& c : kKindCases) {
        SCOPED_TRACE(c.name);
        std::string list;
        // Full paths this time, since nothing changes into the directory for a run inside this
        // process.
        for (const std::string& e : c.entries) list += "B " + s.dir.file(e) + "\n";
        write_text(s.joblist, list);
        Outputs whole = run_whole(s, 1);
        // Statuses 0 and 3 both count as success here, as entries passed over are reported in a
        // count; 1 alone is a failed call.
        ASSERT_EQ(whole.ok, c.status == 1 ? 0 : 1) << whole.error;
        for (const Slices& split : every_split(static_cast<int64_t>(c.entries.size()))) {
            std::vector<std::string> partials;
            bool failed = false;
            // Ends with the first slice that fails, as a whole run ends at the failing entry.
            for (size_t i = 0; i < split.size() && !failed; ++i) {
                partials.push_back(s.dir.file("p" + std::to_string(i) + ".vpr"));
                // Slices with an odd index run on two threads, so the partials must not depend on
                // the thread count.
                Outputs p = run_partial(s, partials.back(), split[i].first, split[i].second, i % 2 ? 2 : 1);
                failed = !p.ok;
                if (failed) {
                    EXPECT_EQ(p.error, whole.error) << described(split);
                }
            }
            // Checked in both directions: a failure must not vanish in a split, and a split must
            // not bring in one of its own.
            EXPECT_EQ(failed, !whole.ok) << described(split);
            if (!failed) expect_same(whole, merge(s, partials), "split" + described(split));
        }
    }
}

// The partial of `path` rewritten as format `version`, its checksum made to
// match again.
void set_partial_version(const std::string& path, uint32_t version) {
    std::string bytes = read_text(path);
    // The version takes bytes 8 to 11 and the checksum the last four; a shorter file would have
    // the loops write over each other or past the end.
    ASSERT_GT(bytes.size(), 16u);
    // Lowest byte first, right after the eight bytes of the magic: version 3 becomes 03 00 00 00.
    for (int i = 0; i < 4; ++i) bytes[8 + i] = static_cast<char>(version >> (8 * i));
    // Covers the bytes up to the checksum itself, with the new version among them. Left as it was,
    // the old sum would have the merge refuse the file as damaged before the version matters.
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
    // The middle slice is entry 1 alone, so its partial carries no file record and its bytes mean
    // the same under either version number.
    const std::pair<int64_t, int64_t> slices[] = {{0, 1}, {1, 2}, {2, 100}};
    for (size_t i = 0; i < partials.size(); ++i)
        ASSERT_EQ(run_partial(s, partials[i], slices[i].first, slices[i].second).ok, 1);
    set_partial_version(partials[1], 1);   // entry 1 is the missing file
    expect_same(whole, merge(s, partials), "the missing entry's partial in the first format");
    // The same partial once more, now with a number above the newest version known; the message
    // must name the file and the range that can be read.
    set_partial_version(partials[1], 3);
    Outputs newer = merge(s, partials);
    EXPECT_EQ(newer.ok, 0);
    EXPECT_NE(newer.error.find("partial " + partials[1] + ": version 3, this vork reads versions 1 to 2"),
              std::string::npos)
        << newer.error;
}

// ---- Refusals --------------------------------------------------------------------

std::string read_bytes(const std::string& path) { return read_text(path); }

// Three partials that fit together are the starting point, and each row spoils one thing about
// them: the bytes of one, their order or number, or the run that one of them came from.
TEST(Partial, DamagedForeignOrIllFittingPartialsAreRefusedByName) {
    MultiFileSurvey s;
    std::string p0 = s.dir.file("first.vpr"), p1 = s.dir.file("second.vpr"), p2 = s.dir.file("third.vpr");
    ASSERT_EQ(run_partial(s, p0, 0, 2).ok, 1);
    ASSERT_EQ(run_partial(s, p1, 2, 4).ok, 1);
    ASSERT_EQ(run_partial(s, p2, 4, 100).ok, 1);
    // Shares the job list with `s` but has cells of 10 m, so this partial fits by its entries and
    // its list and is wrong by its settings.
    Survey other_settings;
    other_settings.cell_size = 10.0f;
    other_settings.joblist = s.joblist;
    std::string coarse = s.dir.file("coarse.vpr");
    ASSERT_EQ(run_partial(other_settings, coarse, 2, 4).ok, 1);
    std::string half_list = s.dir.file("half_list");
    // This list ends after two entries, so the slice 2:4 starts at its end and is empty. The
    // partial is well formed and made with the same settings; what gives it away is the list it
    // belongs to.
    write_text(half_list, read_text(s.dir.file("a/joblist")) + "B " + s.dir.file("missing.bin") + "\n");
    Survey other_list;
    other_list.joblist = half_list;
    std::string foreign_list = s.dir.file("foreign_list.vpr");
    ASSERT_EQ(run_partial(other_list, foreign_list, 2, 4).ok, 1);

    const std::string good = read_bytes(p1);
    // Makes sure that the cuts and the flip below hit the middle of real content and stay inside
    // the string.
    ASSERT_GT(good.size(), 1000u);
    struct Case {
        const char* name;
        std::string bytes;                 // written to the damaged partial (empty: not used)
        std::vector<std::string> partials; // "" stands for the damaged partial
        const char* reason;
    };
    std::string flipped = good;
    // Turns one bit over in the middle of the file; length, magic and trailer stay right, so the
    // checksum has to notice.
    flipped[flipped.size() / 2] ^= 0x10;
    std::string wrong_magic = good;
    wrong_magic[0] = 'X';
    std::string bad = s.dir.file("bad.vpr");
    // In the damaged rows "" takes the place of p1, so slices would fit if the bytes were good.
    // For the others: p1 twice starts at 2 where 4 is due, an overlap; p1 first starts at 2 where
    // 0 is due, a gap.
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
        // By reference, so that the empty place is replaced by the path of the damaged file;
        // `named` remembers it, and rows without one are not asked to name a file.
        for (std::string& p : partials)
            if (p.empty()) {
                write_text(bad, c.bytes);
                p = named = bad;
            }
        // An old text in the way shows that a refused merge empties the report, instead of leaving
        // what an earlier merge wrote.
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

// The job list is extended by a file that breaks off, so the run fails at its last entry, after
// the others have been worked through.
TEST(Partial, AFailedPartialRunLeavesNoPartialAndKeepsAnOldOne) {
    MultiFileSurvey s;
    std::string broken = s.dir.file("broken.bin");
    std::string data = read_text(s.dir.file("a/survey.bin"));
    // The first half of a real point file: it opens and starts well, but its records are not all
    // there.
    write_text(broken, data.substr(0, data.size() / 2));
    write_text(s.joblist, read_text(s.joblist) + "B " + broken + "\n");
    std::string out = s.dir.file("out.vpr");
    // Stands at the output path beforehand. Finding it unchanged afterwards shows that a run does
    // not write over the path before it has succeeded.
    write_text(out, "an older partial\n");
    Outputs p = run_partial(s, out, 0, 100);
    EXPECT_EQ(p.ok, 0);
    EXPECT_NE(p.error.find("broken.bin"), std::string::npos) << p.error;
    EXPECT_EQ(read_text(out), "an older partial\n");
    // Looks for names that carry on from the output's with a further dot, as a working file beside
    // it would, and wants none left behind.
    for (const auto& entry : fs::directory_iterator(s.dir.path))
        EXPECT_EQ(entry.path().filename().string().find("out.vpr."), std::string::npos)
            << "left behind: " << entry.path();
    // The slice before the broken file is whole and merges with nothing
    // missing only up to its end.
    EXPECT_EQ(run_partial(s, out, 0, 6).ok, 1);
}

// Bad combinations of options have to end with status 2 and without output. The job list is empty,
// so no point file can be the cause of the refusal.
TEST(Partial, CommandLineRefusesSliceWithoutPartialAndBadRanges) {
    TempDir dir;
    write_text(dir.file("jobs"), "");
    // In order: a slice without a partial, bounds turned round, one bound missing, a negative
    // bound, no slice with report and grid names in two spellings, a merge without a grid and one
    // without partials, then options that a partial run does not take.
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
    for (const std::string& args : bad)
        EXPECT_EQ(shell("cd " + shell_quoted(dir.path) + " && " + vork_cli() + args + " 2>/dev/null"), 2) << args;
    // The names used in the table are looked for after the whole loop, so an output of whichever
    // command would be noticed.
    EXPECT_FALSE(file_exists(dir.file("p.vpr")));
    EXPECT_FALSE(file_exists(dir.file("r")));
}

// A partial holds neither the survey options nor what a slice would need
// of the others (one merged set, flightlines numbered over every file), so
// partial runs and merges refuse them before touching any file.
TEST(Partial, PartialRunsAndMergesRefuseTheSurveyOptions) {
    TempDir dir;
    write_text(dir.file("jobs"), "");
    // Given a known content, so that emptying the report would show as clearly as writing one.
    write_text(dir.file("r"), "kept");
    std::string jobs = dir.file("jobs"), partial = dir.file("p.vpr"), report = dir.file("r"), grid = dir.file("g");
    // Names a file that was not made. The merge has to refuse the option as a wrong argument
    // before it finds that out.
    const char* partials[] = {partial.c_str()};
    int32_t classes[] = {2};
    struct Case {
        const char* name;
        // Each row sets one option and leaves the other three at 0, so a refusal can be traced to
        // that option.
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
            // The same option is tried on both forms of the call: a merge with report, grid and a
            // partial, and a partial run with job list and settings. Apart from the option each
            // form is filled in completely.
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
            // A lambda that captures nothing turns into the plain function pointer the options
            // want; the lines are of no interest here.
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
            // The code for a wrong argument, as opposed to one for a file that cannot be read,
            // shows that the options themselves were refused.
            EXPECT_EQ(r.error_code, VORK_ERROR_ARGUMENT) << what;
            vork_run(nullptr, &r);
            EXPECT_FALSE(file_exists(partial)) << what;
            EXPECT_EQ(read_text(report), "kept") << what;
            EXPECT_FALSE(file_exists(grid)) << what;
        }
}

// A partial run asked for a summary, a raster or an HTML report once
// completed and wrote none of them, so its host took nothing for success.
TEST(Partial, APartialRunAskedForExtraOutputsIsRefused) {
    // Goes through four output fields, one at a time, on a partial run that is otherwise filled in
    // completely.
    TempDir dir;
    write_text(dir.file("jobs"), "");
    std::string jobs = dir.file("jobs"), partial = dir.file("p.vpr"), out = dir.file("out");
    int32_t classes[] = {2};
    for (int which = 0; which < 4; ++which) {
        VorkRunOptions o;
        std::memset(&o, 0, sizeof o);
        o.size = sizeof o;
        o.joblist_path = jobs.c_str();
        o.partial_path = partial.c_str();
        o.class_count = 1;
        o.classes = classes;
        o.cell_size = 5.0f;
        o.dz_limit = 0.5f;
        o.progress = [](void*, const char*) {};
        const char** field[] = {&o.summary_path, &o.geotiff_path, &o.separation_path, &o.html_path};
        *field[which] = out.c_str();
        VorkRunResult r;
        std::memset(&r, 0, sizeof r);
        r.size = sizeof r;
        EXPECT_EQ(vork_run(&o, &r), 0) << which;
        EXPECT_EQ(r.error_code, VORK_ERROR_ARGUMENT) << which;
        // The same message is expected for each of the four fields, whichever was set.
        EXPECT_NE(std::string(r.error).find("a partial run writes no summary"), std::string::npos) << r.error;
        vork_run(nullptr, &r);
        EXPECT_FALSE(file_exists(partial)) << which;
        EXPECT_FALSE(file_exists(out)) << which;
    }
}

// Names an input file as an output in four ways, twice for a partial run and twice for a merge.
// The message must say which output meets which input.
TEST(Partial, AnOutputThatWouldOverwriteAnInputIsRefusedAndTheInputKept) {
    // A length of 60 in place of the usual 250 keeps the survey small; the content of the files
    // hardly matters here, as the paths decide.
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
        // Taken anew for each row, since the comparison has to be with the file as this command
        // found it.
        const std::string before = read_text(c.input);
        std::string err = s.dir.file("err.txt");
        int status = shell("cd " + shell_quoted(s.dir.path) + " && " + vork_cli() + c.args + " >/dev/null 2>" +
                           shell_quoted(err));
        EXPECT_NE(status, 0);
        EXPECT_NE(read_text(err).find(c.reason), std::string::npos) << read_text(err);
        EXPECT_TRUE(read_text(c.input) == before) << "the input changed";
    }
}

// First counts the calls of a good merge that can be made to fail, then repeats the merge with the
// first, the second and so on failing, and asks for a clean failure or the same result.
TEST(Partial, EveryFailingCallOfAMergeFailsCleanlyOrGivesTheSameBytes) {
#ifndef VORK_FAULT_INJECTION
    GTEST_SKIP() << "needs a build with VORK_FAULT_INJECTION";
#else
    // The survey is kept small, because the merge is repeated once for each counted call.
    MultiFileSurvey s(60.0);
    s.classes = {2};
    std::vector<std::string> partials = {s.dir.file("p0.vpr"), s.dir.file("p1.vpr")};
    // The partials are written before a fault is armed, so faults hit the merge alone.
    ASSERT_EQ(run_partial(s, partials[0], 0, 3).ok, 1);
    ASSERT_EQ(run_partial(s, partials[1], 3, 100).ok, 1);
    // With 0 no call fails: this merge gives both the reference and the number of calls to go
    // through.
    vork::fault_arm(0);
    Outputs whole = merge(s, partials);
    long calls = vork::fault_calls();
    ASSERT_EQ(whole.ok, 1) << whole.error;
    for (long n = 1; n <= calls; ++n) {
        SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(calls) + " fails");
        vork::fault_arm(n);
        Outputs out = merge(s, partials);
        // Disarmed before the checks, so that reading files and counting leaks cannot run into the
        // fault.
        vork::fault_arm(0);
        EXPECT_EQ(vork_test::leaks_found(), 0);
        // A pair table that cannot grow drops the square, as in a run.
        if (out.ok && out.dropped > 0) {
            EXPECT_TRUE(vork_test::is_complete_report(out.report));
            continue;
        }
        // A merge may survive a failing call, but then it has to give the reference bytes in full.
        if (out.ok) {
            expect_same(whole, out, "merge");
            continue;
        }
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
    // Takes a sample, as each step runs the measuring again. The step 1 + calls / 20 leads to at
    // most 20 runs: 400 calls give a step of 21, with n = 1, 22 and so on to 400.
    for (long n = 1; n <= write_calls; n += 1 + write_calls / 20) {
        // Removes the partial of an earlier round that succeeded, which would look like one left
        // behind by a failure.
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


// ---- Partials that no run writes ----------------------------------------------

// A partial written field by field, as a run lays it out, with a valid
// checksum: the merge has only its contents to refuse it by.
struct CraftedDifference {
    double dz;
    // Places in the file's `strips`, not flightline numbers: with the default list 0 means
    // flightline 7 and 1 means 65535. The two must differ, as a point is not measured on its own
    // flightline.
    int32_t point_strip, surface_strip;
    uint8_t accepted;
};

struct CraftedCell {
    int32_t row, column;
    // `obs` is a count kept as a double, so it can be given a fraction; the merge takes whole
    // numbers only.
    double sum_dz2, obs;
};

struct CraftedSquare {
    // The 40 points are those of the default file, which has this one square; the counts of the
    // squares must add up to the record count of the file.
    int32_t row = 0, column = 0, count = 40;
    vork::SquareOutcome outcome = vork::SquareOutcome::compared;
    // Decides whether the bytes of `measured` are written at all, so it changes the layout of the
    // record and not just a value.
    bool reached = true;
    // One byte for each flightline of the file, here two.
    std::vector<uint8_t> measured = {1, 1};
    int32_t strip_lines = 2;
    // Needs at least `strip_lines` elements, since put_crafted_square reads that many. The numbers
    // must stay within the accepted differences; the row with 2^40 breaks this.
    std::vector<int64_t> outside = {0, 1};
    // Three are accepted and within the limit of 0.5; 0.75 is beyond it and refused. The table of
    // refusals changes these by index.
    std::vector<CraftedDifference> differences = {
        {0.01, 0, 1, 1}, {-0.02, 1, 0, 1}, {0.75, 1, 0, 0}, {0.03, 1, 0, 1}};
    double min_u = 0, max_u = 1000, min_v = 0, max_v = 1000;   // 3 x 3 sub-areas of 500 units
    // The count follows from the bounds: 1000 units in steps of 500 give 1000 / 500 + 1 = 3. With
    // max_u at 1500 it would be 4, so the row that sets it no longer fits.
    int32_t cell_rows = 3, cell_columns = 3;
    bool has_cells = true;
    // The observations, 2 and 1, add up to the three accepted differences; the first sum is 0.01
    // squared plus 0.02 squared, 0.0005.
    std::vector<CraftedCell> cells = {{0, 0, 0.0005, 2}, {2, 1, 0.0004, 1}};
};

struct CraftedFile {
    int32_t record_count = 40;
    int32_t units_per_metre = 100;
    double cell_size = 500.0, square_size = 10000.0;   // 5 m and 100 m at 100 units per metre
    int32_t max_edge = 5;
    // The flightline numbers of the file, in the order that the places in the differences refer
    // to; 65535 is the highest number allowed.
    std::vector<int32_t> strips = {7, 65535};
    int32_t rows = 1;
    int32_t square_count = -1;   // -1: as many as `squares`
    std::vector<CraftedSquare> squares = {CraftedSquare()};
};

struct CraftedPartial {
    // Both are written into the head of the partial. The file's own cell size of 500 units must
    // agree with the 5 m here at 100 units to the metre.
    float cell_size = 5.0f, dz_limit = 0.5f;
    std::vector<CraftedFile> files = {CraftedFile()};
};

struct PartialBytes {
    // Builds the bytes in memory, so the checksum can be taken over them before anything is
    // written. Numbers go in lowest byte first, whatever the order of the machine.
    std::string bytes;
    void u8(uint8_t v) { bytes.push_back(static_cast<char>(v)); }
    void u32(uint32_t v) {
        // 0x01020304 is added as 04 03 02 01.
        for (int i = 0; i < 4; ++i) u8(static_cast<uint8_t>(v >> (8 * i)));
    }
    void u64(uint64_t v) {
        for (int i = 0; i < 8; ++i) u8(static_cast<uint8_t>(v >> (8 * i)));
    }
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    void i64(int64_t v) { u64(static_cast<uint64_t>(v)); }
    // Writes the bit pattern, so NaN and infinity reach the merge exactly as a case sets them.
    void f64(double v) { u64(vork::double_bits(v)); }
    void text(const std::string& t) {
        // The length goes first in four bytes and no zero byte follows, so an empty text is four
        // zero bytes.
        u32(static_cast<uint32_t>(t.size()));
        bytes += t;
    }
};

// Writes whatever the struct says, consistent or not; the merge is what has to object. The order
// of the lines is the format: leaving out or moving one would shift the meaning of the bytes
// behind it.
void put_crafted_square(PartialBytes* b, const CraftedSquare& q) {
    b->u8('S');
    b->i32(q.row);
    b->i32(q.column);
    b->i32(q.count);
    b->u8(static_cast<uint8_t>(q.outcome));
    b->u8(q.reached ? 1 : 0);
    // A square that was not reached has no bytes here, and a reader knows so from the flag just
    // written.
    if (q.reached)
        for (uint8_t m : q.measured) b->u8(m);
    b->i32(q.strip_lines);
    // The number of differences stands before the outside counts, the differences themselves after
    // them.
    b->i64(static_cast<int64_t>(q.differences.size()));
    for (int32_t s = 0; s < q.strip_lines; ++s) b->i64(q.outside[static_cast<size_t>(s)]);
    for (const CraftedDifference& d : q.differences) {
        b->f64(d.dz);
        b->i32(d.point_strip);
        b->i32(d.surface_strip);
        b->u8(d.accepted);
    }
    for (double bound : {q.min_u, q.max_u, q.min_v, q.max_v}) b->f64(bound);
    b->i32(q.cell_rows);
    b->i32(q.cell_columns);
    b->u8(q.has_cells ? 1 : 0);
    // Without sub-areas the record ends at the flag; not even a count of 0 follows.
    if (!q.has_cells) return;
    b->i64(static_cast<int64_t>(q.cells.size()));
    for (const CraftedCell& c : q.cells) {
        b->i32(c.row);
        b->i32(c.column);
        b->f64(c.sum_dz2);
        b->f64(c.obs);
    }
}

void put_crafted_file(PartialBytes* b, const CraftedFile& f, size_t index) {
    b->u8('F');
    // No such file is made, and yet the flawless partial merges: what the merge needs of a point
    // file is in its record.
    b->text("file" + std::to_string(index) + ".bin");
    vork::PointFileHeader h = vork_test::make_header(f.units_per_metre);
    h.record_count = f.record_count;
    // The reserved bytes are copied raw from the header, unlike the numbers around them, which go
    // through the fixed byte order.
    b->bytes.append(reinterpret_cast<const char*>(h.reserved0), sizeof h.reserved0);
    b->i32(h.record_count);
    b->i32(h.units_per_metre);
    b->f64(h.x_offset);
    b->f64(h.y_offset);
    b->f64(h.z_offset);
    b->i32(h.tag_flag);
    b->bytes.append(reinterpret_cast<const char*>(h.reserved1), sizeof h.reserved1);
    b->f64(f.cell_size);
    b->f64(f.square_size);
    b->i32(f.max_edge);
    b->i32(static_cast<int32_t>(f.strips.size()));
    for (int32_t line : f.strips) b->i32(line);
    b->i32(f.rows);
    // Lets a case claim a number of squares that differs from those that follow; a count below 0
    // means the true one.
    b->i32(f.square_count >= 0 ? f.square_count : static_cast<int32_t>(f.squares.size()));
    b->i32(0);         // no coordinate system
    b->text("");
    b->text("");
    for (const CraftedSquare& q : f.squares) put_crafted_square(b, q);
}

// Puts together head, file records, closing record and checksum. The checksum is always made to
// fit, so a refusal must come from what the fields say.
std::string crafted_bytes(const CraftedPartial& p) {
    PartialBytes b;
    // sizeof takes the array as it is declared; set_partial_version relies on the version starting
    // at byte 8 behind it.
    b.bytes.assign(vork::kPartialMagic, sizeof vork::kPartialMagic);
    b.u32(2);
    // The number of classes, then the classes themselves.
    b.i32(1);
    b.i32(2);   // class 2
    b.u32(vork::float_bits(p.cell_size));
    b.u32(vork::float_bits(p.dz_limit));
    b.text("jobs");
    for (size_t i = 0; i < p.files.size(); ++i) put_crafted_file(&b, p.files[i], i);
    int64_t entries = static_cast<int64_t>(p.files.size());
    b.u8('Z');
    // From 0 to the end of a list with as many entries as there are files, so one crafted partial
    // covers its whole job list and can be merged alone.
    b.i64(0);
    b.i64(entries);
    b.i64(entries);
    b.u32(0);
    b.bytes.append(vork::kPartialEndMagic, sizeof vork::kPartialEndMagic);
    // Taken over the bytes so far, the end magic included, so it has to be added last.
    b.u32(vork::crc32_update(vork::kCrc32Start, b.bytes.data(), b.bytes.size()));
    return b.bytes;
}

// The refusals of partials whose checksum holds but whose contents no run
// writes: each would otherwise print what no run prints ("nan" figures,
// accepted differences beyond the limit, flightlines no point can carry),
// or make a few bytes cost minutes (rows without squares, messages without
// differences). A flawless crafted partial merges, so each refusal is its
// row's one change.
TEST(Partial, PartialsNoRunWritesAreRefusedWithTheReason) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    using Change = std::function<void(CraftedPartial*)>;
    // Most rows change this square; the helper keeps each change short enough to be seen as the
    // single fault of its row.
    auto first_square = [](CraftedPartial* p) { return &p->files[0].squares[0]; };
    struct Case {
        const char* name;
        Change change;
        const char* reason;   // "" for the flawless partial
    };
    // Some changes touch two fields to reach the rule they are after. A difference of exactly 0.5
    // is refused as accepted, so the limit itself counts as beyond.
    const std::vector<Case> cases = {
        {"flawless", [](CraftedPartial*) {}, ""},
        {"NaN accepted", [&](CraftedPartial* p) { first_square(p)->differences[0].dz = nan; },
         "a height difference that is not a finite number"},
        {"infinite accepted", [&](CraftedPartial* p) { first_square(p)->differences[1].dz = -inf; },
         "a height difference that is not a finite number"},
        {"NaN refused", [&](CraftedPartial* p) { first_square(p)->differences[2].dz = nan; },
         "a height difference that is not a finite number"},
        {"accepted beyond the dz limit", [&](CraftedPartial* p) { first_square(p)->differences[2].accepted = 1; },
         "an accepted difference beyond the dz limit"},
        {"accepted at the dz limit", [&](CraftedPartial* p) { first_square(p)->differences[0].dz = 0.5; },
         "an accepted difference beyond the dz limit"},
        {"refused within the dz limit", [&](CraftedPartial* p) { first_square(p)->differences[3].accepted = 0; },
         "a refused difference within the dz limit"},
        {"measured on its own flightline",
         [&](CraftedPartial* p) { first_square(p)->differences[1].surface_strip = 1; },
         "a point measured on its own flightline"},
        {"flightline 65536", [](CraftedPartial* p) { p->files[0].strips[1] = 65536; },
         "a flightline number outside 0 to 65535"},
        {"flightline -1", [](CraftedPartial* p) { p->files[0].strips[0] = -1; },
         "a flightline number outside 0 to 65535"},
        {"200,000 flightlines",
         [](CraftedPartial* p) {
             // The point counts are raised along with the flightlines, so there are enough points
             // for them and the numbers from 65536 up are what is wrong.
             CraftedFile* f = &p->files[0];
             f->record_count = 200000;
             f->squares[0].count = 200000;
             f->strips.clear();
             for (int32_t line = 0; f->strips.size() < 200000; ++line) f->strips.push_back(line);
         },
         "a flightline number outside 0 to 65535"},
        {"more flightlines than points",
         [](CraftedPartial* p) {
             // One point cannot belong to the two flightlines of the default file. Both counts
             // change, so file and square still agree.
             CraftedFile* f = &p->files[0];
             f->record_count = 1;
             f->squares[0].count = 1;
         },
         "a flightline count its points cannot have"},
        {"200 million rows of no points",
         [](CraftedPartial* p) {
             // Flightlines and squares are cleared too, since a file without points has neither;
             // the row count is then the one thing left to refuse.
             CraftedFile* f = &p->files[0];
             f->record_count = 0;
             f->strips.clear();
             f->rows = 200000000;
             f->squares.clear();
         },
         "a row count its points cannot span"},
        {"200 million rows", [](CraftedPartial* p) { p->files[0].rows = 200000000; },
         "a row count its points cannot span"},
        {"rows past the last square", [](CraftedPartial* p) { p->files[0].rows = 3000; },
         "rows beyond the file's last square"},
        {"a first square past the first row",
         [&](CraftedPartial* p) {
             // With two rows the square in row 1 lies inside the file, so what remains wrong is
             // that the first row holds no square.
             p->files[0].rows = 2;
             first_square(p)->row = 1;
         },
         "a first square outside the first row"},
        {"squares of a file of no points",
         [](CraftedPartial* p) {
             // Points, flightlines and rows are those of an empty file, while its one square is
             // still there.
             p->files[0].record_count = 0;
             p->files[0].strips.clear();
             p->files[0].rows = 0;
         },
         "a square count its points cannot fill"},
        {"fewer points in the squares than in the file", [](CraftedPartial* p) { p->files[0].record_count = 41; },
         "squares that hold fewer points than the file"},
        {"more points in a square than in the file", [&](CraftedPartial* p) { first_square(p)->count = 41; },
         "a square point count the file's points cannot fill"},
        {"a compared square of 9 points",
         [&](CraftedPartial* p) {
             // Lowered in the file and in the square alike, so the sum still fits and the outcome
             // is judged against the 9 points.
             p->files[0].record_count = 9;
             first_square(p)->count = 9;
         },
         "an outcome the square's point count cannot have"},
        {"more measured flightlines than points make",
         [&](CraftedPartial* p) {
             // 21 points are few enough to rule out the two flightlines marked as measured, while
             // the file and square counts stay equal.
             p->files[0].record_count = 21;
             first_square(p)->count = 21;
         },
         "more measured flightlines than the square's points make"},
        {"strip lines of a square not measured",
         [&](CraftedPartial* p) {
             // Outcome and flag are those of a dropped square, but its two strip lines stay, which
             // belong to a measured one.
             CraftedSquare* q = first_square(p);
             q->outcome = vork::SquareOutcome::dropped;
             q->reached = false;
         },
         "strip lines of a square that measuring did not print"},
        {"2^40 outside-matrix messages", [&](CraftedPartial* p) { first_square(p)->outside[1] = int64_t{1} << 40; },
         "more outside-matrix messages than accepted differences"},
        {"a sub-area sum that is NaN", [&](CraftedPartial* p) { first_square(p)->cells[1].sum_dz2 = nan; },
         "sub-area sums no measurement gives"},
        {"a negative sub-area sum", [&](CraftedPartial* p) { first_square(p)->cells[0].sum_dz2 = -1e-4; },
         "sub-area sums no measurement gives"},
        {"half an observation", [&](CraftedPartial* p) { first_square(p)->cells[0].obs = 1.5; },
         "sub-area sums no measurement gives"},
        {"sub-areas that do not fit the bounds", [&](CraftedPartial* p) { first_square(p)->max_u = 1500; },
         "sub-areas that do not fit the square's bounds"},
        {"bounds that are not numbers",
         [&](CraftedPartial* p) {
             // Comparisons with NaN are false, so a check that merely looks for bounds in the
             // wrong order would let these through.
             first_square(p)->min_v = nan;
             first_square(p)->max_v = nan;
         },
         "sub-areas that do not fit the square's bounds"},
        {"other file settings", [](CraftedPartial* p) { p->files[0].cell_size = 1000.0; },
         "file settings other than the run's in the file's units"},
        {"a NaN cell size", [](CraftedPartial* p) { p->cell_size = std::nanf(""); },
         "a cell size or dz limit no run takes"},
        {"a NaN dz limit", [](CraftedPartial* p) { p->dz_limit = std::nanf(""); },
         "a cell size or dz limit no run takes"},
    };
    // Provides a directory and output names; its classes and settings are not used by a merge.
    Survey s;
    const std::string path = s.dir.file("crafted.vpr");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from a flawless partial for each row, so changes do not add up.
        CraftedPartial p;
        c.change(&p);
        write_text(path, crafted_bytes(p));
        // Put there again for each row, as a refused merge must leave the report empty whatever
        // stood in it.
        write_text(s.dir.file("merged_report.txt"), "stale\n");
        Outputs out = merge(s, {path});
        if (c.reason[0] == '\0') {
            EXPECT_EQ(out.ok, 1) << out.error;
            EXPECT_TRUE(vork_test::is_complete_report(out.report));
            continue;
        }
        EXPECT_EQ(out.ok, 0);
        // The message has to start with the path and the bracket, so a reason found elsewhere in
        // another message would not do.
        EXPECT_NE(out.error.find("partial " + path + ": holds what no run writes (" + c.reason), std::string::npos)
            << out.error;
        EXPECT_EQ(out.report, "");
    }
}

// A file of as many flightlines as their numbers allow merges: its tables
// are entered once per flightline, not searched.
TEST(Partial, AFileOfEveryFlightlineNumberMerges) {
    CraftedPartial p;
    // The first round uses the file that CraftedPartial begins with, the second adds one. `f` is
    // fetched after the addition, because push_back may move the files.
    for (int k = 0; k < 2; ++k) {
        if (k == 1) p.files.push_back(CraftedFile());
        CraftedFile* f = &p.files.back();
        f->strips.clear();
        // The second file lists the numbers backwards: place 0 is flightline 0 in the first and
        // 65535 in the second. Places therefore cannot pass for numbers, and each one has to be
        // looked up.
        for (int32_t line = 0; line < 65536; ++line) f->strips.push_back(k ? 65535 - line : line);
        // One point for each flightline, the fewest that a file with this many flightlines can
        // have.
        f->record_count = 65536;
        CraftedSquare* q = &f->squares[0];
        q->count = 65536;
        // A dropped square needs no differences, strip lines or sub-areas, so the partial stays
        // small and the flightline tables are what is tried.
        q->outcome = vork::SquareOutcome::dropped;
        q->reached = false;
        q->strip_lines = 0;
        q->differences.clear();
        q->has_cells = false;
    }
    Survey s;
    const std::string path = s.dir.file("lines.vpr");
    write_text(path, crafted_bytes(p));
    Outputs out = merge(s, {path});
    EXPECT_EQ(out.ok, 1) << out.error;
    // One dropped square from each of the two files, which also shows that both were replayed.
    EXPECT_EQ(out.dropped, 2);
    EXPECT_TRUE(vork_test::is_complete_report(out.report));
}

}  // namespace
