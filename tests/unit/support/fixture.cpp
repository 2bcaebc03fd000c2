// Test fixtures: temporary directories, point files, captured output.
#include "fixture.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a macro, Clang through __has_feature. The Clang test is
// nested because a preprocessor without __has_feature could not parse the call in a shared
// condition.
#define VORK_TEST_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORK_TEST_LEAK_CHECK 1
#endif
#endif
#ifdef VORK_TEST_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

#include "run/plain_run.h"
#include "synth.h"
#include "vork.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace vork_test {

// mkdtemp replaces the six X's in place, so it needs a writable buffer ending in a null byte
// rather than the pattern string. The path is read back from that buffer afterwards, when it holds
// the real name.
TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vork-test-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) throw std::runtime_error("cannot create a temporary directory");
    path = name.data();
}

TempDir::~TempDir() {
    std::error_code ignored;
    // A test may have taken away rights on its directory, and without them the entries could not
    // be deleted. Only the directory itself gets them back, not what lies below it. Both calls
    // report failure through the error code, because an exception leaving a destructor would end
    // the test program.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path, ignored);
}

vork::PointRecord make_point(int32_t x, int32_t y, int32_t z, uint8_t point_class, uint16_t line) {
    vork::PointRecord r;
    // Fields without a parameter here stay zero. The record goes to the file as its raw bytes, so
    // they must be set.
    std::memset(&r, 0, sizeof r);
    r.x = x;
    r.y = y;
    r.z = z;
    r.point_class = point_class;
    r.line = line;
    return r;
}

vork::PointFileHeader make_header(int32_t units_per_metre, double x_offset, double y_offset,
                                  double z_offset) {
    vork::PointFileHeader h;
    std::memset(&h, 0, sizeof h);
    h.units_per_metre = units_per_metre;
    h.x_offset = x_offset;
    h.y_offset = y_offset;
    h.z_offset = z_offset;
    h.tag_flag = 1;
    return h;
}

// The header is taken by value, so the caller's copy keeps its record_count. An override of 0 or
// more is written as it is, even against the data: 3 points with an override of 10 give a header
// promising 10 records with 3 behind it, and read_point_file then returns 3.
void write_point_file(const std::string& path, vork::PointFileHeader header,
                      const std::vector<vork::PointRecord>& points, int64_t record_count_override) {
    header.record_count = record_count_override >= 0 ? static_cast<int32_t>(record_count_override)
                                                     : static_cast<int32_t>(points.size());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&header), sizeof header);
    const char tag[4] = {0, 0, 0, 0};
    for (const vork::PointRecord& p : points) {
        out.write(reinterpret_cast<const char*>(&p), sizeof p);
        if (header.tag_flag > 0) out.write(tag, sizeof tag);
    }
    if (!out) throw std::runtime_error("cannot write " + path);
}

// The paths and the class array are stored as pointers, not copied, so the caller must keep them
// alive until the run is over.
VorkRunOptions run_options(const char* report, const char* grid, const int32_t* classes, int32_t class_count,
                           float cell_size, float dz_limit) {
    VorkRunOptions o;
    std::memset(&o, 0, sizeof o);
    o.size = sizeof o;
    o.report_path = report;
    o.grid_path = grid;
    o.class_count = class_count;
    o.classes = classes;
    o.cell_size = cell_size;
    o.dz_limit = dz_limit;
    return o;
}

int leaks_found() {
#ifdef VORK_TEST_LEAK_CHECK
    // The recoverable check returns after reporting, so the test program goes on and can ask again
    // later.
    return __lsan_do_recoverable_leak_check();
#else
    return 0;
#endif
}

PointFileContents read_point_file(const std::string& path) {
    // Zeroed first, so a file too short for any header byte leaves record_count at 0 and the loop
    // below does not run. The checks are EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    PointFileContents f{};
    FILE* s = std::fopen(path.c_str(), "rb");
    EXPECT_NE(s, nullptr) << path;
    if (!s) return f;
    EXPECT_EQ(std::fread(&f.header, sizeof f.header, 1, s), 1u) << path;
    uint8_t tag[4];
    size_t tag_bytes = f.header.tag_flag > 0 ? sizeof tag : 0;
    for (int32_t i = 0; i < f.header.record_count; ++i) {
        vork::PointRecord r;
        // A record counts only when its tag is whole too. Without tags tag_bytes is 0, fread
        // returns 0, and the comparison still holds.
        if (std::fread(&r, sizeof r, 1, s) != 1 || std::fread(tag, 1, tag_bytes, s) != tag_bytes) break;
        f.records.push_back(r);
    }
    std::fclose(s);
    return f;
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A file that cannot be opened reads as an empty string; run_point_file relies on this when a run
// writes no output.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string read_rest(FILE* stream) {
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0) text.append(buffer, n);
    return text;
}

