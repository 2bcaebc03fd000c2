// The entry points and the run loop: outputs emptied, the point files of the
// job list (or of the host's list) taken in order, each loaded, its occupied
// squares compared and written in row order, and the report written once the
// files are exhausted. Every failure closes what the call holds and leaves
// the report file empty.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "base/fault.h"
#include "run/cell_rasters.h"
#include "run/file_cursor.h"
#include "run/file_prefetch.h"
#include "run/input_checks.h"
#include "run/job_list.h"
#include "run/last_error.h"
#include "run/one_point_set.h"
#include "run/partial.h"
#include "run/plain_run.h"
#include "run/point_sets.h"
#include "run/result_raster.h"
#include "run/result_stats.h"
#include "run/run_finish.h"
#include "run/run_options.h"
#include "run/run_outputs.h"
#include "run/run_result.h"
#include "run/run_state.h"
#include "run/square_engine.h"
#include "run/time_pass.h"
#include "tin/tin.h"
#include "vork.h"

namespace vork {

namespace {

thread_local char g_last_error[kRunErrorSize];

int fail_run(RunState* state, RunStreams* streams) {
    end_prefetch(state->prefetch);
    partial_writer_discard(state);
    partial_reader_close(state);
    close_quietly(&streams->point_file);
    close_quietly(&streams->report);
    close_quietly(&streams->grid);
    empty_report_again(state, streams);
    close_quietly(&streams->report_lock);
    close_quietly(&streams->grid_lock);
    free_square_grid(&state->grid);
    return 0;
}

// The entries for the host's status: how many there are, and the points
// their headers announce (of the entries the run takes).
void count_job_entries(RunState* state, const VorkRunOptions* o) {
    for (int32_t i = 0; i < o->point_file_count; ++i)
        job_points_add(&state->job_points, entry_is_run(o, i) ? o->point_files[i] : nullptr);
    for (int32_t i = 0; o->joblist_path && i < state->jobs.count; ++i) {
        const JobEntry* e = &state->jobs.entries[i];
        state->status.now.file_count += 1;
        job_points_add(&state->job_points, e->names_file && entry_is_run(o, i) ? e->text : nullptr);
    }
}

// Reads the job list (its one opening) and checks the outputs against the
// inputs, then locks and empties the outputs. 0 fails the run; `touched`
// says whether the outputs were emptied. A job list that cannot be opened
// or read fails the run after the outputs are emptied, as any failure
// leaves an empty report.
int start_run(RunState* state, const VorkRunOptions* o, RunStreams* streams, int* touched) {
    *touched = 0;
    RunError pending = {VORK_OK, ""};
    if (o->joblist_path) read_job_list(o->joblist_path, &state->jobs, &pending);
    // An output naming an input is refused untouched, also where the job
    // list could be read only in part.
    if (!check_outputs_are_not_inputs(o, &state->extra, &state->jobs, &state->error)) return 0;
    if (pending.code == VORK_OK) count_job_entries(state, o);
    // A partial run leaves the report and the grid file alone; its partial
    // is written under a name of its own and renamed when complete.
    if (o->partial_path) {
        if (pending.code != VORK_OK) state->error = pending;
        return pending.code == VORK_OK;
    }
    return lock_and_empty_outputs(state, o, streams, &pending, touched);
}

// Compares the run's point files one by one, or all as one point set.
int run_point_files(RunState* state, VorkRunOptions* o, RunStreams* streams, PointFileCursor* cursor) {
    if (o->one_point_set) return run_as_one_point_set(state, o, streams, cursor);
    for (;;) {
        NextFile opened = open_next_point_file(state, cursor, streams);
        if (opened == NextFile::failed) return 0;
        if (opened == NextFile::exhausted) return 1;
        if (!process_point_file(state, cursor, streams)) return 0;
    }
}

// Why a completed run has no accepted difference. A merge of partials sees
// the partials' differences, not the points: it says that nothing was
// measured, the runs of the partials said why.
void note_nothing_measured(RunState* state, const VorkRunOptions* o) {
    if (state->totals.observations != 0) return;
    if (!state->partial_in)
        explain_nothing_measured(state, o);
    else
        std::snprintf(state->nothing_measured, sizeof state->nothing_measured, "%s",
                      "the partials merged hold no accepted difference");
}

int run_job(RunState* state, VorkRunOptions* o) {
    RunStreams streams = {nullptr, nullptr, nullptr, nullptr, nullptr};
    PointFileCursor cursor = first_point_file(o);
    int touched = 0;
    if (!start_run(state, o, &streams, &touched)) {
        // Nothing was emptied: the report is not emptied on the way out either.
        if (!touched) close_quietly(&streams.report_lock), close_quietly(&streams.grid_lock);
        return fail_run(state, &streams);
    }
    if (replays_partials(o) && !partial_reader_open(state, o)) return fail_run(state, &streams);
    reset_run_totals(&state->totals);
    init_extra_state(&state->extras, &state->extra, static_cast<double>(o->cell_size));
    if (o->partial_path && !partial_writer_open(state, o)) return fail_run(state, &streams);
    if (o->recover_flightlines > 0.0 && !collect_time_lines(state, o)) return fail_run(state, &streams);
    if (!run_point_files(state, o, &streams, &cursor)) return fail_run(state, &streams);
    end_prefetch(state->prefetch);
    if (o->partial_path) return partial_writer_finish(state, cursor.entry) ? 1 : fail_run(state, &streams);
    if (!finish_report(state, o, &streams)) return fail_run(state, &streams);
    note_nothing_measured(state, o);
    close_quietly(&streams.report_lock);
    close_quietly(&streams.grid_lock);
    partial_reader_close(state);
    return 1;
}

void free_run_state(RunState* state) {
    release_kept_blocks(state);
    partial_writer_discard(state);
    partial_reader_close(state);
    free_job_list(&state->jobs);
    free_square_grid(&state->grid);
    free_run_totals(&state->totals);
    free_file_settings(&state->settings);
    free_run_gaps(&state->gaps);
    time_lines_free(&state->time_lines);
    free_extra_state(&state->extras);
    free_run_summary(&state->summary);
    free_run_verdicts(&state->verdicts);
    free_result_stats(&state->result_stats);
    free_result_raster(&state->result_raster);
    free_line_bias(&state->line_bias);
    free_job_points(&state->job_points);
    free_density(&state->density);
    free_precision(&state->precision);
    free_scan_fit(&state->scan_fit);
    free_raster_accumulator(&state->density_raster);
    free_raster_accumulator(&state->precision_raster);
}

// What the options ask the run to do and collect beside its totals, once
// they are checked.
void take_option_requests(RunState* state, RunAsked* asked, const VorkRunOptions* o) {
    state->extra.keep_raster = o->keep_raster != 0 && asked->want_result_raster;
    int summarized = state->extra.summary_path != nullptr || state->extra.html_path != nullptr;
    asked->keep_file_log = summarized;
    if (summarized) state->gaps.keep = 1;
    state->selection.returns = static_cast<PointReturns>(o->returns);
    state->selection.lines = nullptr;
    state->selection.scan_angles = o->scan_angle_fit != 0;
    asked->scan_fit = o->scan_angle_fit != 0;
    asked->density = o->density != 0;
    asked->precision = o->precision != 0;
    if (o->density) init_density(&state->density, o->density_cell > 0.0 ? o->density_cell : kDensityDefaultCell);
    if (o->precision)
        init_precision(&state->precision, o->precision_cell > 0.0 ? o->precision_cell : kPrecisionDefaultCell,
                       o->precision_slope > 0.0 ? o->precision_slope : kPrecisionDefaultSlope, o->class_count,
                       o->classes);
    collect_cell_rasters(state, o);
}

int32_t run_with_state(RunState* state, RunAsked* asked, VorkRunOptions* o) {
    if (!check_options(o, &state->error) || !read_extra_request(o, &state->extra, &state->error)) return 0;
    take_option_requests(state, asked, o);
    return run_job(state, o);
}

// What the host asks of the run outside the options it checks: its
// threads, its callbacks and what its result record holds.
RunAsked asked_of(const VorkRunOptions* o, const VorkRunResult* result) {
    RunAsked asked;
    std::memset(&asked, 0, sizeof asked);
    asked.thread_count = o->thread_count;
    asked.want_result_stats = result_holds_stats(result);
    asked.want_result_raster = result_holds_raster(result);
    asked.cancel = o->cancel;
    asked.cancel_user = o->cancel_user;
    return asked;
}

}  // namespace

int32_t run_with_plain_paths(const VorkRunOptions* options, VorkRunResult* result, uint32_t plain_paths) {
    release_result(result);
    if (!options) return 1;
    g_last_error[0] = '\0';
    VorkRunOptions o;
    read_options(options, &o);
    // The run state lives on the stack, so a run that cannot get memory
    // still starts by emptying its outputs.
    RunState state_storage;
    TinContext tin;
    FilePrefetch prefetch{};
    std::memset(&state_storage, 0, sizeof state_storage);
    RunAsked asked = asked_of(&o, result);
    tin_context_init(&tin);
    tin.plain_paths = plain_paths;
    RunState* state = &state_storage;
    state->asked = &asked;
    state->tin = &tin;
    state->prefetch = &prefetch;
    state->progress = {o.progress, o.progress_user};
    state->gaps.keep = result_holds_lists(result);
    state->status.fn = o.status;
    state->status.user = o.status_user;
    state->status.now.size = sizeof(VorkRunStatus);
    state->status.now.file_count = o.joblist_path ? 0 : o.point_file_count;
    // A merge of partials has no files to read headers from.
    state->job_points.active = o.status && o.partial_count == 0;
    // The straightforward path of the pair table (every pair of strips of a
    // square reserved), for checking that the shortcut gives the same bytes.
    state->totals.pairs.reserve_all = (plain_paths & kPlainPairs) != 0;
    int32_t ok = run_with_state(state, &asked, &o);
    if (!ok) std::memcpy(g_last_error, state->error.text, sizeof g_last_error);
    end_prefetch(&prefetch);
    if (result) fill_result(result, ok, state, g_last_error);
    if (ok && result) fill_result_extras(result, state);
    free_run_state(state);
    // Progress lines printed by the library reach the process's standard
    // output before the call returns, also where the host writes through
    // another C runtime with buffers of its own (a DLL host on Windows).
    if (!o.progress) std::fflush(stdout);
    return ok;
}

}  // namespace vork

extern "C" VORK_API int32_t vork_run(const VorkRunOptions* options, VorkRunResult* result) {
    return vork::run_with_plain_paths(options, result, 0);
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

void vork::set_last_error_text(const char* text) { std::snprintf(vork::g_last_error, sizeof vork::g_last_error, "%s", text); }
