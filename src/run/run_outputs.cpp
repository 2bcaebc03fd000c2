// Opening, locking, emptying and closing the run's outputs. The lock is
// taken on a stream held for the whole run, so a second run on the same
// report or grid file stops before anything of either is emptied.
#include "run/run_outputs.h"

#include <cerrno>
#include <cstring>

#include "base/fault.h"
#include "base/file_identity.h"
#include "run/run_state.h"

namespace vork {

namespace {

// Opens an output without emptying it and takes the run's lock on it: a
// second run on the same file stops here, before anything is emptied.
// `in_use` and `failed` come with the reason.
LockResult lock_output(RunState* state, const char* path, const char* what, FILE** lock) {
    char reason[64];
    *lock = vork_fopen(path, "a");
    if (!*lock) {
        std::snprintf(reason, sizeof reason, "cannot create %s file", what);
        set_run_errno(&state->error, VORK_ERROR_OUTPUT, reason, path);
        return LockResult::failed;
    }
    LockResult locked = lock_exclusive(*lock);
    if (locked == LockResult::in_use)
        set_run_error(&state->error, VORK_ERROR_OUTPUT, "the %s file %s is in use by another run", what, path);
    if (locked == LockResult::failed) {
        std::snprintf(reason, sizeof reason, "cannot lock %s file", what);
        set_run_errno(&state->error, VORK_ERROR_OUTPUT, reason, path);
    }
    return locked;
}

}  // namespace

int close_output(RunState* state, FILE** stream, const char* path) {
    FILE* s = *stream;
    *stream = nullptr;
    int had_error = std::ferror(s);
    if (vork_fclose(s) != 0 || had_error)
        return set_run_errno(&state->error, VORK_ERROR_OUTPUT, "cannot write", path);
    return 1;
}

void close_quietly(FILE** stream) {
    if (*stream) std::fclose(*stream);
    *stream = nullptr;
}

void empty_report_again(RunState* state, RunStreams* streams) {
    if (!streams->report_lock) return;
    if (!truncate_stream(streams->report_lock))
        prefix_run_error(&state->error, VORK_OK, "the report file could not be emptied again (%s): ",
                         std::strerror(errno));
}

int lock_and_empty_outputs(RunState* state, const VorkRunOptions* o, RunStreams* streams,
                           const RunError* pending, int* touched) {
    *touched = 0;
    // Both outputs written in place are locked before either is emptied, so
    // that a run sharing only the grid file with another stops untouched; a
    // grid file that cannot be created fails the run as ever, with the
    // report emptied.
    if (lock_output(state, o->report_path, "report", &streams->report_lock) != LockResult::locked) return 0;
    LockResult grid = lock_output(state, o->grid_path, "grid", &streams->grid_lock);
    if (grid == LockResult::in_use) return 0;
    *touched = 1;
    if (grid == LockResult::failed) {
        RunError reason = state->error;
        if (!truncate_stream(streams->report_lock))
            return set_run_errno(&state->error, VORK_ERROR_OUTPUT, "cannot empty report file", o->report_path);
        state->error = reason;
        return 0;
    }
    if (!truncate_stream(streams->report_lock))
        return set_run_errno(&state->error, VORK_ERROR_OUTPUT, "cannot empty report file", o->report_path);
    if (!truncate_stream(streams->grid_lock))
        return set_run_errno(&state->error, VORK_ERROR_OUTPUT, "cannot empty grid file", o->grid_path);
    if (pending->code != VORK_OK) {
        state->error = *pending;
        return 0;
    }
    return 1;
}

int open_outputs_for_set(RunState* state, const VorkRunOptions* o, RunStreams* streams) {
    if (state->partial_out) return 1;
    streams->report = vork_fopen(o->report_path, "a");
    if (!streams->report)
        return set_run_errno(&state->error, VORK_ERROR_OUTPUT, "cannot open report file", o->report_path);
    streams->grid = vork_fopen(o->grid_path, "a");
    if (!streams->grid)
        return set_run_errno(&state->error, VORK_ERROR_OUTPUT, "cannot open grid file", o->grid_path);
    return 1;
}

int close_outputs(RunState* state, const VorkRunOptions* o, RunStreams* streams) {
    if (state->partial_out) return 1;
    int closed = close_output(state, &streams->report, o->report_path);
    return close_output(state, &streams->grid, o->grid_path) && closed;
}

}  // namespace vork
