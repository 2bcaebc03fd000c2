// vork-mpi: one run spread over the ranks of an MPI job. Rank 0 reads the
// job list, hands its point-file entries to the other ranks as they become
// free (the largest file first), and commits their partial results in
// job-list order through vork_run's merge, holding only the partials that
// arrived ahead of the next one to commit. Each other rank runs the entries
// it is given, on its threads, as partials (vork run --partial --entries
// E:E+1) and sends them back. The outputs are those of one vork run.
#include <mpi.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/temp_registry.h"
#include "cli_parse.h"
#include "commands.h"
#include "job_entries.h"
#include "run/input_checks.h"
#include "vork.h"

namespace {

const char kUsage[] =
    "usage: mpirun -np N vork-mpi run JOBLIST REPORT GRID [options]\n"
    "\n"
    "Runs the job list over the ranks of an MPI job: rank 0 hands the point\n"
    "files to the other ranks (largest first) and writes REPORT and GRID from\n"
    "their partial results, byte for byte what vork run JOBLIST REPORT GRID\n"
    "writes. With one rank, rank 0 runs the job itself.\n"
    "\n"
    "options (as vork run):\n"
    "  --classes LIST     point classes to compare (default 2)\n"
    "  --cell-size M      side of a sub-area in metres (default 5)\n"
    "  --dz-limit M       largest accepted height difference in metres (default 0.5)\n"
    "  --threads N        threads per rank (default 0: one per CPU the launcher gave\n"
    "                     the rank: its affinity mask and cgroup CPU quota)\n"
    "  --hold-mb N        partials rank 0 may hold ahead of the next entry to\n"
    "                     commit before it hands out entries in job-list order\n"
    "                     instead of largest first (default 1024)\n"
    "  --quiet            no progress lines\n"
    "\n"
    "Exit status: as vork run (0, 1 failed, 2 usage error, 3 with gaps).\n";

// Message tags between rank 0 and the others.
enum Tag { kTagTask = 1, kTagHead = 2, kTagData = 3 };
constexpr int64_t kStop = -1;
// Bytes per message; MPI counts in int.
constexpr int64_t kChunk = 1 << 30;

struct MpiOptions {
    std::string joblist, report, grid;
    std::vector<int32_t> classes;
    float cell_size = 5.0f;
    float dz_limit = 0.5f;
    int32_t threads = 0;
    int quiet = 0;
    int64_t hold_bytes = int64_t{1024} << 20;
};

const vork_tool::CliOption kOptions[] = {
    {"--quiet", nullptr, 0}, {"--classes", nullptr, 1}, {"--cell-size", nullptr, 1},
    {"--dz-limit", nullptr, 1}, {"--threads", nullptr, 1}, {"--hold-mb", nullptr, 1},
};

// -1 to go on, else the exit status.
int parse_options(int argc, char** argv, MpiOptions* o, int speak) {
    using namespace vork_tool;
    o->classes = {2};
    if (argc < 2 || std::strcmp(argv[1], "run") != 0) {
        if (speak) std::fputs(kUsage, stderr);
        return 2;
    }
    CliScan scan;
    cli_scan_init(&scan, argc - 1, argv + 1, kOptions, sizeof kOptions / sizeof kOptions[0],
                  kCliDashWordsArePositional);
    std::vector<std::string> positional;
    const char* bad = nullptr;
    for (CliEvent e; (e = cli_next(&scan)) != CliEvent::done && !bad;) {
        if (e == CliEvent::help) {
            if (speak) std::fputs(kUsage, stdout);
            return 0;
        }
        if (e == CliEvent::positional) positional.push_back(scan.arg);
        else if (e != CliEvent::option) bad = scan.arg;
        else {
            const std::string name = scan.option->name;
            int64_t n = 0;
            if (name == "--quiet") o->quiet = 1;
            else if (name == "--classes" && !parse_int_list(scan.value, &o->classes)) bad = scan.value;
            else if (name == "--cell-size" && !parse_float(scan.value, &o->cell_size)) bad = scan.value;
            else if (name == "--dz-limit" && !parse_float(scan.value, &o->dz_limit)) bad = scan.value;
            else if (name == "--threads" && !parse_thread_count(scan.value, &o->threads)) bad = scan.value;
            else if (name == "--hold-mb") {
                if (!parse_int64(scan.value, &n) || n < 0 || n > (int64_t{1} << 40)) bad = scan.value;
                o->hold_bytes = n << 20;
            }
        }
    }
    if (bad) return speak ? usage_errorf("vork-mpi run", "bad argument '%s'", bad) : 2;
    if (positional.size() != 3)
        return speak ? usage_errorf("vork-mpi run", "expected JOBLIST REPORT GRID, got %zu argument%s",
                                    positional.size(), positional.size() == 1 ? "" : "s")
                     : 2;
    o->joblist = positional[0];
    o->report = positional[1];
    o->grid = positional[2];
    return -1;
}

void discard_line(void*, const char*) {}

VorkRunOptions run_options(const MpiOptions& m) {
    VorkRunOptions o;
    std::memset(&o, 0, sizeof o);
    o.size = sizeof o;
    o.joblist_path = m.joblist.c_str();
    o.class_count = static_cast<int32_t>(m.classes.size());
    o.classes = m.classes.data();
    o.cell_size = m.cell_size;
    o.dz_limit = m.dz_limit;
    o.thread_count = m.threads;
    return o;
}

// ---- The other ranks ------------------------------------------------------------

void send_result(int64_t entry, int64_t ok, const std::string& bytes) {
    int64_t head[3] = {entry, ok, static_cast<int64_t>(bytes.size())};
    MPI_Send(head, 3, MPI_INT64_T, 0, kTagHead, MPI_COMM_WORLD);
    for (int64_t at = 0; at < head[2]; at += kChunk) {
        int n = static_cast<int>(std::min(kChunk, head[2] - at));
        MPI_Send(bytes.data() + at, n, MPI_BYTE, 0, kTagData, MPI_COMM_WORLD);
    }
}

int read_whole(const std::string& path, std::string* bytes) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return 0;
    char buffer[1 << 16];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes->append(buffer, n);
    int ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// A test of the run's failure handling: the rank named by VORK_MPI_TEST_KILL_RANK
// kills itself when it is given its first entry.
void maybe_die(int rank) {
    const char* victim = std::getenv("VORK_MPI_TEST_KILL_RANK");
    if (victim && std::atoi(victim) == rank) std::raise(SIGKILL);
}

void keep_line(void* user, const char* line) { static_cast<std::string*>(user)->append(line); }

// Runs entry `entry` as a partial in the temporary directory and sends it;
// a failure sends the entry's progress lines, a NUL and the reason, so that
// rank 0 prints what one run prints up to the failure.
void run_entry(const MpiOptions& m, const std::string& folder, int64_t entry) {
    std::string partial = folder + "/0";
    VorkRunOptions o = run_options(m);
    o.partial_path = partial.c_str();
    o.entry_slice = 1;
    o.entry_from = entry;
    o.entry_to = entry + 1;
    std::string lines, bytes;
    o.progress = keep_line;
    o.progress_user = &lines;
    int64_t ok = vork_run(&o, nullptr) == 1;
    if (ok && !read_whole(partial, &bytes)) {
        ok = 0;
        bytes = "cannot read back the partial " + partial;
    }
    if (!ok && bytes.empty()) bytes = vork_last_error();
    if (!ok) bytes = lines + '\0' + bytes;
    std::remove(partial.c_str());
    send_result(entry, ok, bytes);
}

// The rank's partials go into a folder of its own in the temporary folder,
// so that no other file there (a symbolic link planted under a name the
// rank would use) is written through. "" when it cannot be made.
std::string make_rank_folder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vork-mpi-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    return mkdtemp(name.data()) ? std::string(name.data()) : std::string();
}

