// The entry points and the run loop: outputs emptied, the point files of the
// job list (or of the host's list) taken in order, each loaded, its occupied
// squares compared and written in row order, and the report written once the
// files are exhausted. Every failure closes what the call holds and leaves
// the report file empty.
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "base/fault.h"
#include "base/file_io.h"
#include "compare/compare.h"
#include "output/output.h"
#include "points/point_load.h"
#include "points/point_set.h"
#include "points/point_source.h"
#include "run/run_state.h"
#include "tin/tin.h"
#include "vork.h"

namespace vork {

namespace {

thread_local char g_last_error[kRunErrorSize];

constexpr int32_t kMaxEdgeMetres = 5;

// The streams a run holds at a time; "fail" closes whichever are open.
struct RunStreams {
    FILE* joblist;
    FILE* point_file;
    FILE* report;
    FILE* grid;
};

// Where the next point file comes from: the job list, or the host's list
// taken from `next_file` on.
struct PointFileCursor {
    const VorkRunOptions* options;
    int32_t next_file;
    const char* path;   // the current point file's path
};

enum class NextFile {
    opened,      // streams->point_file is open on cursor->path
    exhausted,   // no point file left
    failed,      // the job list could not be read, or memory (reason in state->error)
};

int check_options(const VorkRunOptions* o, RunError* error) {
    const char* reason = nullptr;
    if (o->size < offsetof(VorkRunOptions, point_file_count))
        reason = "the options record is too small";
    else if ((!o->joblist_path && o->point_file_count == 0) || !o->report_path || !o->grid_path)
        reason = "a file path is missing";
    else if (!(std::isfinite(o->cell_size) && o->cell_size > 0))
        reason = "the cell size must be a positive number of metres";
    else if (std::isnan(o->dz_limit)) reason = "the dz limit is not a number";
    else if (o->class_count < 0) reason = "the class count is negative";
    else if (o->class_count > 0 && !o->classes) reason = "the class list is missing";
    else if (o->point_file_count < 0) reason = "the point file count is negative";
    else if (o->joblist_path && o->point_file_count > 0)
        reason = "a job list and a list of point files cannot both be given";
    else if (o->point_file_count > 0 && !o->point_files) reason = "the point file list is missing";
    else if (o->thread_count < 0) reason = "the thread count is negative";
    else if (o->returns < VORK_RETURNS_ALL || o->returns > VORK_RETURNS_SINGLE)
        reason = "the returns selection is not one of all, last and single";
    else if (!(o->max_slope == 0.0 || (o->max_slope > 0.0 && o->max_slope < 90.0)))
        reason = "the slope limit must be above 0 and below 90 degrees";
    else if (!(o->recover_flightlines == 0.0 ||
               (o->recover_flightlines > 0.0 && std::isfinite(o->recover_flightlines))))
        reason = "the GPS-time gap that separates flightlines must be a positive number of seconds";
    for (int32_t i = 0; !reason && i < o->point_file_count; ++i)
        if (!o->point_files[i]) reason = "a point file path is missing";
    if (!reason) return 1;
    return set_run_error(error, VORK_ERROR_ARGUMENT, "%s", reason);
}

// Closes a stream that was written to; 0 when buffered data could not be
// written (a full disk), with the reason.
int close_output(RunState* state, FILE** stream, const char* path) {
    FILE* s = *stream;
    *stream = nullptr;
    int had_error = std::ferror(s);
    if (std::fclose(s) != 0 || had_error)
        return set_run_errno(&state->error, VORK_ERROR_OUTPUT, "cannot write", path);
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
    if (!f) return set_run_errno(&state->error, VORK_ERROR_OUTPUT, what, path);
    std::fclose(f);
    return 1;
}

// Makes room for one more entry of a gap list; 0 when memory is exhausted.
int reserve_entry(void** items, int32_t count, int32_t* capacity, size_t size) {
    if (count < *capacity) return 1;
    if (*capacity > INT32_MAX / 2) return 0;
    int32_t grown = *capacity ? *capacity * 2 : 8;
    void* block = vork_realloc(*items, static_cast<size_t>(grown) * size);
    if (!block) return 0;
    *items = block;
    *capacity = grown;
    return 1;
}

int record_passed_over(RunState* state, const char* path) {
    RunGaps* gaps = &state->gaps;
    if (gaps->keep) {
        size_t length = std::strlen(path);
        char* copy = static_cast<char*>(vork_malloc(length + 1));
        if (!copy || !reserve_entry(reinterpret_cast<void**>(&gaps->passed_over), gaps->passed_over_count,
                                    &gaps->passed_over_capacity, sizeof(char*))) {
            vork_free(copy);
            return set_run_error(&state->error, VORK_ERROR_MEMORY,
                                 "out of memory listing the point files passed over");
        }
        std::memcpy(copy, path, length + 1);
        gaps->passed_over[gaps->passed_over_count] = copy;
    }
    gaps->passed_over_count += 1;
    return 1;
}

int record_dropped(RunState* state, const Square* square) {
    RunGaps* gaps = &state->gaps;
    if (gaps->keep) {
        if (!reserve_entry(reinterpret_cast<void**>(&gaps->dropped), gaps->dropped_count,
                           &gaps->dropped_capacity, sizeof(VorkDroppedSquare)))
            return set_run_error(&state->error, VORK_ERROR_MEMORY,
                                 "out of memory listing the squares dropped");
        gaps->dropped[gaps->dropped_count] = {state->point_sets_read - 1, square->row, square->column};
    }
    gaps->dropped_count += 1;
    return 1;
}

// Compares one square and writes its sub-area lines; 0 fails the run. A
// square dropped for lack of memory is recorded and still written (it has
// no sub-area with data then), as the run goes on.
int visit_square(RunState* state, CompareEnv* env, const VorkRunOptions* o, FILE* grid_stream,
                 const Square* square) {
    SquareOutcome outcome = compare_square(env, square->points, square->count, o->class_count, o->classes);
    if (outcome == SquareOutcome::failed)
        return prefix_run_error(&state->error, VORK_ERROR_COMPARISON,
                                "failed comparing a square (row %d, column %d): ", square->row,
                                square->column);
    if (outcome == SquareOutcome::dropped && !record_dropped(state, square)) return 0;
    write_square_rms(grid_stream, square->count, &state->square, &state->settings, &state->totals);
    return 1;
}

// Visits the occupied squares in row order; every row gets its progress
// line, and empty squares need no visit since they are neither compared
// nor written.
int visit_squares(RunState* state, const VorkRunOptions* o, FILE* grid_stream, int32_t stepI) {
    CompareEnv env = {&state->settings, &state->totals, &state->square, state->tin, &state->error,
                      &state->progress, 0, 0.0};
    // A triangle of slope θ has the unit normal's upward component cos θ,
    // so "not steeper than the limit" is C >= cos(limit).
    if (o->max_slope > 0.0) set_slope_limit(&env, o->max_slope);
    int32_t k = 0;
    for (int32_t row = 0; row < stepI; ++row) {
        emit_progress(&state->progress, "  Square row %d\n", row);
        for (; k < state->grid.square_count && state->grid.squares[k].row == row; ++k)
            if (!visit_square(state, &env, o, grid_stream, &state->grid.squares[k])) return 0;
    }
    return 1;
}

// Opens the outputs for appending and resets the settings for the next
// point set (a point file, or all of them merged).
int begin_point_set(RunState* state, const VorkRunOptions* o, RunStreams* streams) {
    state->point_sets_read += 1;
    streams->report = vork_fopen(o->report_path, "a");
    if (!streams->report)
        return set_run_errno(&state->error, VORK_ERROR_OUTPUT, "cannot open report file", o->report_path);
    streams->grid = vork_fopen(o->grid_path, "a");
    if (!streams->grid)
        return set_run_errno(&state->error, VORK_ERROR_OUTPUT, "cannot open grid file", o->grid_path);
    emit_progress(&state->progress, "  Initialse memory\n");
    reset_file_settings(&state->settings, kMaxEdgeMetres, static_cast<double>(o->cell_size), o->dz_limit);
    emit_progress(&state->progress, "  Read binary file\n");
    return 1;
}

// Compares the loaded point set and closes the outputs.
int finish_point_set(RunState* state, const VorkRunOptions* o, RunStreams* streams, int32_t stepI) {
    if (!visit_squares(state, o, streams->grid, stepI)) return 0;
    free_square_grid(&state->grid);
    int closed = close_output(state, &streams->report, o->report_path);
    closed = close_output(state, &streams->grid, o->grid_path) && closed;
    return closed;
}

// Loads one point file as it stands, or through the run's selection of
// points and flightlines.
int load_selected(RunState* state, FILE* stream, int32_t* stepI, int32_t* stepJ) {
    if (point_selection_is_plain(&state->selection))
        return load_point_file(stream, &state->settings, &state->totals, &state->grid, stepI, stepJ,
                               &state->error);
    PointSource source;
    int32_t failed = -1;
    int ok = point_source_open(&source, stream, &state->error) &&
             load_point_set(&source, 1, &state->selection, &state->settings, &state->totals, &state->grid,
                            stepI, stepJ, &failed, &state->error);
    point_source_close(&source);
    return ok;
}

// Steps for one point file that could be opened: 0 fails the run.
int process_point_file(RunState* state, const VorkRunOptions* o, RunStreams* streams,
                       const char* path) {
    emit_progress(&state->progress, "File %s\n", path);
    state->point_files_read += 1;
    if (!begin_point_set(state, o, streams)) return 0;
    int32_t stepI = 0, stepJ = 0;
    if (!load_selected(state, streams->point_file, &stepI, &stepJ))
        return prefix_run_error(&state->error, VORK_OK, "cannot load %s: ", path);
    int closed = finish_point_set(state, o, streams, stepI);
    close_quietly(&streams->point_file);
    return closed;
}

// The next path, from the job list or the host's list.
JobListRead next_path(RunState* state, PointFileCursor* cursor, FILE* joblist) {
    const VorkRunOptions* o = cursor->options;
    if (!o->joblist_path) {
        if (cursor->next_file >= o->point_file_count) return JobListRead::exhausted;
        cursor->path = o->point_files[cursor->next_file++];
        return JobListRead::entry;
    }
    JobListRead got = next_point_file(state, joblist);
    if (got != JobListRead::entry) return got;
    const TokenBuffer* token = &state->binfilename;
    // A path with a NUL byte inside cannot name a file: it is not opened
    // under its shortened name.
    cursor->path = std::strlen(token->text) == token->length ? token->text : nullptr;
    return JobListRead::entry;
}

// Opens the next point file. A path that names no readable file is
// reported, recorded and passed over.
NextFile open_next_point_file(RunState* state, PointFileCursor* cursor, RunStreams* streams) {
    for (;;) {
        JobListRead got = next_path(state, cursor, streams->joblist);
        if (got == JobListRead::exhausted) return NextFile::exhausted;
        if (got == JobListRead::failed) return NextFile::failed;
        if (cursor->path) streams->point_file = vork_fopen(cursor->path, "rb");
        // A directory opens as a stream here but holds no points: it is
        // passed over like any path that names no readable file.
        if (streams->point_file && file_is_directory(streams->point_file)) close_quietly(&streams->point_file);
        if (streams->point_file) return NextFile::opened;
        const char* shown = cursor->path ? cursor->path : state->binfilename.text;
        emit_progress(&state->progress, "Can't find binary file %s\n", shown);
        if (!record_passed_over(state, shown)) return NextFile::failed;
    }
}

// The point files of a merged run, all open at once, with copies of their
// paths for the reasons, and their sources once opened.
struct MergedFiles {
    int32_t count;
    int32_t capacity;
    FILE** streams;
    char** paths;
    PointSource* sources;
    int32_t sources_open;
};

int add_merged_file(RunState* state, MergedFiles* files, FILE* stream, const char* path) {
    size_t length = std::strlen(path);
    char* copy = static_cast<char*>(vork_malloc(length + 1));
    int32_t capacity = files->capacity;
    int ok = copy && reserve_entry(reinterpret_cast<void**>(&files->streams), files->count, &capacity,
                                   sizeof(FILE*));
    ok = ok && reserve_entry(reinterpret_cast<void**>(&files->paths), files->count, &files->capacity,
                             sizeof(char*));
    if (!ok) {
        vork_free(copy);
        std::fclose(stream);
        return set_run_error(&state->error, VORK_ERROR_MEMORY, "out of memory listing the point files");
    }
    std::memcpy(copy, path, length + 1);
    files->streams[files->count] = stream;
    files->paths[files->count] = copy;
    files->count += 1;
    return 1;
}

void close_merged(MergedFiles* files) {
    for (int32_t i = 0; i < files->sources_open; ++i) point_source_close(&files->sources[i]);
    for (int32_t i = 0; i < files->count; ++i) {
        std::fclose(files->streams[i]);
        vork_free(files->paths[i]);
    }
    vork_free(files->sources);
    vork_free(files->streams);
    vork_free(files->paths);
    std::memset(files, 0, sizeof *files);
}

int open_merged_sources(RunState* state, MergedFiles* files) {
    files->sources = static_cast<PointSource*>(
        vork_malloc(sizeof(PointSource) * static_cast<size_t>(files->count)));
    if (!files->sources)
        return set_run_error(&state->error, VORK_ERROR_MEMORY, "out of memory opening the point files");
    for (int32_t i = 0; i < files->count; ++i) {
        int ok = point_source_open(&files->sources[i], files->streams[i], &state->error);
        files->sources_open = i + 1;
        if (!ok) return prefix_run_error(&state->error, VORK_OK, "cannot load %s: ", files->paths[i]);
    }
    return 1;
}

// Loads the merged files as one point set and compares it.
int compare_merged(RunState* state, const VorkRunOptions* o, RunStreams* streams, MergedFiles* files) {
    if (!open_merged_sources(state, files) || !begin_point_set(state, o, streams)) return 0;
    int32_t stepI = 0, stepJ = 0, failed = -1;
    if (!load_point_set(files->sources, files->count, &state->selection, &state->settings, &state->totals,
                        &state->grid, &stepI, &stepJ, &failed, &state->error)) {
        if (failed >= 0) return prefix_run_error(&state->error, VORK_OK, "cannot load %s: ", files->paths[failed]);
        return prefix_run_error(&state->error, VORK_OK, "cannot load the point files as one: ");
    }
    return finish_point_set(state, o, streams, stepI);
}

// Opens every point file of the run (passing over those that cannot be
// opened, as ever), then compares them as one point set.
int run_merged(RunState* state, const VorkRunOptions* o, RunStreams* streams, PointFileCursor* cursor) {
    MergedFiles files;
    std::memset(&files, 0, sizeof files);
    int ok = 1;
    for (;;) {
        NextFile opened = open_next_point_file(state, cursor, streams);
        if (opened == NextFile::exhausted) break;
        if (opened == NextFile::failed || !add_merged_file(state, &files, streams->point_file, cursor->path)) {
            streams->point_file = nullptr;
            ok = 0;
            break;
        }
        streams->point_file = nullptr;
        emit_progress(&state->progress, "File %s\n", cursor->path);
        state->point_files_read += 1;
    }
    if (ok && files.count > 0) ok = compare_merged(state, o, streams, &files);
    close_merged(&files);
    return ok;
}

// Reads the GPS times of every point file of the run, before any is
// compared, so that flightlines are numbered in time order across all of
// them. Files that cannot be opened are left to the run loop to report.
int collect_time_lines(RunState* state, const VorkRunOptions* o) {
    time_lines_init(&state->time_lines, o->recover_flightlines);
    RunStreams pass = {nullptr, nullptr, nullptr, nullptr};
    PointFileCursor cursor = {o, 0, nullptr};
    if (o->joblist_path) {
        pass.joblist = vork_fopen(o->joblist_path, "r");
        if (!pass.joblist)
            return set_run_errno(&state->error, VORK_ERROR_JOB_LIST, "cannot open job list", o->joblist_path);
    }
    int ok = 1;
    for (;;) {
        JobListRead got = next_path(state, &cursor, pass.joblist);
        if (got == JobListRead::exhausted) break;
        if (got == JobListRead::failed) {
            ok = 0;
            break;
        }
        FILE* stream = cursor.path ? vork_fopen(cursor.path, "rb") : nullptr;
        if (stream && file_is_directory(stream)) close_quietly(&stream);
        if (!stream) continue;
        if (!file_is_regular(stream)) {
            // A pipe would be empty, or would block, when the run reads it again.
            std::fclose(stream);
            ok = set_run_error(&state->error, VORK_ERROR_POINT_FILE,
                               "cannot number flightlines by GPS time: %s is read twice, so it must be a "
                               "regular file, not a pipe",
                               cursor.path);
            break;
        }
        PointSource source;
        ok = point_source_open(&source, stream, &state->error) &&
             point_set_collect_times(&source, &state->time_lines);
        point_source_close(&source);
        std::fclose(stream);
        if (!ok) {
            prefix_run_error(&state->error, VORK_OK, "cannot read the GPS times of %s: ", cursor.path);
            break;
        }
    }
    close_quietly(&pass.joblist);
    if (!ok) return 0;
    if (!time_lines_finish(&state->time_lines))
        return set_run_error(&state->error, VORK_ERROR_MEMORY, "out of memory for the GPS-time segments");
    if (state->time_lines.count > UINT16_MAX)
        return set_run_error(&state->error, VORK_ERROR_POINT_FILE,
                             "GPS-time gaps longer than %g s split the points into %llu flightlines; "
                             "flightline numbers end at %d",
                             o->recover_flightlines, static_cast<unsigned long long>(state->time_lines.count),
                             UINT16_MAX);
    state->selection.lines = &state->time_lines;
    return 1;
}

int finish_report(RunState* state, const VorkRunOptions* o, RunStreams* streams) {
    close_quietly(&streams->joblist);
    streams->report = vork_fopen(o->report_path, "a");
    if (!streams->report)
        return set_run_errno(&state->error, VORK_ERROR_OUTPUT, "cannot open report file", o->report_path);
    write_report(streams->report, &state->totals);
    return close_output(state, &streams->report, o->report_path);
}

int run_job(RunState* state, const VorkRunOptions* o) {
    RunStreams streams = {nullptr, nullptr, nullptr, nullptr};
    PointFileCursor cursor = {o, 0, nullptr};
    if (!empty_output(state, o->report_path, "cannot create report file")) return 0;
    if (!empty_output(state, o->grid_path, "cannot create grid file")) return 0;
    if (o->joblist_path) {
        streams.joblist = vork_fopen(o->joblist_path, "r");
        if (!streams.joblist)
            return set_run_errno(&state->error, VORK_ERROR_JOB_LIST, "cannot open job list", o->joblist_path);
    }
    reset_run_totals(&state->totals);
    if (o->recover_flightlines > 0.0 && !collect_time_lines(state, o)) return fail_run(state, &streams);
    if (o->merge && !run_merged(state, o, &streams, &cursor)) return fail_run(state, &streams);
    for (; !o->merge;) {
        NextFile opened = open_next_point_file(state, &cursor, &streams);
        if (opened == NextFile::failed) return fail_run(state, &streams);
        if (opened == NextFile::exhausted) break;
        if (!process_point_file(state, o, &streams, cursor.path)) return fail_run(state, &streams);
    }
    if (!finish_report(state, o, &streams)) return fail_run(state, &streams);
    return 1;
}

void free_run_gaps(RunGaps* gaps) {
    for (int32_t i = 0; gaps->passed_over && i < gaps->passed_over_count; ++i) vork_free(gaps->passed_over[i]);
    vork_free(gaps->passed_over);
    vork_free(gaps->dropped);
    std::memset(gaps, 0, sizeof *gaps);
}

void free_run_state(RunState* state) {
    free_square_grid(&state->grid);
    free_square_matrices(&state->square);
    free_run_totals(&state->totals);
    free_file_settings(&state->settings);
    free_token_buffer(&state->textstring);
    free_token_buffer(&state->binfilename);
    free_run_gaps(&state->gaps);
    time_lines_free(&state->time_lines);
}

// A result record whose host knows the list fields (every host so far).
int result_holds_lists(const VorkRunResult* result) {
    return result && result->size >= offsetof(VorkRunResult, internal);
}

void release_result_lists(VorkRunResult* result) {
    if (!result_holds_lists(result)) return;
    for (int32_t i = 0; result->passed_over && i < result->passed_over_count; ++i)
        vork_free(result->passed_over[i]);
    vork_free(result->passed_over);
    vork_free(result->dropped_squares);
    result->passed_over = nullptr;
    result->passed_over_count = 0;
    result->dropped_squares = nullptr;
    result->dropped_square_count = 0;
}

// Fills the host's record as far as its size reaches; the gap lists pass
// to the record, so the run state no longer owns them.
void fill_result(VorkRunResult* result, int32_t ok, RunState* state) {
    VorkRunResult r;
    std::memset(&r, 0, sizeof r);
    r.size = result->size;
    int gaps = state->gaps.passed_over_count > 0 || state->gaps.dropped_count > 0;
    r.outcome = !ok ? VORK_FAILED : gaps ? VORK_COMPLETED_WITH_GAPS : VORK_COMPLETED;
    r.error_code = ok ? VORK_OK : state->error.code;
    std::memcpy(r.error, g_last_error, sizeof r.error);
    r.point_files_read = state->point_files_read;
    r.observations = state->totals.observations;
    r.passed_over_count = state->gaps.passed_over_count;
    r.dropped_square_count = state->gaps.dropped_count;
    if (state->gaps.keep) {
        r.passed_over = state->gaps.passed_over;
        r.dropped_squares = state->gaps.dropped;
        state->gaps.passed_over = nullptr;
        state->gaps.dropped = nullptr;
    }
    size_t n = result->size < sizeof r ? result->size : sizeof r;
    std::memcpy(result, &r, n);
}

// The options as this library knows them: the host's record copied as far
// as its size reaches, the fields it does not know zero.
void read_options(const VorkRunOptions* options, VorkRunOptions* o) {
    std::memset(o, 0, sizeof *o);
    size_t n = options->size < sizeof *o ? options->size : sizeof *o;
    std::memcpy(o, options, n);
    o->size = options->size;
}

int32_t run_with_state(RunState* state, const VorkRunOptions* o) {
    if (!check_options(o, &state->error)) return 0;
    state->selection.returns = static_cast<PointReturns>(o->returns);
    state->selection.lines = nullptr;
    return run_job(state, o);
}

}  // namespace

}  // namespace vork

