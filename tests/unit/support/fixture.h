// Test fixtures: a temporary directory per test, point files and job lists
// written into it, and standard output captured around a call.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/point_file.h"
#include "vork.h"

namespace vork_tool {
struct SynthOptions;
}

namespace vork_test {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return path + "/" + name; }
};

// A point record with the given coordinates (file units), class and line.
vork::PointRecord make_point(int32_t x, int32_t y, int32_t z, uint8_t point_class, uint16_t line);

// A header with the given units per metre and offsets, tag_flag 1.
vork::PointFileHeader make_header(int32_t units_per_metre, double x_offset = 0, double y_offset = 0,
                                  double z_offset = 0);

// Writes a point file: the header (record_count set to points.size() unless
// record_count_override is given) and the entries, with tags when tag_flag > 0.
void write_point_file(const std::string& path, vork::PointFileHeader header,
                      const std::vector<vork::PointRecord>& points, int64_t record_count_override = -1);

// A point file read back: its header and its records (tags dropped), as far
// as the file holds them; a file that cannot be opened fails the test and
// gives an empty one.
struct PointFileContents {
    vork::PointFileHeader header;
    std::vector<vork::PointRecord> records;
};
PointFileContents read_point_file(const std::string& path);

// An options record of this header's size, zeroed but for the values every
// run needs.
VorkRunOptions run_options(const char* report, const char* grid, const int32_t* classes, int32_t class_count,
                           float cell_size, float dz_limit);

// The number of leaked blocks the leak checker finds now (AddressSanitizer
// builds; 0 elsewhere).
int leaks_found();

void write_text(const std::string& path, const std::string& text);
std::string read_text(const std::string& path);
bool file_exists(const std::string& path);

// Everything `stream` holds from where it stands to its end.
std::string read_rest(FILE* stream);
// Everything `stream` holds, read from its start (a temporary file the code
// under test wrote).
std::string rewound_text(FILE* stream);
// Everything read from the descriptor `fd` until its writers close it.
std::string read_fd_to_end(int fd);

// What `command` (run by the shell) printed on standard output, and in
// *status what pclose gave (-1 when the shell could not be started).
std::string command_output(const std::string& command, int* status);

// Runs `call` with standard output redirected; returns what it printed.
std::string capture_stdout(const std::function<void()>& call);

// The arguments of one main_vork call.
struct RunCall {
    std::string joblist;
    std::string report;
    std::string grid;
    std::vector<int32_t> classes = {2};
    float cell_size = 5.0f;
    float dz_limit = 0.5f;
};

// What one call gave: its result and vork_last_error(), what it printed on
// standard output, and the report and grid files afterwards ("" when absent
// or not a regular file).
struct RunCapture {
    int32_t result;
    std::string error;
    std::string out;
    std::string report;
    std::string grid;
};

// Runs main_vork once with `call` and captures all of the above.
RunCapture run_main_vork(const RunCall& call);

// A result record's pair table, a line per pair with every number exact.
std::string pair_table_text(const VorkRunResult& result);

// What one sub-command of the program gave, called in this process.
struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

// Calls `command` (a vork_tool::cmd_*) with `args` (its name first) and
// captures its exit status, standard output and standard error.
ToolRun run_tool(int (*command)(int, char**), std::vector<std::string> args);

// A regular lattice of points: nx × ny points `spacing` units apart from
// (x0, y0), height z = z0 + dz_per_x·i (per lattice step), all of one class
// and line.
std::vector<vork::PointRecord> lattice(int32_t x0, int32_t y0, int32_t nx, int32_t ny, int32_t spacing,
                                       int32_t z0, uint8_t point_class, uint16_t line,
                                       int32_t dz_per_x = 0);

// Two flightlines over one patch: an n x n lattice of `line_a` at z 0, 1 m
// apart at 100 units per metre, and the same lattice shifted by half a step
// at z 10 units (0.1 m), all class 2.
std::vector<vork::PointRecord> overlap(int32_t x0, int32_t y0, int32_t n, uint16_t line_a, uint16_t line_b);

// A point file of two flightlines over two 100 m squares from y0 (file units
// of 1 cm): a 177 m x 33 m lattice of `first` at 3 m, and one of `second`
// shifted by 1.5 m and 10 cm higher, all class 2.
void write_two_line_block(const std::string& path, uint16_t first, uint16_t second, int32_t y0);

// A small survey in a fresh directory: a.bin and b.bin (two overlaps of
// lines 1/2 and 2/3, 200 m apart), jobs.txt naming both, and the names
// report.txt and grid.txt for the outputs (not written).
struct TwoFileSurvey {
    TempDir dir;
    std::string a = dir.file("a.bin");
    std::string b = dir.file("b.bin");
    std::string jobs = dir.file("jobs.txt");
    std::string report = dir.file("report.txt");
    std::string grid = dir.file("grid.txt");
    TwoFileSurvey();
};

// Two point files of write_two_line_block over two squares each (block_a.bin
// with lines 1 and 2, block_b.bin with lines 2 and 3 from y 500 m), so
// flightline 2 is in both; jobs.txt names both, and report.txt and grid.txt
// are the names for the outputs (not written).
struct TwoBlockSurvey {
    TempDir dir;
    std::string joblist = dir.file("jobs.txt");
    std::string report = dir.file("report.txt");
    std::string grid = dir.file("grid.txt");
    std::vector<int32_t> classes = {2};
    TwoBlockSurvey();
};

// What one run of vork_run gave: its outcome, progress lines, report and grid.
struct FileRunOutput {
    int32_t outcome;
    std::string progress, report, grid;
    bool operator==(const FileRunOutput& o) const {
        return outcome == o.outcome && progress == o.progress && report == o.report && grid == o.grid;
    }
};

// A run over the one point file at `path` (class 2, 1 m sub-areas, dz limit
// 0.5 m) on `threads` threads, its outputs in `dir`: through vork_run, or
// with `plain_paths` switched where given. One name for a file and its twin
// keeps the progress lines that name it comparable.
FileRunOutput run_point_file(const TempDir& dir, const std::string& path, int32_t threads,
                             const uint32_t* plain_paths = nullptr);

// Points `link` at `target`, replacing what it pointed at.
void link_to(const std::string& target, const std::string& link);

// Writes the survey `vork synth` generates from `o` into `out_dir`; a
// survey that cannot be written fails the test.
void write_synth_survey(const vork_tool::SynthOptions& o, const std::string& out_dir);

// A generated survey in a fresh directory's folder "survey": synth's default
// options as `adjust` changes them.
struct SynthSurvey {
    TempDir dir;
    std::string joblist = dir.file("survey/joblist");
    explicit SynthSurvey(const std::function<void(vork_tool::SynthOptions*)>& adjust);
};

}  // namespace vork_test

// ---- Hostile input and failing machines --------------------------------------

namespace vork_test {

// The lines of `text`, each with its line end; a last line without one too.
std::vector<std::string> split_lines(const std::string& text);

// 1 when `text` is a whole report: its head line first, the last of the six
// RMS level lines last.
bool is_complete_report(const std::string& text);

// What `call` returned in a child process, and whether the child got there.
struct ChildOutcome {
    bool finished;        // `call` returned and the child exited normally
    std::string output;   // the text `call` returned
};

// Runs `call` in a child process (standard output discarded) in which no
// allocation may be larger than about `limit_bytes`: under AddressSanitizer
// a larger request ends the child; elsewhere the address space is capped at
// its current size plus `limit_bytes`, so a larger request fails.
ChildOutcome run_with_small_heap(size_t limit_bytes, const std::function<std::string()>& call);


}  // namespace vork_test