void serve(const MpiOptions& m, int rank) {
    std::string folder = make_rank_folder();
    // After a signal, its one partial ("0") and the folder go.
    int slot = folder.empty() ? -1 : vork::temp_register_folder(folder.c_str());
    vork::temp_set_file_count(slot, 1);
    for (int first = 1;; first = 0) {
        int64_t entry;
        MPI_Recv(&entry, 1, MPI_INT64_T, 0, kTagTask, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        if (entry == kStop) break;
        if (first) maybe_die(rank);
        if (folder.empty()) send_result(entry, 0, std::string("\0", 1) + "cannot create a temporary folder: " +
                                                      std::strerror(errno));
        else run_entry(m, folder, entry);
    }
    if (!folder.empty()) rmdir(folder.c_str());
    vork::temp_release(slot);
}

// ---- Rank 0 ---------------------------------------------------------------------

struct Arrived {
    int ok;
    std::string bytes;   // the partial, or the reason of a failure
    std::string lines;   // of a failure: the entry's progress lines
    int rank;
};

struct Coordinator {
    int ranks;
    int show_lines;                 // progress lines go to standard output
    std::vector<std::string> paths;
    std::vector<int64_t> order;     // entries, largest file first
    size_t dispatched;              // entries handed out
    size_t next_largest;            // in `order`: the next one perhaps not handed out
    int64_t next_in_list;           // the first entry perhaps not handed out
    std::vector<char> sent;         // per entry: handed out
    int64_t hold_bytes;             // beyond this much held, job-list order
    std::vector<int> idle;          // ranks waiting for an entry
    std::map<int64_t, Arrived> ahead;
    int64_t next_commit;
    Arrived current;                // the block handed to the merge
    std::string name;
    int64_t peak_held;              // most bytes held at once
    int64_t held;
};

int64_t file_size(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

void plan(Coordinator* c) {
    std::vector<int64_t> sizes;
    for (const std::string& p : c->paths) sizes.push_back(file_size(p));
    for (int64_t i = 0; i < static_cast<int64_t>(c->paths.size()); ++i) c->order.push_back(i);
    std::stable_sort(c->order.begin(), c->order.end(),
                     [&](int64_t a, int64_t b) { return sizes[a] > sizes[b]; });
}

// The next entry to hand out: the largest left, or, while rank 0 holds
// more than its budget of partials waiting for an earlier entry, the first
// entry left in job-list order, so that the commit moves on and frees them.
int64_t pick_entry(Coordinator* c) {
    if (c->held > c->hold_bytes) {
        while (c->sent[static_cast<size_t>(c->next_in_list)]) ++c->next_in_list;
        return c->next_in_list;
    }
    while (c->sent[static_cast<size_t>(c->order[c->next_largest])]) ++c->next_largest;
    return c->order[c->next_largest];
}

void dispatch(Coordinator* c) {
    while (!c->idle.empty() && c->dispatched < c->order.size()) {
        int rank = c->idle.back();
        c->idle.pop_back();
        int64_t entry = pick_entry(c);
        c->sent[static_cast<size_t>(entry)] = 1;
        c->dispatched += 1;
        MPI_Send(&entry, 1, MPI_INT64_T, rank, kTagTask, MPI_COMM_WORLD);
    }
}

// Receives one result from whichever rank sends first; 0 when MPI failed.
int receive_one(Coordinator* c, std::string* error) {
    int64_t head[3];
    MPI_Status status;
    if (MPI_Recv(head, 3, MPI_INT64_T, MPI_ANY_SOURCE, kTagHead, MPI_COMM_WORLD, &status) != MPI_SUCCESS) {
        *error = "lost contact with a rank";
        return 0;
    }
    int from = status.MPI_SOURCE;
    Arrived a;
    a.ok = head[1] == 1;
    a.rank = from;
    a.bytes.resize(static_cast<size_t>(head[2]));
    for (int64_t at = 0; at < head[2]; at += kChunk) {
        int n = static_cast<int>(std::min(kChunk, head[2] - at));
        if (MPI_Recv(&a.bytes[static_cast<size_t>(at)], n, MPI_BYTE, from, kTagData, MPI_COMM_WORLD,
                     MPI_STATUS_IGNORE) != MPI_SUCCESS) {
            *error = "lost contact with rank " + std::to_string(from);
            return 0;
        }
    }
    if (!a.ok) {
        size_t end = a.bytes.find('\0');
        if (end != std::string::npos) {
            a.lines = a.bytes.substr(0, end);
            a.bytes.erase(0, end + 1);
        }
    }
    c->held += head[2];
    c->peak_held = std::max(c->peak_held, c->held);
    c->ahead[head[0]] = std::move(a);
    c->idle.push_back(from);
    dispatch(c);
    return 1;
}

// The merge's source of partials: the next entry's, waiting for it while
// handing out the rest.
int32_t next_partial(void* user, const void** data, size_t* size, const char** name, char* error,
                     size_t error_size) {
    Coordinator* c = static_cast<Coordinator*>(user);
    c->held -= static_cast<int64_t>(c->current.bytes.size());
    c->current = Arrived{};
    if (c->next_commit == static_cast<int64_t>(c->paths.size())) return VORK_PARTIAL_NONE_LEFT;
    std::string failure;
    while (c->ahead.find(c->next_commit) == c->ahead.end())
        if (!receive_one(c, &failure)) {
            std::snprintf(error, error_size, "%s", failure.c_str());
            return VORK_PARTIAL_HOST_FAILED;
        }
    auto it = c->ahead.find(c->next_commit);
    c->current = std::move(it->second);
    c->ahead.erase(it);
    int64_t entry = c->next_commit++;
    if (!c->current.ok) {
        // What one run prints of this entry before it fails.
        if (c->show_lines) {
            std::fputs(c->current.lines.c_str(), stdout);
            std::fflush(stdout);
        }
        std::snprintf(error, error_size, "rank %d failed on entry %lld (%s): %s", c->current.rank,
                      static_cast<long long>(entry), c->paths[static_cast<size_t>(entry)].c_str(),
                      c->current.bytes.c_str());
        return VORK_PARTIAL_HOST_FAILED;
    }
    c->name = "of entry " + std::to_string(entry) + " from rank " + std::to_string(c->current.rank);
    *data = c->current.bytes.data();
    *size = c->current.bytes.size();
    *name = c->name.c_str();
    return VORK_PARTIAL_GIVEN;
}

void stop_ranks(Coordinator* c) {
    // Ranks still busy (after a failure) send their result first; it is
    // received and dropped, and nothing more is handed out.
    c->dispatched = c->order.size();
    std::string ignored;
    while (static_cast<int>(c->idle.size()) < c->ranks - 1 && receive_one(c, &ignored)) {
    }
    int64_t stop = kStop;
    for (int r = 1; r < c->ranks; ++r) MPI_Send(&stop, 1, MPI_INT64_T, r, kTagTask, MPI_COMM_WORLD);
}

// vork_run with a fresh result record; standard output is flushed after it,
// so that every progress line is out before anything else is said.
int32_t run_flushed(const VorkRunOptions* o, VorkRunResult* result) {
    std::memset(result, 0, sizeof *result);
    result->size = sizeof *result;
    int32_t ok = vork_run(o, result);
    std::fflush(stdout);
    return ok;
}

// The whole run on this process: one rank, or a job list that cannot be
// read or is empty (vork_run then fails or succeeds as vork run would).
int run_here(const MpiOptions& m) {
    VorkRunOptions o = run_options(m);
    o.report_path = m.report.c_str();
    o.grid_path = m.grid.c_str();
    if (m.quiet) o.progress = discard_line;
    VorkRunResult result;
    int32_t ok = run_flushed(&o, &result);
    return vork_tool::finish_run("vork-mpi", ok, &result);
}

// 1 when a run of the job list would start; else 0, with the reason said.
int check_outputs(const MpiOptions& m) {
    VorkRunOptions o = run_options(m);
    o.report_path = m.report.c_str();
    o.grid_path = m.grid.c_str();
    vork::RunError error{};
    if (vork::check_run_files(&o, &error)) return 1;
    std::fprintf(stderr, "vork-mpi: %s\n", error.text);
    return 0;
}

int coordinate(const MpiOptions& m, int ranks) {
    Coordinator c;
    c.ranks = ranks;
    c.show_lines = !m.quiet;
    c.dispatched = 0;
    c.next_largest = 0;
    c.next_in_list = 0;
    c.hold_bytes = m.hold_bytes;
    c.next_commit = 0;
    c.peak_held = c.held = 0;
    if (ranks == 1 || vork_tool::list_job_entries(m.joblist, &c.paths) != vork_tool::JobEntries::read || c.paths.empty()) {
        int status = run_here(m);
        for (int r = ranks - 1; r >= 1; --r) c.idle.push_back(r);
        stop_ranks(&c);
        return status;
    }
    for (int r = ranks - 1; r >= 1; --r) c.idle.push_back(r);
    // The merge below sees partials, not the job list: the checks a run of
    // the job list makes (its outputs against the job list and every point
    // file it names) are made here, before any rank starts and before the
    // merge empties its outputs.
    if (!check_outputs(m)) {
        stop_ranks(&c);
        return 1;
    }
    plan(&c);
    c.sent.assign(c.paths.size(), 0);
    dispatch(&c);
    VorkRunOptions o;
    std::memset(&o, 0, sizeof o);
    o.size = sizeof o;
    o.report_path = m.report.c_str();
    o.grid_path = m.grid.c_str();
    o.next_partial = next_partial;
    o.partial_user = &c;
    if (m.quiet) o.progress = discard_line;
    VorkRunResult result;
    int32_t ok = run_flushed(&o, &result);
    stop_ranks(&c);
    if (std::getenv("VORK_MPI_STATS"))
        std::fprintf(stderr, "vork-mpi: at most %lld bytes of partials held on rank 0\n",
                     static_cast<long long>(c.peak_held));
    return vork_tool::finish_run("vork-mpi", ok, &result);
}

}  // namespace

int main(int argc, char** argv) {
    int provided = 0;
    MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
    MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
    // A rank's partials in the making go when mpirun passes on a signal.
    vork::remove_temps_on_signals();
    int rank = 0, ranks = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &ranks);
    MpiOptions m;
    int status = parse_options(argc, argv, &m, rank == 0);
    if (status < 0) {
        if (rank == 0) status = coordinate(m, ranks);
        else {
            serve(m, rank);
            status = 0;
        }
    }
    MPI_Finalize();
    return status;
}