std::string rewound_text(FILE* stream) {
    std::rewind(stream);
    return read_rest(stream);
}

// The end comes only when every copy of the write end is closed, so a caller holding one itself
// must close it first, or this waits for ever.
std::string read_fd_to_end(int fd) {
    std::string bytes;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(n));
    return bytes;
}

std::string command_output(const std::string& command, int* status) {
    *status = -1;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "";
    // Read to the end before pclose, since a command with much output would otherwise still be
    // writing into the pipe. The status is a wait status, not the exit code: on Linux an exit with
    // 1 shows as 256.
    std::string output = read_rest(pipe);
    *status = pclose(pipe);
    return output;
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

namespace {

// Runs `call` with the file descriptor `fd` (and its stdio stream) sent to a
// temporary file; returns what was written.
std::string capture_fd(int fd, FILE* stream, const std::function<void()>& call) {
    // Text already buffered belongs to the old target and must leave before the switch. The flush
    // after the call does the same for the call's own text, which would otherwise come out on the
    // restored descriptor.
    std::fflush(stream);
    FILE* sink = std::tmpfile();
    int saved = dup(fd);
    // Switching the descriptor rather than the stream also catches output written past stdio.
    dup2(fileno(sink), fd);
    call();
    std::fflush(stream);
    dup2(saved, fd);
    close(saved);
    // The duplicate descriptor shares its file position with the sink, which therefore stands at
    // the end of the text and has to be rewound.
    std::string text = rewound_text(sink);
    std::fclose(sink);
    return text;
}

}  // namespace

std::string capture_stdout(const std::function<void()>& call) { return capture_fd(STDOUT_FILENO, stdout, call); }

// The arguments are taken by value because the command gets writable pointers into them. As for a
// real main, argv ends with a null pointer that argc does not count. The standard output capture
// runs inside the standard error one, so both are in force during the call.
ToolRun run_tool(int (*command)(int, char**), std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ToolRun run{};
    run.err = capture_fd(STDERR_FILENO, stderr, [&] {
        run.out = capture_stdout([&] { run.status = command(static_cast<int>(args.size()), argv.data()); });
    });
    return run;
}

namespace {

void append_dz_stats(std::string* text, const VorkDzStats& d) {
    // Large enough for extreme values: 20 characters for the count, 24 for each of three doubles
    // and 4 spaces make 96, plus the null byte.
    char cell[128];
    std::snprintf(cell, sizeof cell, " %lld %a %a %a", static_cast<long long>(d.observations), d.mean, d.rms,
                  d.max_dz);
    text->append(cell);
}

}  // namespace

// The doubles in hexadecimal, so that a difference in the last bit shows.
std::string pair_table_text(const VorkRunResult& r) {
    std::string text;
    // Pairs keep the record's order, so two texts are equal only when the order agrees as well.
    for (int32_t i = 0; i < r.pair_count; ++i) {
        const VorkPairStats& p = r.pairs[i];
        text += std::to_string(p.point_line) + " " + std::to_string(p.surface_line);
        append_dz_stats(&text, p.all);
        append_dz_stats(&text, p.accepted);
        text += " " + std::to_string(p.verdict) + "\n";
    }
    return text;
}

RunCapture run_main_vork(const RunCall& call) {
    RunCapture r;
    r.out = capture_stdout([&] {
        r.result = main_vork(call.joblist.c_str(), call.report.c_str(), call.grid.c_str(),
                             static_cast<int32_t>(call.classes.size()), call.classes.data(),
                             call.cell_size, call.dz_limit);
    });
    r.error = vork_last_error();
    // Outputs that are no regular files (a FIFO, /dev/full) are not read.
    auto read_output = [](const std::string& path) {
        // With an error code a missing path gives false instead of an exception. Reading a FIFO
        // could block for want of a writer, and /dev/full never comes to an end.
        std::error_code ec;
        return std::filesystem::is_regular_file(path, ec) ? read_text(path) : std::string();
    };
    r.report = read_output(call.report);
    r.grid = read_output(call.grid);
    return r;
}

// Points come row by row with x running fastest, so point (i, j) is at index j * nx + i. Height
// depends on i alone: z0 = 10 and dz_per_x = 5 give 10, 15, 20 along every row, whatever the
// spacing.
std::vector<vork::PointRecord> lattice(int32_t x0, int32_t y0, int32_t nx, int32_t ny, int32_t spacing,
                                       int32_t z0, uint8_t point_class, uint16_t line,
                                       int32_t dz_per_x) {
    std::vector<vork::PointRecord> points;
    for (int32_t j = 0; j < ny; ++j)
        for (int32_t i = 0; i < nx; ++i)
            points.push_back(make_point(x0 + i * spacing, y0 + j * spacing, z0 + dz_per_x * i,
                                        point_class, line));
    return points;
}

}  // namespace vork_test

