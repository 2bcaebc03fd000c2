// The host's status and cancel callbacks, and the file log of the summary.
// The commit calls these in visit order, so the host sees one sequence of
// squares whatever the thread count.
#include "run/host_status.h"

#include "run/run_state.h"

namespace vork {

// Without a status callback the counters are left untouched. Otherwise the per-set figures restart
// here, while points_done is not reset and keeps growing from set to set.
void report_file_loaded(RunState* state, int32_t squares, int32_t first_entry, int32_t entries) {
    RunStatus* status = &state->status;
    if (!status->fn) return;
    job_points_loaded(&state->job_points, first_entry, entries, state->settings.header.record_count);
    // The host is given 0 as the job's total while job_points is inactive.
    status->now.job_points = state->job_points.active ? state->job_points.total : 0;
    status->now.squares_done = 0;
    status->now.squares_total = squares;
    status->now.file_points = state->settings.header.record_count;
    status->now.file_points_done = 0;
    status->fn(status->user, &status->now);
}

void report_square_committed(RunState* state, const Square* square) {
    RunStatus* status = &state->status;
    if (!status->fn) return;
    status->now.squares_done += 1;
    status->now.file_points_done += square->count;
    status->now.points_done += square->count;
    status->fn(status->user, &status->now);
}

// Without a cancel callback the run always goes on; with one, each call here asks the host again,
// and a nonzero answer sets the error and returns 0.
int run_goes_on(RunState* state) {
    if (!state->asked->cancel || !state->asked->cancel(state->asked->cancel_user)) return 1;
    return set_run_error(&state->error, VORK_ERROR_CANCELLED, "the run was cancelled");
}

// The current file is the last one logged, so log_file must add a file before its squares are
// counted, or they go to the previous record.
FileRecord* current_file_record(RunState* state) {
    RunFileLog* log = &state->extras.files;
    return state->asked->keep_file_log && log->count > 0 ? &log->files[log->count - 1] : nullptr;
}

int log_file(RunState* state, const char* path, FileStatus status) {
    // With no log kept, nothing is added and the call succeeds; a negative result from
    // log_point_file is reported as lack of memory.
    if (!state->asked->keep_file_log || log_point_file(&state->extras.files, path, status) >= 0) return 1;
    return set_run_error(&state->error, VORK_ERROR_MEMORY, "out of memory listing the point files");
}

// An outcome other than compared or too_few_points is counted as dropped, including one added to
// the enum later.
void count_square(RunState* state, SquareOutcome outcome) {
    FileRecord* f = current_file_record(state);
    if (!f) return;
    if (outcome == SquareOutcome::compared) f->squares_compared += 1;
    else if (outcome == SquareOutcome::too_few_points) f->squares_passed_over += 1;
    else f->squares_dropped += 1;
}

}  // namespace vork
