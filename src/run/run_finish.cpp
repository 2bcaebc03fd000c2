// Finishing a completed run. The report is written only after every extra
// output stands, so a report that is there belongs to a run whose other
// outputs are there too; a failure removes what was written.
#include "run/run_finish.h"

#include <cstring>
#include <ctime>

#include "base/fault.h"
#include "base/output_place.h"
#include "output/output.h"
#include "run/cell_rasters.h"
#include "run/result_stats.h"
#include "run/run_state.h"

namespace vork {

namespace {

int has_extra_outputs(const ExtraRequest* request) {
    return request->summary_path || request->geotiff_path || request->separation_path || request->html_path;
}

// Estimates the flightlines' offsets from the pair table, when asked.
int estimate_run_line_bias(RunState* state, const VorkRunOptions* o) {
    if (!o->line_bias) return 1;
    double tolerance = o->line_bias_tolerance > 0.0 ? o->line_bias_tolerance : kLineBiasDefaultTolerance;
    switch (estimate_line_bias(&state->totals, tolerance, &state->line_bias)) {
        case LineBiasOutcome::estimated: state->line_bias_estimated = 1; return 1;
        case LineBiasOutcome::out_of_memory:
            return set_run_error(&state->error, VORK_ERROR_MEMORY, "out of memory estimating the line bias");
        case LineBiasOutcome::block_too_large: break;
    }
    return set_run_error(&state->error, VORK_ERROR_ARGUMENT,
                         "the line bias is estimated for blocks of up to %d overlapping flightlines; this run "
                         "ties more together",
                         kLineBiasMaxBlock);
}

// What the summary says of the run beside its totals: the options, the
// gaps, the optional figures.
void summary_inputs_of(RunState* state, const VorkRunOptions* o, SummaryInputs* inputs) {
    RunGaps* gaps = &state->gaps;
    std::memset(inputs, 0, sizeof *inputs);
    inputs->version = VORK_VERSION;
    inputs->outcome = gaps->passed_over_count > 0 || gaps->dropped_count > 0 ? "completed with gaps" : "completed";
    inputs->job_list = o->joblist_path;
    inputs->report = o->report_path;
    inputs->grid = o->grid_path;
    inputs->class_count = o->class_count;
    inputs->classes = o->classes;
    inputs->cell_size_m = static_cast<double>(o->cell_size);
    inputs->dz_limit_m = static_cast<double>(o->dz_limit);
    static const char* const kReturnsNames[] = {"all", "last", "single", "first"};
    inputs->one_point_set = o->one_point_set != 0;
    inputs->returns = kReturnsNames[o->returns];
    inputs->max_slope_deg = o->max_slope;
    inputs->recover_flightlines_s = o->recover_flightlines;
    inputs->dropped_count = gaps->dropped ? gaps->dropped_count : 0;
    inputs->dropped = gaps->dropped;
    inputs->line_bias = state->line_bias_estimated ? &state->line_bias : nullptr;
    state->extra.end_time = static_cast<int64_t>(std::time(nullptr));
    // Named here, where a merge of partials has taken its job list from them.
    survey_title(o->joblist_path, o->point_files, o->point_file_count, state->extra.survey, sizeof state->extra.survey);
    inputs->density = state->asked->density ? &state->density : nullptr;
    inputs->precision = state->asked->precision ? &state->precision : nullptr;
    inputs->scan_fit = state->asked->scan_fit ? &state->scan_fit : nullptr;
    inputs->totals = &state->totals;
}

// Judges the run and writes the extra outputs asked for, all from the
// summary the report is about to print.
int finish_extras(RunState* state, const VorkRunOptions* o) {
    if (!order_pairs(&state->totals.pairs))
        return set_run_error(&state->error, VORK_ERROR_MEMORY, "out of memory ordering the flightline pairs");
    if (!estimate_run_line_bias(state, o) || !write_cell_rasters(state, o)) return 0;
    if (!has_extra_outputs(&state->extra)) {
        if (judge_run(&state->extra.requirement, &state->summary, &state->totals.pairs, &state->verdicts)) return 1;
        return set_run_error(&state->error, VORK_ERROR_MEMORY, "out of memory judging the run");
    }
    SummaryInputs inputs;
    summary_inputs_of(state, o, &inputs);
    if (!write_extra_outputs(&state->extra, &state->extras, &inputs, &state->summary, &state->totals.pairs,
                             &state->verdicts, state->warning, sizeof state->warning, &state->error)) {
        remove_cell_rasters(o);
        return 0;
    }
    return 1;
}

// The extra outputs a run wrote before its report failed: a failed run
// leaves none of them behind.
void remove_extra_outputs(const ExtraRequest* request) {
    if (request->summary_path) remove_output(request->summary_path);
    if (request->geotiff_path) remove_output(request->geotiff_path);
    if (request->separation_path) remove_output(request->separation_path);
    if (request->html_path) remove_output(request->html_path);
}


// The raster the host asked to keep. One that cannot be kept (too large, or
// memory exhausted) is left out with a warning: the run's outputs stand
// without it.
void keep_result_raster(RunState* state) {
    RunError reason = {VORK_OK, ""};
    if (prepare_result_raster(&state->extra, &state->extras, &state->result_raster, &reason)) return;
    size_t used = std::strlen(state->warning);
    std::snprintf(state->warning + used, sizeof state->warning - used, "%sthe sub-area raster was not kept: %s",
                  used > 0 ? "; " : "", reason.text);
}

// The statistics of the host's result record; 0 when out of memory.
int prepare_host_statistics(RunState* state) {
    ResultStats* stats = &state->result_stats;
    return prepare_result_stats(&state->summary, &state->totals.pairs, &state->extra.requirement,
                                &state->verdicts, stats) &&
           (!state->line_bias_estimated || prepare_result_line_bias(&state->line_bias, stats)) &&
           (!state->asked->density || prepare_result_density(&state->density, stats)) &&
           (!state->asked->precision || prepare_result_precision(&state->precision, stats)) &&
           (!state->asked->scan_fit || prepare_result_scan_fit(&state->scan_fit, &state->totals, stats));
}

int64_t differences_interpolated(const PairTable* pairs) {
    int64_t n = 0;
    for (int32_t i = 0; i < pairs->count; ++i) n += pairs->entries[i].all.observations;
    return n;
}

}  // namespace

void explain_nothing_measured(RunState* state, const VorkRunOptions* o) {
    explain_empty_run(&state->empty_notes, o->one_point_set, state->point_files_read, o->class_count, o->classes,
                      differences_interpolated(&state->totals.pairs), state->nothing_measured,
                      sizeof state->nothing_measured);
}

int finish_report(RunState* state, const VorkRunOptions* o, RunStreams* streams) {
    if (!summarize_run(&state->totals, &state->summary))
        return set_run_error(&state->error, VORK_ERROR_MEMORY, "out of memory for the report");
    if (!finish_extras(state, o)) return 0;
    if (state->asked->want_result_stats && !prepare_host_statistics(state)) {
        if (has_extra_outputs(&state->extra)) remove_extra_outputs(&state->extra);
        remove_cell_rasters(o);
        return set_run_error(&state->error, VORK_ERROR_MEMORY, "out of memory for the run's statistics");
    }
    if (state->extra.keep_raster) keep_result_raster(state);
    streams->report = vork_fopen(o->report_path, "a");
    int ok = streams->report != nullptr;
    if (!ok) set_run_errno(&state->error, VORK_ERROR_OUTPUT, "cannot open report file", o->report_path);
    if (ok) write_report_summary(streams->report, &state->summary);
    ok = ok && close_output(state, &streams->report, o->report_path);
    if (!ok && has_extra_outputs(&state->extra)) remove_extra_outputs(&state->extra);
    if (!ok) remove_cell_rasters(o);
    return ok;
}

}  // namespace vork