// ---- Hostile input and failing machines --------------------------------------

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#if defined(__SANITIZE_ADDRESS__)
#define VORK_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORK_TEST_ASAN 1
#endif
#endif

#ifdef VORK_TEST_ASAN
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace vork_test {

namespace {

#ifdef VORK_TEST_ASAN
// The hooks take no context, so the child's limit lives here.
size_t g_child_allocation_limit = 0;
// Compares each request by itself and keeps no running total; a request of exactly the limit
// passes. _exit ends the child at once, without handlers that might allocate again.
void end_child_on_large_allocation(const volatile void*, size_t size) {
    if (size > g_child_allocation_limit) _exit(112);
}
void ignore_free(const volatile void*) {}
#endif

// Caps the child's allocations (see run_with_small_heap).
void limit_child_heap(size_t limit_bytes) {
#ifdef VORK_TEST_ASAN
    // Set before the hooks go in, because the hook would otherwise measure the first allocation
    // against a limit of 0.
    g_child_allocation_limit = limit_bytes;
    __sanitizer_install_malloc_and_free_hooks(end_child_on_large_allocation, ignore_free);
#else
    unsigned long pages = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    // The first field of statm is the whole virtual size in pages, the quantity RLIMIT_AS caps.
    // With 5000 pages of 4096 bytes and a limit of 1,000,000 the cap is 21,480,000 bytes. If it
    // cannot be read or set, the child exits nonzero, so an uncapped run does not pass for a
    // finished one.
    if (!statm || std::fscanf(statm, "%lu", &pages) != 1) _exit(113);
    std::fclose(statm);
    rlim_t cap = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + limit_bytes;
    struct rlimit limit = {cap, cap};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(113);
#endif
}

}  // namespace

// Joining the pieces gives the text back: "a\nb" becomes "a\n" and "b", and an empty text gives no
// lines.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

bool is_complete_report(const std::string& text) {
    static const char head[] = " VORK (Velmora) output report\n";
    static const char last[] = "      98 % has RMS below ";
    // This also turns away an empty text, for which lines.back() below would have no element.
    if (text.compare(0, sizeof head - 1, head) != 0) return false;
    std::vector<std::string> lines = split_lines(text);
    const std::string& end = lines.back();
    // The fixed start has 25 characters and the ending 4. sizeof counts the null byte, so the size
    // must exceed 29, which leaves at least one character for the figure between them.
    return end.compare(0, sizeof last - 1, last) == 0 && end.size() > sizeof last + 3 &&
           end.compare(end.size() - 4, 4, " mm\n") == 0;
}

ChildOutcome run_with_small_heap(size_t limit_bytes, const std::function<std::string()>& call) {
    ChildOutcome outcome = {false, ""};
    int fds[2];
    if (pipe(fds) != 0) return outcome;
    // The child inherits the stdio buffers, so text left in them could be printed twice.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return outcome;
    }
    if (pid == 0) {
        close(fds[0]);
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, STDOUT_FILENO);
        limit_child_heap(limit_bytes);
        std::string text = call();
        std::fflush(stdout);
        size_t done = 0;
        // A pipe may take only part of a long text at a time, so writing goes on from where it
        // stopped.
        while (done < text.size()) {
            ssize_t n = write(fds[1], text.data() + done, text.size() - done);
            if (n <= 0) _exit(114);
            done += static_cast<size_t>(n);
        }
        _exit(0);  // no leak check, no atexit handlers of the parent's test run
    }
    // While the parent holds this write end, read_fd_to_end would never see the end of the stream.
    close(fds[1]);
    // Read before waiting: a child whose text overfills the pipe blocks until someone reads, and
    // would never exit. After a failure the output may hold part of the text, so finished has to
    // be checked first.
    outcome.output = read_fd_to_end(fds[0]);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return outcome;
}