extern "C" VORK_API int32_t vork_run(const VorkRunOptions* options, VorkRunResult* result) {
    using namespace vork;
    release_result_lists(result);
    if (!options) return 1;
    g_last_error[0] = '\0';
    VorkRunOptions o;
    read_options(options, &o);
    // The run state lives on the stack, so a run that cannot get memory
    // still starts by emptying its outputs.
    RunState state_storage;
    TinContext tin;
    std::memset(&state_storage, 0, sizeof state_storage);
    tin_context_init(&tin);
    RunState* state = &state_storage;
    state->tin = &tin;
    state->progress = {o.progress, o.progress_user};
    state->gaps.keep = result_holds_lists(result);
    state->thread_count = o.thread_count;
    int32_t ok = run_with_state(state, &o);
    if (!ok) std::memcpy(g_last_error, state->error.text, sizeof g_last_error);
    if (result) fill_result(result, ok, state);
    free_run_state(state);
    // Progress lines printed by the library reach the process's standard
    // output before the call returns, also where the host writes through
    // another C runtime with buffers of its own (a DLL host on Windows).
    if (!o.progress) std::fflush(stdout);
    return ok;
}

extern "C" VORK_API int32_t main_vork(const char* joblist_path, const char* report_path,
                                      const char* grid_path, int32_t class_count,
                                      const int32_t* classes, float cell_size, float dz_limit) {
    VorkRunOptions options;
    std::memset(&options, 0, sizeof options);
    options.size = sizeof options;
    options.joblist_path = joblist_path;
    options.report_path = report_path;
    options.grid_path = grid_path;
    options.class_count = class_count;
    options.classes = classes;
    options.cell_size = cell_size;
    options.dz_limit = dz_limit;
    return vork_run(&options, nullptr);
}

extern "C" VORK_API const char* vork_last_error(void) { return vork::g_last_error; }
