// The GPS-time pass over the run's point files. It walks the same entries
// as the run, from the job list's kept entries, so the job list is not read
// again.
#include "run/time_pass.h"

#include <cstdint>
#include <cstdio>

#include "base/fault.h"
#include "base/file_io.h"
#include "points/point_set.h"
#include "points/point_source.h"
#include "run/file_cursor.h"
#include "run/run_state.h"

namespace vork {

namespace {

// Adds the GPS times of the entry's point file, when it opens; 0 with the
// reason.
int collect_file_times(RunState* state, const char* path) {
    FILE* stream = path ? vork_fopen(path, "rb") : nullptr;
    if (stream && file_is_directory(stream)) close_quietly(&stream);
    if (!stream) return 1;
    if (!file_is_regular(stream)) {
        // A pipe would be empty, or would block, when the run reads it again.
        std::fclose(stream);
        return set_run_error(&state->error, VORK_ERROR_POINT_FILE,
                             "cannot number flightlines by GPS time: %s is read twice, so it must be a "
                             "regular file, not a pipe",
                             path);
    }
    PointSource source;
    int ok = point_source_open(&source, stream, &state->error) &&
             point_set_collect_times(&source, &state->time_lines);
    point_source_close(&source);
    std::fclose(stream);
    if (!ok) return prefix_run_error(&state->error, VORK_OK, "cannot read the GPS times of %s: ", path);
    return 1;
}

}  // namespace

int collect_time_lines(RunState* state, const VorkRunOptions* o) {
    time_lines_init(&state->time_lines, o->recover_flightlines);
    PointFileCursor cursor = first_point_file(o);
    for (;;) {
        EntryRead got = next_entry(state, &cursor);
        if (got == EntryRead::exhausted) break;
        if (got == EntryRead::failed || !collect_file_times(state, cursor.path)) return 0;
    }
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

}  // namespace vork