std::vector<vork::PointRecord> overlap(int32_t x0, int32_t y0, int32_t n, uint16_t line_a, uint16_t line_b) {
    std::vector<vork::PointRecord> points = lattice(x0, y0, n, n, 100, 0, 2, line_a);
    std::vector<vork::PointRecord> b = lattice(x0 + 50, y0 + 50, n, n, 100, 10, 2, line_b);
    points.insert(points.end(), b.begin(), b.end());
    return points;
}

// The path members are initialised in their order of declaration, after dir, so the directory
// exists and the names are ready when this body writes the files.
TwoFileSurvey::TwoFileSurvey() {
    write_point_file(a, make_header(100), overlap(0, 0, 8, 1, 2));
    write_point_file(b, make_header(100), overlap(20000, 0, 8, 2, 3));
    write_text(jobs, "B " + a + "\nB " + b + "\n");
}

// Flightline 2 is the upper lattice (1010 units) in block_a.bin and the lower one (1000 units) in
// block_b.bin.
TwoBlockSurvey::TwoBlockSurvey() {
    write_two_line_block(dir.file("block_a.bin"), 1, 2, 0);
    write_two_line_block(dir.file("block_b.bin"), 2, 3, 50000);
    write_text(joblist, "Bfile " + dir.file("block_a.bin") + "\nBfile " + dir.file("block_b.bin") + "\n");
}

namespace {
void collect_progress(void* user, const char* line) { *static_cast<std::string*>(user) += line; }
}  // namespace

FileRunOutput run_point_file(const TempDir& dir, const std::string& path, int32_t threads,
                             const uint32_t* plain_paths) {
    std::string report = dir.file("report.txt"), grid = dir.file("grid.txt");
    // Outputs of an earlier run in the same directory go first, so a run that writes nothing gives
    // empty texts instead of the old ones.
    std::remove(report.c_str());
    std::remove(grid.c_str());
    std::vector<int32_t> classes = {2};
    const char* files[] = {path.c_str()};
    VorkRunOptions o = run_options(report.c_str(), grid.c_str(), classes.data(), 1, 1.0f, 0.5f);
    o.point_file_count = 1;
    o.point_files = files;
    o.thread_count = threads;
    FileRunOutput out;
    o.progress = collect_progress;
    o.progress_user = &out.progress;
    out.outcome = plain_paths ? vork::run_with_plain_paths(&o, nullptr, *plain_paths) : vork_run(&o, nullptr);
    out.report = read_text(report);
    out.grid = read_text(grid);
    return out;
}

void link_to(const std::string& target, const std::string& link) {
    // symlink fails on an existing name. remove takes away the link itself and leaves its target
    // alone. A failed ASSERT returns only from this function, so the caller carries on.
    std::remove(link.c_str());
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
}

void write_two_line_block(const std::string& path, uint16_t first, uint16_t second, int32_t y0) {
    // 60 columns and 12 rows at 300 units span 59 * 3 = 177 m by 11 * 3 = 33 m. The second lattice
    // starts half a step further in x and y, so its points fall midway between those of the first.
    std::vector<vork::PointRecord> points = lattice(0, y0, 60, 12, 300, 1000, 2, first);
    std::vector<vork::PointRecord> other = lattice(150, y0 + 150, 60, 12, 300, 1010, 2, second);
    points.insert(points.end(), other.begin(), other.end());
    write_point_file(path, make_header(100), points);
}

void write_synth_survey(const vork_tool::SynthOptions& o, const std::string& out_dir) {
    std::string error;
    EXPECT_EQ(vork_tool::synth_write_survey(&o, out_dir.c_str(), &error, nullptr), 1) << error;
}

SynthSurvey::SynthSurvey(const std::function<void(vork_tool::SynthOptions*)>& adjust) {
    vork_tool::SynthOptions o;
    // Defaults come first, so adjust needs to set only what its test changes.
    vork_tool::synth_default_options(&o);
    adjust(&o);
    write_synth_survey(o, dir.file("survey"));
}

}  // namespace vork_test
