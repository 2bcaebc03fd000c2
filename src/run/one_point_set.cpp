// The files of a run read as one point set: each opened and noted in the
// file log as the run meets it, then all loaded together into one square
// grid and compared as one set.
#include "run/one_point_set.h"

#include <cstring>

#include "base/fault.h"
#include "points/point_load.h"
#include "points/point_set.h"
#include "points/point_source.h"
#include "run/file_crs.h"
#include "run/list_growth.h"
#include "run/point_sets.h"
#include "run/run_state.h"

namespace vork {

namespace {

// The point files of a run read as one set, all open at once, with copies of their
// paths for the reasons, and their sources once opened.
struct OneSetFiles {
    int32_t count;
    int32_t capacity;
    FILE** streams;
    char** paths;
    PointSource* sources;
    int32_t sources_open;
};

int add_one_set_file(RunState* state, OneSetFiles* files, FILE* stream, const char* path) {
    size_t length = std::strlen(path);
    char* copy = static_cast<char*>(vork_malloc(length + 1));
    int32_t capacity = files->capacity;
    int ok = copy && reserve_list_entry(reinterpret_cast<void**>(&files->streams), files->count, &capacity,
                                   sizeof(FILE*));
    ok = ok && reserve_list_entry(reinterpret_cast<void**>(&files->paths), files->count, &files->capacity,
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

void close_one_set(OneSetFiles* files) {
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

int open_one_set_sources(RunState* state, OneSetFiles* files) {
    files->sources = static_cast<PointSource*>(
        vork_malloc(sizeof(PointSource) * static_cast<size_t>(files->count)));
    if (!files->sources)
        return set_run_error(&state->error, VORK_ERROR_MEMORY, "out of memory opening the point files");
    for (int32_t i = 0; i < files->count; ++i) {
        int ok = point_source_open(&files->sources[i], files->streams[i], &state->error);
        files->sources_open = i + 1;
        if (!ok) return prefix_run_error(&state->error, VORK_OK, "cannot load %s: ", files->paths[i]);
    }
    for (int32_t i = 0; i < files->count; ++i)
        if (!files->sources[i].file.seekable && !note_piped_crs(state, &files->sources[i].header.crs, files->paths[i]))
            return 0;
    return 1;
}

// The file log's entries of the set's files (the last files read) get
// their own points; the set's flightlines and squares go on the last.
void note_one_set_files(RunState* state, const OneSetFiles* files) {
    if (!current_file_record(state)) return;
    RunFileLog* log = &state->extras.files;
    int32_t next = files->count - 1;
    for (int32_t k = log->count - 1; k >= 0 && next >= 0; --k)
        if (log->files[k].status == FileStatus::kRead)
            log->files[k].points = static_cast<int64_t>(files->sources[next--].header.point_count);
    note_point_set(state, files->count, state->grid.square_count);
}

// Loads the files as one point set and compares it.
int compare_one_set(RunState* state, const VorkRunOptions* o, RunStreams* streams, OneSetFiles* files) {
    if (!open_one_set_sources(state, files) || !begin_point_set(state, o, streams)) return 0;
    int32_t stepI = 0, stepJ = 0, failed = -1;
    if (!load_point_set(files->sources, files->count, &state->selection, &state->settings, &state->totals,
                        &state->grid, &stepI, &stepJ, &failed, &state->error)) {
        if (failed >= 0) return prefix_run_error(&state->error, VORK_OK, "cannot load %s: ", files->paths[failed]);
        return prefix_run_error(&state->error, VORK_OK, "cannot load the point files as one: ");
    }
    note_one_set_files(state, files);
    report_file_loaded(state, state->grid.square_count, 0, state->job_points.count);
    if (!run_goes_on(state)) return 0;
    state->last_set = 1;
    return finish_point_set(state, o, streams, stepI);
}

}  // namespace

int run_as_one_point_set(RunState* state, const VorkRunOptions* o, RunStreams* streams, PointFileCursor* cursor) {
    OneSetFiles files;
    std::memset(&files, 0, sizeof files);
    int ok = 1;
    for (;;) {
        NextFile opened = open_next_point_file(state, cursor, streams);
        if (opened == NextFile::exhausted) break;
        if (opened == NextFile::failed || !add_one_set_file(state, &files, streams->point_file, cursor->path)) {
            streams->point_file = nullptr;
            ok = 0;
            break;
        }
        FILE* stream = streams->point_file;
        streams->point_file = nullptr;
        emit_progress(&state->progress, "File %s\n", cursor->path);
        state->point_files_read += 1;
        if (!log_file(state, cursor->path, FileStatus::kRead) || !note_point_file_crs(state, stream, cursor->path)) {
            ok = 0;
            break;
        }
    }
    if (ok && files.count > 0) ok = compare_one_set(state, o, streams, &files);
    close_one_set(&files);
    return ok;
}

}  // namespace vork
