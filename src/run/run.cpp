// The entry point and the run loop: outputs emptied, job list walked, each
// point file loaded, its occupied squares compared and written in row order,
// and the report written once the list is exhausted. Every failure closes
// what the call holds and leaves the report file empty.
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "base/fault.h"
#include "compare/compare.h"
#include "output/output.h"
#include "points/point_load.h"
#include "run/run_state.h"
#include "tin/tin.h"
#include "vork.h"

namespace vork {

namespace {

thread_local char g_last_error[512];

constexpr int32_t kMaxEdgeMetres = 5;

struct RunArguments {
    const char* joblist_path;
    const char* report_path;
    const char* grid_path;
    int32_t class_count;
    const int32_t* classes;
    float cell_size;
    float dz_limit;
};

// The streams a run holds at a time; "fail" closes whichever are open.
struct RunStreams {
    FILE* joblist;
    FILE* point_file;
    FILE* report;
    FILE* grid;
};

int set_error(RunState* state, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(state->error, sizeof state->error, format, args);
    va_end(args);
    return 0;
}

int set_errno_error(RunState* state, const char* what, const char* path) {
    return set_error(state, "%s %s: %s", what, path, std::strerror(errno));
}

int check_arguments(const RunArguments* a, char* error, size_t error_size) {
    const char* reason = nullptr;
    if (!a->joblist_path || !a->report_path || !a->grid_path) reason = "a file path is missing";
    else if (!(std::isfinite(a->cell_size) && a->cell_size > 0)) reason = "the cell size must be a positive number of metres";
    else if (std::isnan(a->dz_limit)) reason = "the dz limit is not a number";
    else if (a->class_count < 0) reason = "the class count is negative";
    else if (a->class_count > 0 && !a->classes) reason = "the class list is missing";
    if (!reason) return 1;
    std::snprintf(error, error_size, "%s", reason);
    return 0;
}

// Closes a stream that was written to; 0 when buffered data could not be
// written (a full disk), with the reason.
int close_output(RunState* state, FILE** stream, const char* path) {
    FILE* s = *stream;
    *stream = nullptr;
    int had_error = std::ferror(s);
    if (std::fclose(s) != 0 || had_error) return set_errno_error(state, "cannot write", path);
    return 1;
}

void close_quietly(FILE** stream) {
    if (*stream) std::fclose(*stream);
    *stream = nullptr;
}

int fail_run(RunState* state, RunStreams* streams) {
    close_quietly(&streams->point_file);
    close_quietly(&streams->report);
    close_quietly(&streams->grid);
    close_quietly(&streams->joblist);
    free_square_grid(&state->grid);
    free_square_matrices(&state->square);
    return 0;
}

// Creates or truncates an output file and closes it at once.
int empty_output(RunState* state, const char* path, const char* what) {
    FILE* f = vork_fopen(path, "w");
    if (!f) return set_errno_error(state, what, path);
    std::fclose(f);
    return 1;
}

// Visits the occupied squares in row order; every row gets its progress
// line, and empty squares need no visit since they are neither compared
// nor written.
int visit_squares(RunState* state, const RunArguments* a, FILE* grid_stream, int32_t stepI) {
    char reason[256] = "";
    CompareEnv env = {&state->settings, &state->totals, &state->square, state->tin, reason, sizeof reason};
    int32_t k = 0;
    for (int32_t row = 0; row < stepI; ++row) {
        std::printf("  Square row %d\n", row);
        for (; k < state->grid.square_count && state->grid.squares[k].row == row; ++k) {
            const Square* square = &state->grid.squares[k];
            if (!compare_square(&env, a->class_count, a->classes, square))
                return set_error(state, "failed comparing a square (row %d, column %d): %s",
                                 square->row, square->column, reason);
            write_square_rms(grid_stream, square, &state->square, &state->settings, &state->totals);
        }
    }
    return 1;
}

// Steps for one point file that could be opened: 0 fails the run.
int process_point_file(RunState* state, const RunArguments* a, RunStreams* streams) {
    const char* path = state->binfilename.text;
    std::printf("File %s\n", path);
    streams->report = vork_fopen(a->report_path, "a");
    if (!streams->report) return set_errno_error(state, "cannot open report file", a->report_path);
    streams->grid = vork_fopen(a->grid_path, "a");
    if (!streams->grid) return set_errno_error(state, "cannot open grid file", a->grid_path);
    std::printf("  Initialse memory\n");
    reset_file_settings(&state->settings, kMaxEdgeMetres, static_cast<double>(a->cell_size), a->dz_limit);
    std::printf("  Read binary file\n");
    int32_t stepI = 0, stepJ = 0;
    char reason[400];
    if (!load_point_file(streams->point_file, &state->settings, &state->totals, &state->grid, &stepI,
                         &stepJ, reason, sizeof reason))
        return set_error(state, "cannot load %s: %s", path, reason);
    if (!visit_squares(state, a, streams->grid, stepI)) return 0;
    free_square_grid(&state->grid);
    int closed = close_output(state, &streams->report, a->report_path);
    closed = close_output(state, &streams->grid, a->grid_path) && closed;
    close_quietly(&streams->point_file);
    return closed;
}

int is_directory(FILE* stream) {
    struct stat info;
    return fstat(fileno(stream), &info) == 0 && S_ISDIR(info.st_mode);
}

// Opens the next point file of the list: 1 opened, 0 list exhausted, -1
// failure. A path that names no readable file is reported and passed over.
int open_next_point_file(RunState* state, RunStreams* streams) {
    for (;;) {
        int got = next_point_file(state, streams->joblist);
        if (got <= 0) return got;
        const TokenBuffer* path = &state->binfilename;
        // A path with a NUL byte inside cannot name a file: it is not opened
        // under its shortened name.
        if (std::strlen(path->text) == path->length)
            streams->point_file = vork_fopen(path->text, "rb");
        // A directory opens as a stream here but holds no points: it is
        // passed over like any path that names no readable file.
        if (streams->point_file && is_directory(streams->point_file)) close_quietly(&streams->point_file);
        if (streams->point_file) return 1;
        std::printf("Can't find binary file %s\n", path->text);
    }
}

int finish_report(RunState* state, const RunArguments* a, RunStreams* streams) {
    close_quietly(&streams->joblist);
    streams->report = vork_fopen(a->report_path, "a");
    if (!streams->report) return set_errno_error(state, "cannot open report file", a->report_path);
    if (!write_report(streams->report, &state->totals)) return set_error(state, "out of memory for the report");
    return close_output(state, &streams->report, a->report_path);
}

int run_job(RunState* state, const RunArguments* a) {
    RunStreams streams = {nullptr, nullptr, nullptr, nullptr};
    if (!empty_output(state, a->report_path, "cannot create report file")) return 0;
    if (!empty_output(state, a->grid_path, "cannot create grid file")) return 0;
    streams.joblist = vork_fopen(a->joblist_path, "r");
    if (!streams.joblist) return set_errno_error(state, "cannot open job list", a->joblist_path);
    reset_run_totals(&state->totals);
    for (;;) {
        int opened = open_next_point_file(state, &streams);
        if (opened < 0) return fail_run(state, &streams);
        if (opened == 0) break;
        if (!process_point_file(state, a, &streams)) return fail_run(state, &streams);
    }
    if (!finish_report(state, a, &streams)) return fail_run(state, &streams);
    return 1;
}

void free_run_state(RunState* state) {
    free_square_grid(&state->grid);
    free_square_matrices(&state->square);
    free_run_totals(&state->totals);
    free_file_settings(&state->settings);
    free_token_buffer(&state->textstring);
    free_token_buffer(&state->binfilename);
}

}  // namespace

}  // namespace vork

extern "C" VORK_API int32_t main_vork(const char* joblist_path, const char* report_path,
                                      const char* grid_path, int32_t class_count,
                                      const int32_t* classes, float cell_size, float dz_limit) {
    using namespace vork;
    g_last_error[0] = '\0';
    RunArguments args = {joblist_path, report_path, grid_path, class_count, classes, cell_size, dz_limit};
    if (!check_arguments(&args, g_last_error, sizeof g_last_error)) return 0;
    // The run state lives on the stack, so a run that cannot get memory
    // still starts by emptying its outputs.
    RunState state_storage;
    TinContext tin;
    std::memset(&state_storage, 0, sizeof state_storage);
    tin_context_init(&tin);
    RunState* state = &state_storage;
    state->tin = &tin;
    int32_t result = run_job(state, &args);
    if (!result) std::snprintf(g_last_error, sizeof g_last_error, "%s", state->error);
    free_run_state(state);
    return result;
}

extern "C" VORK_API const char* vork_last_error(void) { return vork::g_last_error; }
