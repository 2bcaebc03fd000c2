// A point set from its load to its closed outputs. The read-ahead of the
// next point file starts once the current one is loaded, so the next load
// overlaps this one's comparison.
#include "run/point_sets.h"

#include <cstring>

#include "points/las_crs.h"
#include "points/point_load.h"
#include "points/point_set.h"
#include "points/point_source.h"
#include "run/file_crs.h"
#include "run/file_prefetch.h"
#include "run/partial.h"
#include "run/point_pages.h"
#include "run/run_state.h"
#include "run/square_engine.h"
#include "tin/tin.h"

namespace vork {

namespace {

// Loads one point file as it stands, or through the run's selection of
// points and flightlines; `crs`, where not null, receives the file's
// coordinate system.
int load_selected(RunState* state, FILE* stream, int32_t* stepI, int32_t* stepJ, LasCrs* crs) {
    if (point_selection_is_plain(&state->selection) && (state->tin->plain_paths & kPlainLoad))
        return load_point_file_whole(stream, &state->settings, &state->totals, &state->grid, stepI, stepJ,
                                     &state->error, crs);
    if (point_selection_is_plain(&state->selection))
        return load_point_file_plain(stream, state->asked->thread_count, state->tin->plain_paths, &state->settings,
                                     &state->totals, &state->grid, stepI, stepJ, &state->error, crs);
    PointSource source;
    int32_t failed = -1;
    int ok = point_source_open(&source, stream, &state->error) &&
             load_point_set(&source, 1, &state->selection, &state->settings, &state->totals, &state->grid,
                            stepI, stepJ, &failed, &state->error);
    if (ok) point_source_take_crs(&source, crs);
    point_source_close(&source);
    return ok;
}

// The point file open on streams->point_file, loaded by the read-ahead or
// here; then the read-ahead of the next one starts (within the slice). The
// read-ahead loads files as they stand, so a selection of points or
// flightlines loads each file here.
int load_current_file(RunState* state, const PointFileCursor* cursor, RunStreams* streams,
                      int32_t* stepI, int32_t* stepJ) {
    int plain = point_selection_is_plain(&state->selection);
    int piped = is_piped(streams->point_file);
    LasCrs crs;
    std::memset(&crs, 0, sizeof crs);
    if (!(plain && take_prefetch(state->prefetch, state, cursor->path, streams->point_file, stepI, stepJ)) &&
        !load_selected(state, streams->point_file, stepI, stepJ, piped ? &crs : nullptr)) {
        free_las_crs(&crs);
        return prefix_run_error(&state->error, VORK_OK, "cannot load %s: ", cursor->path);
    }
    int noted = !piped || note_piped_crs(state, &crs, cursor->path);
    free_las_crs(&crs);
    if (!noted) return 0;
    const VorkRunOptions* o = cursor->options;
    if (plain && (!o->entry_slice || cursor->entry < o->entry_to))
        start_prefetch(state->prefetch, state, o, cursor->next_file);
    return 1;
}

}  // namespace

int begin_point_set(RunState* state, const VorkRunOptions* o, RunStreams* streams) {
    state->point_sets_read += 1;
    begin_pair_set(&state->totals.pairs);
    if (!open_outputs_for_set(state, o, streams)) return 0;
    emit_progress(&state->progress, "  Initialse memory\n");
    reset_file_settings(&state->settings, kMaxEdgeMetres, static_cast<double>(o->cell_size), o->dz_limit);
    emit_progress(&state->progress, "  Read binary file\n");
    return 1;
}

int finish_point_set(RunState* state, const VorkRunOptions* o, RunStreams* streams, int32_t stepI) {
    if (!visit_squares(state, o, streams->grid, stepI)) return 0;
    note_set_for_empty_run(&state->empty_notes, &state->grid, state->settings.strip_count,
                           state->totals.observations);
    drop_point_pages(&state->grid, run_thread_count(state->asked->thread_count));
    free_square_grid(&state->grid);
    return close_outputs(state, o, streams);
}

void note_point_set(RunState* state, int32_t files, int32_t squares) {
    FileRecord* f = current_file_record(state);
    if (!f) return;
    if (files == 1) f->points = state->settings.header.record_count;
    f->flightlines = state->settings.strip_count;
    f->squares = squares;
}

namespace {

// Whether no entry follows the cursor's in the run's list (or its slice):
// its set is then the run's last.
int last_entry(const RunState* state, const PointFileCursor* cursor) {
    const VorkRunOptions* o = cursor->options;
    if (o->entry_slice && cursor->entry >= o->entry_to) return 1;
    return cursor->next_file >= (o->joblist_path ? state->jobs.count : o->point_file_count);
}

}  // namespace

int process_point_file(RunState* state, const PointFileCursor* cursor, RunStreams* streams) {
    const VorkRunOptions* o = cursor->options;
    const char* path = cursor->path;
    emit_progress(&state->progress, "File %s\n", path);
    state->point_files_read += 1;
    if (!log_file(state, path, FileStatus::kRead)) return 0;
    // A merge of partials has no point file to read a coordinate system from.
    if (!state->partial_in && !note_point_file_crs(state, streams->point_file, path)) return 0;
    if (!begin_point_set(state, o, streams)) return 0;
    int32_t stepI = 0, stepJ = 0;
    int32_t squares = 0;
    if (state->partial_in) {
        if (!partial_read_file(state, &stepI, &squares)) return 0;
    } else {
        if (!load_current_file(state, cursor, streams, &stepI, &stepJ)) return 0;
        squares = state->grid.square_count;
    }
    note_point_set(state, 1, squares);
    report_file_loaded(state, squares, state->status.now.file_number - 1, 1);
    if (!run_goes_on(state)) return 0;
    if (state->partial_in) {
        if (!partial_replay_squares(state, streams->grid, stepI)) return 0;
        return close_outputs(state, o, streams);
    }
    if (state->partial_out && !partial_write_file(state, path, stepI)) return 0;
    state->last_set = last_entry(state, cursor);
    int done = finish_point_set(state, o, streams, stepI);
    close_quietly(&streams->point_file);
    return done;
}

}  // namespace vork
