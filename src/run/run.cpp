// The entry points and the run loop: outputs emptied, the point files of the
// job list (or of the host's list) taken in order, each loaded, its occupied
// squares compared and written in row order, and the report written once the
// files are exhausted. Every failure closes what the call holds and leaves
// the report file empty.
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cstdlib>

#include "base/fault.h"
#include "base/file_identity.h"
#include "base/file_io.h"
#include "base/output_place.h"
#include "compare/compare.h"
#include "output/output.h"
#include "output/html_report.h"
#include "output/raster_write.h"
#include "base/file_io.h"
#include "points/las_crs.h"
#include "points/point_load.h"
#include "points/point_set.h"
#include "points/point_source.h"
#include "run/file_prefetch.h"
#include "run/partial.h"
#include "run/plain_run.h"
#include "run/last_error.h"
#include "run/result_stats.h"
#include "run/run_state.h"
#include "tin/tin.h"
#include "vork.h"

namespace vork {

namespace {

thread_local char g_last_error[kRunErrorSize];

// The streams a run holds at a time; "fail" closes whichever are open.
struct RunStreams {
    FILE* joblist;
    FILE* point_file;
    FILE* report;
    FILE* grid;
    FILE* report_lock;  // held for the whole run: the lock, and the way to empty the report
    FILE* grid_lock;    // held for the whole run: the grid file's lock
};

// Where the next point file comes from: the job list, or the host's list
// taken from `next_file` on.
struct PointFileCursor {
    const VorkRunOptions* options;
    int32_t next_file;
    const char* path;   // the current point file's path; null when the entry names no file
    const char* shown;  // the entry as the progress line and the gap list show it
    int missing;        // a merge: the partial says the entry could not be opened
    int64_t entry;      // entries of the list met so far
};

enum class NextFile {
    opened,      // streams->point_file is open on cursor->path
    exhausted,   // no point file left
    failed,      // the job list could not be read, or memory (reason in state->error)
};

int check_options(const VorkRunOptions* o, RunError* error) {
    const char* reason = nullptr;
    int split = o->size < offsetof(VorkRunOptions, point_file_count) ? -1 : check_split_options(o, error);
    if (split >= 0) return split;
    // A partial run writes neither report nor grid file.
    int outputs_named = o->partial_path || (o->report_path && o->grid_path);
    if (o->size < offsetof(VorkRunOptions, point_file_count))
        reason = "the options record is too small";
    else if ((!o->joblist_path && o->point_file_count == 0) || !outputs_named)
        reason = "a file path is missing";
    else if (!(std::isfinite(o->cell_size) && o->cell_size > 0))
        reason = "the cell size must be a positive number of metres";
    else if (static_cast<double>(o->cell_size) < kMinCellSizeMetres)
        return set_run_error(error, VORK_ERROR_ARGUMENT,
                             "the cell size of %g m gives a square more sub-areas than can be held (%g m at least)",
                             static_cast<double>(o->cell_size), kMinCellSizeMetres);
    else if (std::isnan(o->dz_limit)) reason = "the dz limit is not a number";
    else if (o->class_count < 0) reason = "the class count is negative";
    else if (o->class_count > 0 && !o->classes) reason = "the class list is missing";
    else if (o->point_file_count < 0) reason = "the point file count is negative";
    else if (o->joblist_path && o->point_file_count > 0)
        reason = "a job list and a list of point files cannot both be given";
    else if (o->point_file_count > 0 && !o->point_files) reason = "the point file list is missing";
    else if (o->thread_count < 0) reason = "the thread count is negative";
    else if (o->returns < VORK_RETURNS_ALL || o->returns > VORK_RETURNS_FIRST)
        reason = "the returns selection is not one of all, last and single";
    else if (!(o->max_slope == 0.0 || (o->max_slope > 0.0 && o->max_slope < 90.0)))
        reason = "the slope limit must be above 0 and below 90 degrees";
    else if (!(o->recover_flightlines == 0.0 ||
               (o->recover_flightlines > 0.0 && std::isfinite(o->recover_flightlines))))
        reason = "the GPS-time gap that separates flightlines must be a positive number of seconds";
    else if (!(o->line_bias_tolerance >= 0.0 && std::isfinite(o->line_bias_tolerance)))
        reason = "the line-bias tolerance must be a positive number of metres";
    else if (o->line_bias && o->partial_path)
        reason = "a partial run estimates no line bias (the merge of the partials does)";
    else if (o->partial_path && (o->summary_path || o->geotiff_path || o->separation_path || o->html_path))
        reason = "a partial run writes no summary, raster or HTML report (the merge of the partials does)";
    else if (o->density && !(o->density_cell == 0.0 || density_cell_valid(o->density_cell)))
        reason = "the density cell must divide 100 m into a whole number of cells, at most 1000";
    else if (o->density && (o->partial_path || o->partial_count > 0 || o->next_partial))
        reason = "the point density is counted from the points of a whole run; partial runs and their merge "
                 "keep no counts per density cell";
    else if (o->precision && !(o->precision_cell == 0.0 || precision_cell_valid(o->precision_cell)))
        reason = "the precision cell must divide 100 m into a whole number of cells, at most 1000";
    else if (!(o->precision_slope == 0.0 ||
               (o->precision_slope > 0.0 && o->precision_slope < 90.0)))
        reason = "the precision slope limit must lie above 0 and below 90 degrees";
    else if ((o->density_geotiff_path && !o->density) || (o->precision_geotiff_path && !o->precision))
        reason = "a density or precision GeoTIFF needs its figure asked for";
    else if (o->scan_angle_fit && (o->partial_path || o->partial_count > 0 || o->next_partial))
        reason = "the scan-angle fit is summed over the differences of a whole run in their order, and partial "
                 "files keep no scan angles; partial runs and their merge refuse it";
    else if (o->precision && (o->partial_path || o->partial_count > 0 || o->next_partial))
        reason = "the smooth surface precision is summed over the squares of a whole run in their order; partial "
                 "runs and their merge keep no precision sums";
    for (int32_t i = 0; !reason && i < o->point_file_count; ++i)
        if (!o->point_files[i]) reason = "a point file path is missing";
    if (!reason) return 1;
    return set_run_error(error, VORK_ERROR_ARGUMENT, "%s", reason);
}

// The extra outputs and the requirement the options ask for; every refusal
// comes before any file is touched.
int read_extra_request(const VorkRunOptions* o, ExtraRequest* request, RunError* error) {
    std::memset(request, 0, sizeof *request);
    request->summary_path = o->summary_path;
    request->geotiff_path = o->geotiff_path;
    request->separation_path = o->separation_path;
    request->html_path = o->html_path;
    request->html_title = o->html_title;
    request->command_line = o->command_line;
    request->first_point_file = o->point_file_count > 0 ? o->point_files[0] : nullptr;
    const char* reason = nullptr;
    int explicit_limits = o->max_rms != 0.0 || o->max_abs != 0.0;
    if (o->crs && !parse_epsg(o->crs, &request->crs_epsg))
        reason = "the coordinate system must be given as EPSG:n";
    else if (o->crs && check_epsg_code(request->crs_epsg) == CrsCodeCheck::unknown)
        return set_run_error(error, VORK_ERROR_ARGUMENT,
                             "unknown coordinate system %s: the coordinate library (PROJ) has no such EPSG code",
                             o->crs);
    else if (o->require_class && explicit_limits)
        reason = "a quality level and explicit limits cannot both be given";
    else if (o->require_class && !requirement_for_class(o->require_class, &request->requirement))
        return set_run_error(error, VORK_ERROR_ARGUMENT, "unknown quality level '%s' (QL0, QL1, QL2 or QL3)",
                             o->require_class);
    else if (!(o->max_rms >= 0.0 && std::isfinite(o->max_rms)) || !(o->max_abs >= 0.0 && std::isfinite(o->max_abs)))
        reason = "the limits must be positive numbers of metres";
    else if (request->geotiff_path && !can_write_geotiff())
        reason = "this build of vork cannot write GeoTIFF files (built without GDAL)";
    else if (request->separation_path && is_tiff_path(request->separation_path) && !can_write_geotiff())
        reason = "this build of vork cannot write GeoTIFF files (built without GDAL)";
    else if (request->separation_path && !is_tiff_path(request->separation_path) &&
             !is_png_path(request->separation_path))
        return set_run_error(error, VORK_ERROR_ARGUMENT,
                             "the separation image %s must be named .png (a PNG) or .tif, .tiff (a GeoTIFF)",
                             request->separation_path);
    else if (request->separation_path && !is_tiff_path(request->separation_path) && !can_write_png())
        reason = "this build of vork cannot write PNG images (built without cairo)";
    else if (request->html_path && !can_write_html())
        reason = "this build of vork cannot write the HTML report (its map needs cairo)";
    if (reason) return set_run_error(error, VORK_ERROR_ARGUMENT, "%s", reason);
    if (explicit_limits) requirement_for_limits(o->max_rms, o->max_abs, &request->requirement);
    return 1;
}

// Closes a stream that was written to; 0 when buffered data could not be
// written (a full disk), with the reason.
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

// A failed run may have written part of the report (a full disk keeps its
// first blocks): it is emptied again so that it never looks complete.
void empty_report_again(RunState* state, RunStreams* streams) {
    if (!streams->report_lock) return;
    if (!truncate_stream(streams->report_lock))
        prefix_run_error(&state->error, VORK_OK, "the report file could not be emptied again (%s): ",
                         std::strerror(errno));
}

int fail_run(RunState* state, RunStreams* streams) {
    end_prefetch(state->prefetch);
    partial_writer_discard(state);
    partial_reader_close(state);
    close_quietly(&streams->point_file);
    close_quietly(&streams->report);
    close_quietly(&streams->grid);
    close_quietly(&streams->joblist);
    empty_report_again(state, streams);
    close_quietly(&streams->report_lock);
    close_quietly(&streams->grid_lock);
    free_square_grid(&state->grid);
    return 0;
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

}  // namespace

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

void report_file_loaded(RunState* state, int32_t squares, int32_t first_entry, int32_t entries) {
    RunStatus* status = &state->status;
    if (!status->fn) return;
    job_points_loaded(&state->job_points, first_entry, entries, state->settings.header.record_count);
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

int run_goes_on(RunState* state) {
    if (!state->cancel || !state->cancel(state->cancel_user)) return 1;
    return set_run_error(&state->error, VORK_ERROR_CANCELLED, "the run was cancelled");
}

namespace {

int close_outputs(RunState* state, const VorkRunOptions* o, RunStreams* streams);

// The current point file's entry of the summary's file log, or null.
FileRecord* current_file_record(RunState* state) {
    RunFileLog* log = &state->extras.files;
    return state->keep_file_log && log->count > 0 ? &log->files[log->count - 1] : nullptr;
}

int log_file(RunState* state, const char* path, FileStatus status) {
    if (!state->keep_file_log || log_point_file(&state->extras.files, path, status) >= 0) return 1;
    return set_run_error(&state->error, VORK_ERROR_MEMORY, "out of memory listing the point files");
}

}  // namespace

void count_square(RunState* state, SquareOutcome outcome) {
    FileRecord* f = current_file_record(state);
    if (!f) return;
    if (outcome == SquareOutcome::compared) f->squares_compared += 1;
    else if (outcome == SquareOutcome::too_few_points) f->squares_passed_over += 1;
    else f->squares_dropped += 1;
}

namespace {

// Notes a file's coordinate system for the rasters and, in a partial run,
// for the file's record in the partial. 0 when out of memory.
int note_crs(RunState* state, int32_t epsg, const char* wkt, const char* note) {
    if (state->extras.want_raster && !note_file_crs(&state->extras.crs, epsg, wkt, note)) return 0;
    return !state->partial_out || partial_note_file_crs(state->partial_out, epsg, wkt, note);
}

// "in US survey feet horizontally and vertically" and the like, for the
// units of `crs` that are not the metre.
void describe_units(const LasCrs* crs, char* text, size_t size) {
    const LinearUnit* h = &crs->horizontal;
    const LinearUnit* v = &crs->vertical;
    int odd_h = unit_is_not_metre(h), odd_v = unit_is_not_metre(v);
    if (odd_h && odd_v && std::strcmp(h->name, v->name) == 0)
        std::snprintf(text, size, "in %s (%.10g m) horizontally and vertically", h->name, h->metres);
    else if (odd_h && odd_v)
        std::snprintf(text, size, "in %s (%.10g m) horizontally and %s (%.10g m) vertically", h->name, h->metres,
                      v->name, v->metres);
    else if (odd_h)
        std::snprintf(text, size, "horizontally in %s (%.10g m)", h->name, h->metres);
    else
        std::snprintf(text, size, "vertically in %s (%.10g m)", v->name, v->metres);
}

// Every length of a run (the 100 m square, the 5 m edge limit, the cell
// size, the dz limit, the quality levels) and every figure of the report is
// in metres, read off coordinates taken as metres: a survey in feet would be
// measured in feet and labelled metres. It is refused with the way out.
int check_units_are_metres(RunState* state, const LasCrs* crs, const char* path) {
    if (!unit_is_not_metre(&crs->horizontal) && !unit_is_not_metre(&crs->vertical)) return 1;
    char units[200];
    describe_units(crs, units, sizeof units);
    return set_run_error(&state->error, VORK_ERROR_POINT_FILE,
                         "%s declares its coordinates %s; vork measures in metres (100 m squares, the 5 m "
                         "edge limit, the cell size, the dz limit and the quality levels) and would take them "
                         "as metres: reproject the file to a coordinate system in metres first",
                         path, units);
}

// Reads the coordinate system the point file declares: a file in other
// units than the metre is refused; the system is noted for the rasters (a
// partial keeps it for those of its merge). The stream is put back at its
// start for the loader. A file that arrives through a pipe cannot be read
// twice: its system stays unknown.
int note_point_file_crs(RunState* state, FILE* stream, const char* path) {
    int wanted = state->extras.want_raster || state->partial_out;
    if (file_tell(stream) != 0) {
        if (!wanted) return 1;
        return note_crs(state, 0, nullptr, "a file read from a pipe declares no coordinate system")
                   ? 1
                   : set_run_error(&state->error, VORK_ERROR_MEMORY, "out of memory for a coordinate system");
    }
    LasCrs crs;
    int read = las_read_crs(stream, &crs);
    int metres = !read || check_units_are_metres(state, &crs, path);
    int ok = read && metres && (!wanted || note_crs(state, crs.epsg, crs.wkt, crs.note));
    if (read) free_las_crs(&crs);
    if (!metres) return 0;
    if (file_seek(stream, 0, SEEK_SET) != 0)
        return set_run_errno(&state->error, VORK_ERROR_POINT_FILE, "cannot read", "the point file");
    if (!ok) return set_run_error(&state->error, VORK_ERROR_MEMORY, "out of memory for a coordinate system");
    return 1;
}

// Loads one point file as it stands, or through the run's selection of
// points and flightlines.
int load_selected(RunState* state, FILE* stream, int32_t* stepI, int32_t* stepJ) {
    if (point_selection_is_plain(&state->selection) && (state->tin->plain_paths & kPlainLoad))
        return load_point_file_whole(stream, &state->settings, &state->totals, &state->grid, stepI, stepJ,
                                     &state->error);
    if (point_selection_is_plain(&state->selection))
        return load_point_file_plain(stream, state->thread_count, state->tin->plain_paths, &state->settings,
                                     &state->totals, &state->grid, stepI, stepJ, &state->error);
    PointSource source;
    int32_t failed = -1;
    int ok = point_source_open(&source, stream, &state->error) &&
             load_point_set(&source, 1, &state->selection, &state->settings, &state->totals, &state->grid,
                            stepI, stepJ, &failed, &state->error);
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
    if (!(plain && take_prefetch(state->prefetch, state, cursor->path, streams->point_file, stepI, stepJ)) &&
        !load_selected(state, streams->point_file, stepI, stepJ))
        return prefix_run_error(&state->error, VORK_OK, "cannot load %s: ", cursor->path);
    const VorkRunOptions* o = cursor->options;
    if (plain && (!o->entry_slice || cursor->entry < o->entry_to))
        start_prefetch(state->prefetch, state, o, streams->joblist, cursor->next_file);
    return 1;
}

// Opens the outputs for appending (a partial run has none) and resets the
// settings for the next point set (a point file, or all of them merged).
int begin_point_set(RunState* state, const VorkRunOptions* o, RunStreams* streams) {
    state->point_sets_read += 1;
    begin_pair_set(&state->totals.pairs);
    if (!state->partial_out) {
        streams->report = vork_fopen(o->report_path, "a");
        if (!streams->report)
            return set_run_errno(&state->error, VORK_ERROR_OUTPUT, "cannot open report file", o->report_path);
        streams->grid = vork_fopen(o->grid_path, "a");
        if (!streams->grid)
            return set_run_errno(&state->error, VORK_ERROR_OUTPUT, "cannot open grid file", o->grid_path);
    }
    emit_progress(&state->progress, "  Initialse memory\n");
    reset_file_settings(&state->settings, kMaxEdgeMetres, static_cast<double>(o->cell_size), o->dz_limit);
    emit_progress(&state->progress, "  Read binary file\n");
    return 1;
}

// Compares the loaded point set and closes the outputs.
int finish_point_set(RunState* state, const VorkRunOptions* o, RunStreams* streams, int32_t stepI) {
    if (!visit_squares(state, o, streams->grid, stepI)) return 0;
    note_set_for_empty_run(&state->empty_notes, &state->grid, state->settings.strip_count,
                           state->totals.observations);
    free_square_grid(&state->grid);
    return close_outputs(state, o, streams);
}

// Notes the loaded set's counts in the file log: on the set's one file,
// or, for `files` merged files, its points on each and its flightlines and
// squares on the last (where its squares are counted).
void note_point_set(RunState* state, int32_t files, int32_t squares) {
    FileRecord* f = current_file_record(state);
    if (!f) return;
    if (files == 1) f->points = state->settings.header.record_count;
    f->flightlines = state->settings.strip_count;
    f->squares = squares;
}

// Steps for one point file that could be opened (or, in a merge, that the
// partial holds): 0 fails the run.
int process_point_file(RunState* state, const PointFileCursor* cursor, RunStreams* streams) {
    const VorkRunOptions* o = cursor->options;
    const char* path = cursor->path;
    emit_progress(&state->progress, "File %s\n", path);
    state->point_files_read += 1;
    if (!log_file(state, path, FileStatus::kRead)) return 0;
    // A merge has no point file to read a coordinate system from.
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
    int done = finish_point_set(state, o, streams, stepI);
    close_quietly(&streams->point_file);
    return done;
}

int close_outputs(RunState* state, const VorkRunOptions* o, RunStreams* streams) {
    if (state->partial_out) return 1;
    int closed = close_output(state, &streams->report, o->report_path);
    return close_output(state, &streams->grid, o->grid_path) && closed;
}

// A path with a NUL byte inside cannot name a file, nor can one longer than
// the part kept of it: neither is opened under a shortened name.
int token_names_file(const TokenBuffer* token) {
    return !token->truncated && std::strlen(token->text) == token->length;
}

// The next path, from the job list (or what was kept of a piped one) or
// the host's list.
JobListRead next_path(RunState* state, PointFileCursor* cursor, FILE* joblist) {
    const VorkRunOptions* o = cursor->options;
    if (state->partial_in) {
        PartialEntry got = partial_next_entry(state, &cursor->path);
        cursor->shown = cursor->path;
        cursor->missing = got == PartialEntry::missing;
        if (got == PartialEntry::exhausted) return JobListRead::exhausted;
        return got == PartialEntry::failed ? JobListRead::failed : JobListRead::entry;
    }
    if (!o->joblist_path) {
        if (cursor->next_file >= o->point_file_count) return JobListRead::exhausted;
        cursor->path = cursor->shown = o->point_files[cursor->next_file++];
        return JobListRead::entry;
    }
    if (state->piped.active) {
        if (cursor->next_file >= state->piped.count) return JobListRead::exhausted;
        const PipedEntry* e = &state->piped.entries[cursor->next_file++];
        cursor->shown = e->text;
        cursor->path = e->names_file ? e->text : nullptr;
        return JobListRead::entry;
    }
    JobListRead got = next_point_file(state, joblist);
    if (got != JobListRead::entry) return got;
    cursor->shown = state->binfilename.text;
    cursor->path = token_names_file(&state->binfilename) ? cursor->shown : nullptr;
    return JobListRead::entry;
}

// Opens the next point file. A path that names no readable file is
// reported, recorded and passed over.
NextFile open_next_point_file(RunState* state, PointFileCursor* cursor, RunStreams* streams) {
    for (;;) {
        JobListRead got = next_path(state, cursor, streams->joblist);
        if (got == JobListRead::exhausted) return NextFile::exhausted;
        if (got == JobListRead::failed) return NextFile::failed;
        state->status.now.file_number += 1;
        if (state->partial_in) {
            if (!cursor->missing) return NextFile::opened;
        } else {
            int64_t entry = cursor->entry++;
            if (state->partial_out) partial_note_entry(state->partial_out, cursor->shown);
            const VorkRunOptions* o = cursor->options;
            if (o->entry_slice && (entry < o->entry_from || entry >= o->entry_to)) continue;
            if (cursor->path) streams->point_file = vork_fopen(cursor->path, "rb");
            // A directory opens as a stream here but holds no points: it is
            // passed over like any path that names no readable file.
            if (streams->point_file && file_is_directory(streams->point_file)) close_quietly(&streams->point_file);
            if (streams->point_file) return NextFile::opened;
            if (state->partial_out && !partial_write_missing(state, cursor->shown)) return NextFile::failed;
        }
        emit_progress(&state->progress, "Can't find binary file %s\n", cursor->shown);
        if (!record_passed_over(state, cursor->shown) || !log_file(state, cursor->shown, FileStatus::kPassedOver))
            return NextFile::failed;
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

// The file log's entries of the merged files (the last files read) get
// their own points; the set's flightlines and squares go on the last.
void note_merged_files(RunState* state, const MergedFiles* files) {
    if (!current_file_record(state)) return;
    RunFileLog* log = &state->extras.files;
    int32_t next = files->count - 1;
    for (int32_t k = log->count - 1; k >= 0 && next >= 0; --k)
        if (log->files[k].status == FileStatus::kRead)
            log->files[k].points = static_cast<int64_t>(files->sources[next--].header.point_count);
    note_point_set(state, files->count, state->grid.square_count);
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
    note_merged_files(state, files);
    report_file_loaded(state, state->grid.square_count, 0, state->job_points.count);
    if (!run_goes_on(state)) return 0;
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
        FILE* stream = streams->point_file;
        streams->point_file = nullptr;
        emit_progress(&state->progress, "File %s\n", cursor->path);
        state->point_files_read += 1;
        if (!log_file(state, cursor->path, FileStatus::kRead) || !note_point_file_crs(state, stream, cursor->path)) {
            ok = 0;
            break;
        }
    }
    if (ok && files.count > 0) ok = compare_merged(state, o, streams, &files);
    close_merged(&files);
    return ok;
}

// Reads the GPS times of every point file of the run, before any is
// compared, so that flightlines are numbered in time order across all of
// them. Files that cannot be opened are left to the run loop to report.
int collect_time_lines(RunState* state, const VorkRunOptions* o, RunStreams* streams) {
    time_lines_init(&state->time_lines, o->recover_flightlines);
    PointFileCursor cursor = {o, 0, nullptr, nullptr, 0, 0};
    int ok = 1;
    for (;;) {
        JobListRead got = next_path(state, &cursor, streams->joblist);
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
    if (!ok) return 0;
    // The run reads the job list again from its start (a piped one from
    // the entries kept of it).
    if (streams->joblist && !state->piped.active) {
        if (file_seek(streams->joblist, 0, SEEK_SET) != 0)
            return set_run_errno(&state->error, VORK_ERROR_JOB_LIST, "cannot read again the job list",
                                 o->joblist_path);
        std::clearerr(streams->joblist);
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

int has_extra_outputs(const ExtraRequest* request) {
    return request->summary_path || request->geotiff_path || request->separation_path || request->html_path;
}

// Estimates the flightlines' offsets from the pair table, when asked.
int estimate_run_line_bias(RunState* state, const VorkRunOptions* o) {
    if (!o->line_bias) return 1;
    double tolerance = o->line_bias_tolerance > 0.0 ? o->line_bias_tolerance : kLineBiasDefaultTolerance;
    switch (estimate_line_bias(&state->totals, tolerance, &state->line_bias)) {
        case LineBiasOutcome::estimated: state->line_bias_asked = 1; return 1;
        case LineBiasOutcome::out_of_memory:
            return set_run_error(&state->error, VORK_ERROR_MEMORY, "out of memory estimating the line bias");
        case LineBiasOutcome::block_too_large: break;
    }
    return set_run_error(&state->error, VORK_ERROR_ARGUMENT,
                         "the line bias is estimated for blocks of up to %d overlapping flightlines; this run "
                         "ties more together",
                         kLineBiasMaxBlock);
}


// The cell rasters written, removed when the run fails after them.
void remove_cell_rasters(const VorkRunOptions* o) {
    if (o->density_geotiff_path) remove_output(o->density_geotiff_path);
    if (o->precision_geotiff_path) remove_output(o->precision_geotiff_path);
}

int write_cell_raster(RunState* state, const RasterAccumulator* raster, const char* path, const char* mean_name,
                      const char* unit, const char* count_name) {
    RasterCrs crs;
    raster_crs_of(&state->extra, &state->extras.crs, &crs);
    RasterGrid grid;
    char reason[kRunErrorSize];
    if (!build_raster_grid(raster, &grid, reason, sizeof reason))
        return set_run_error(&state->error, VORK_ERROR_OUTPUT, "cannot write '%s': %s", path, reason);
    int ok = write_mean_geotiff(&grid, &crs, path, mean_name, unit, count_name, reason, sizeof reason);
    free_raster_grid(&grid);
    return ok || set_run_error(&state->error, VORK_ERROR_OUTPUT, "%s", reason);
}

// The density and precision GeoTIFFs asked for; none is left when one fails.
int write_cell_rasters(RunState* state, const VorkRunOptions* o) {
    int ok = !o->density_geotiff_path ||
             write_cell_raster(state, &state->density_raster, o->density_geotiff_path, "points per m2", nullptr,
                               "cells");
    ok = ok && (!o->precision_geotiff_path ||
                write_cell_raster(state, &state->precision_raster, o->precision_geotiff_path,
                                  "mean slope-corrected range", "metre", "line fits"));
    if (!ok) remove_cell_rasters(o);
    return ok;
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
    RunGaps* gaps = &state->gaps;
    SummaryInputs inputs;
    std::memset(&inputs, 0, sizeof inputs);
    inputs.version = VORK_VERSION;
    inputs.outcome = gaps->passed_over_count > 0 || gaps->dropped_count > 0 ? "completed with gaps" : "completed";
    inputs.job_list = o->joblist_path;
    inputs.report = o->report_path;
    inputs.grid = o->grid_path;
    inputs.class_count = o->class_count;
    inputs.classes = o->classes;
    inputs.cell_size_m = static_cast<double>(o->cell_size);
    inputs.dz_limit_m = static_cast<double>(o->dz_limit);
    static const char* const kReturnsNames[] = {"all", "last", "single", "first"};
    inputs.merge = o->merge != 0;
    inputs.returns = kReturnsNames[o->returns];
    inputs.max_slope_deg = o->max_slope;
    inputs.recover_flightlines_s = o->recover_flightlines;
    inputs.dropped_count = gaps->dropped ? gaps->dropped_count : 0;
    inputs.dropped = gaps->dropped;
    inputs.line_bias = state->line_bias_asked ? &state->line_bias : nullptr;
    state->extra.end_time = static_cast<int64_t>(std::time(nullptr));
    // Named here, where a merge has taken its job list from the partials.
    survey_title(o->joblist_path, o->point_files, o->point_file_count, state->extra.survey, sizeof state->extra.survey);
    inputs.density = state->density_asked ? &state->density : nullptr;
    inputs.precision = state->precision_asked ? &state->precision : nullptr;
    inputs.scan_fit = state->scan_fit_asked ? &state->scan_fit : nullptr;
    inputs.totals = &state->totals;
    char reason[kRunErrorSize];
    if (!write_extra_outputs(&state->extra, &state->extras, &inputs, &state->summary, &state->totals.pairs,
                             &state->verdicts, state->warning, sizeof state->warning, reason, sizeof reason)) {
        remove_cell_rasters(o);
        return set_run_error(&state->error, VORK_ERROR_OUTPUT, "%s", reason);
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

int finish_report(RunState* state, const VorkRunOptions* o, RunStreams* streams) {
    close_quietly(&streams->joblist);
    if (!summarize_run(&state->totals, &state->summary))
        return set_run_error(&state->error, VORK_ERROR_MEMORY, "out of memory for the report");
    if (!finish_extras(state, o)) return 0;
    if (state->want_result_stats &&
        (!prepare_result_stats(&state->summary, &state->totals.pairs, &state->extra.requirement, &state->verdicts,
                              &state->result_stats) ||
         (state->line_bias_asked && !prepare_result_line_bias(&state->line_bias, &state->result_stats)) ||
         (state->density_asked && !prepare_result_density(&state->density, &state->result_stats)) ||
         (state->precision_asked && !prepare_result_precision(&state->precision, &state->result_stats)) ||
         (state->scan_fit_asked &&
          !prepare_result_scan_fit(&state->scan_fit, &state->totals, &state->result_stats)))) {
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

// The run's outputs (the report, the grid file and the extra outputs asked
// for) with their identities, for refusing an output that would overwrite
// an input or another output.
struct RunOutput {
    const char* name;   // "report", "grid", ...
    const char* path;
    FileIdentity id;
    int known;
};

// Every output a run can be asked for: partial, report, grid, summary,
// GeoTIFF, separation image, HTML report, the host's own output, density
// and precision GeoTIFFs.
constexpr int kMaxRunOutputs = 10;

struct RunFiles {
    RunOutput outputs[kMaxRunOutputs];
    int output_count;
    FileIdentity joblist;
};

void add_output(RunFiles* f, const char* name, const char* path) {
    if (!path || f->output_count == kMaxRunOutputs) return;
    RunOutput* out = &f->outputs[f->output_count++];
    out->name = name;
    out->path = path;
    out->known = file_identity(path, &out->id) == IdentityResult::known;
}

// The output that is the file `id` names, or null.
const RunOutput* output_named(const RunFiles* f, const FileIdentity* id) {
    for (int k = 0; k < f->output_count; ++k)
        if (f->outputs[k].known && same_file(id, &f->outputs[k].id)) return &f->outputs[k];
    return nullptr;
}

// 0 when the input `path` (a point file, or a merge's partial: `what`) is
// one of the outputs (reason set).
int check_input_not_output(RunState* state, const RunFiles* f, const char* path, const char* what) {
    FileIdentity id;
    if (file_identity(path, &id) != IdentityResult::known) return 1;
    const RunOutput* output = output_named(f, &id);
    if (!output) return 1;
    return set_run_error(&state->error, VORK_ERROR_ARGUMENT, "the %s file would overwrite the %s %s",
                         output->name, what, path);
}

int check_point_file_not_output(RunState* state, const RunFiles* f, const char* path) {
    return check_input_not_output(state, f, path, "point file");
}

// Keeps an entry of a job list that cannot be read twice, for the run.
int keep_piped_entry(RunState* state, const TokenBuffer* token) {
    PipedJobList* piped = &state->piped;
    piped->bytes += token->length + 1;
    if (piped->bytes > kMaxPipedJobListBytes)
        return set_run_error(&state->error, VORK_ERROR_JOB_LIST,
                             "the job list, read from a pipe, names more than %d MiB of paths",
                             static_cast<int>(kMaxPipedJobListBytes >> 20));
    char* copy = static_cast<char*>(vork_malloc(token->length + 1));
    if (!copy || !reserve_entry(reinterpret_cast<void**>(&piped->entries), piped->count, &piped->capacity,
                                sizeof(PipedEntry))) {
        vork_free(copy);
        return set_run_error(&state->error, VORK_ERROR_MEMORY, "out of memory keeping the job list");
    }
    std::memcpy(copy, token->text, token->length + 1);
    piped->entries[piped->count++] = {copy, token_names_file(token)};
    return 1;
}

// An entry outside the entries a partial run takes is not read.
int entry_is_run(const VorkRunOptions* o, int64_t entry) {
    return !o->entry_slice || (entry >= o->entry_from && entry < o->entry_to);
}

// Reads the job list once through and checks each point file it names (and
// counts its points for the host's status), then winds it back for the run;
// a job list that cannot be wound back (a pipe) has its entries kept instead.
int check_job_list_entries(RunState* state, const RunFiles* f, const VorkRunOptions* o, FILE* joblist) {
    const char* joblist_path = o->joblist_path;
    state->piped.active = file_tell(joblist) < 0 || file_seek(joblist, 0, SEEK_CUR) != 0;
    for (;;) {
        JobListRead got = next_point_file(state, joblist);
        if (got == JobListRead::failed) return 0;
        if (got == JobListRead::exhausted) break;
        const TokenBuffer* token = &state->binfilename;
        state->status.now.file_count += 1;
        int counted = token_names_file(token) && entry_is_run(o, state->status.now.file_count - 1);
        job_points_add(&state->job_points, counted ? token->text : nullptr);
        if (state->piped.active && !keep_piped_entry(state, token)) return 0;
        if (token_names_file(token) && !check_point_file_not_output(state, f, token->text)) return 0;
    }
    if (state->piped.active) return 1;
    if (file_seek(joblist, 0, SEEK_SET) != 0)
        return set_run_errno(&state->error, VORK_ERROR_JOB_LIST, "cannot read again the job list", joblist_path);
    std::clearerr(joblist);
    return 1;
}

// Refuses, touching no file, a run whose report and grid are one file or
// whose outputs are the job list or a point file it would read.
int check_outputs_are_not_inputs(RunState* state, const VorkRunOptions* o, FILE* joblist) {
    RunFiles f;
    f.output_count = 0;
    // A partial run's one output is its partial.
    add_output(&f, "partial", o->partial_path);
    add_output(&f, "report", o->partial_path ? nullptr : o->report_path);
    add_output(&f, "grid", o->partial_path ? nullptr : o->grid_path);
    add_output(&f, "summary", state->extra.summary_path);
    add_output(&f, "GeoTIFF", state->extra.geotiff_path);
    add_output(&f, "separation image", state->extra.separation_path);
    add_output(&f, "HTML report", state->extra.html_path);
    add_output(&f, o->host_output_name ? o->host_output_name : "host output", o->host_output_path);
    add_output(&f, "density GeoTIFF", o->density_geotiff_path);
    add_output(&f, "precision GeoTIFF", o->precision_geotiff_path);
    for (int a = 0; a < f.output_count; ++a)
        for (int b = a + 1; b < f.output_count; ++b) {
            const RunOutput *x = &f.outputs[a], *y = &f.outputs[b];
            if (x->known && y->known && same_file(&x->id, &y->id))
                return set_run_error(&state->error, VORK_ERROR_ARGUMENT, "the %s and the %s file are the same file (%s)",
                                     x->name, y->name, x->path);
        }
    if (joblist && file_identity(o->joblist_path, &f.joblist) == IdentityResult::known) {
        const RunOutput* output = output_named(&f, &f.joblist);
        if (output)
            return set_run_error(&state->error, VORK_ERROR_ARGUMENT,
                                 "the %s file would overwrite the job list %s", output->name, o->joblist_path);
    }
    for (int32_t i = 0; i < o->partial_count; ++i)
        if (!check_input_not_output(state, &f, o->partials[i], "partial")) return 0;
    for (int32_t i = 0; i < o->point_file_count; ++i) {
        if (!check_point_file_not_output(state, &f, o->point_files[i])) return 0;
        job_points_add(&state->job_points, entry_is_run(o, i) ? o->point_files[i] : nullptr);
    }
    return joblist ? check_job_list_entries(state, &f, o, joblist) : 1;
}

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

// Opens the job list and checks the outputs against the inputs, then locks
// and empties the outputs. 0 fails the run; `touched` says whether the
// outputs were emptied. A job list that cannot be opened or read fails the
// run after the outputs are emptied, as any failure leaves an empty report.
int start_run(RunState* state, const VorkRunOptions* o, RunStreams* streams, int* touched) {
    *touched = 0;
    int joblist_opened = 1;
    RunError joblist_error = {VORK_OK, ""};
    if (o->joblist_path) {
        streams->joblist = vork_fopen(o->joblist_path, "r");
        if (!streams->joblist) {
            joblist_opened = 0;
            set_run_errno(&joblist_error, VORK_ERROR_JOB_LIST, "cannot open job list", o->joblist_path);
        }
    }
    RunError pending = {VORK_OK, ""};
    if (!check_outputs_are_not_inputs(state, o, streams->joblist)) {
        // An output naming an input is refused untouched; a job list that
        // could not be read through fails the run as a failed read does.
        if (state->error.code == VORK_ERROR_ARGUMENT) return 0;
        pending = state->error;
    }
    if (!joblist_opened) pending = joblist_error;
    // A partial run leaves the report and the grid file alone; its partial
    // is written under a name of its own and renamed when complete.
    if (o->partial_path) {
        if (pending.code != VORK_OK) state->error = pending;
        return pending.code == VORK_OK;
    }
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
    if (pending.code != VORK_OK) {
        state->error = pending;
        return 0;
    }
    return 1;
}

int64_t differences_interpolated(const PairTable* pairs) {
    int64_t n = 0;
    for (int32_t i = 0; i < pairs->count; ++i) n += pairs->entries[i].all.observations;
    return n;
}

void explain_nothing_measured(RunState* state, const VorkRunOptions* o) {
    explain_empty_run(&state->empty_notes, o->merge, state->point_files_read, o->class_count, o->classes,
                      differences_interpolated(&state->totals.pairs), state->nothing_measured,
                      sizeof state->nothing_measured);
}

int run_job(RunState* state, VorkRunOptions* o) {
    RunStreams streams = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    PointFileCursor cursor = {o, 0, nullptr, nullptr, 0, 0};
    int touched = 0;
    if (!start_run(state, o, &streams, &touched)) {
        // Nothing was emptied: the report is not emptied on the way out either.
        if (!touched) close_quietly(&streams.report_lock), close_quietly(&streams.grid_lock);
        return fail_run(state, &streams);
    }
    if (is_merge(o) && !partial_reader_open(state, o)) return fail_run(state, &streams);
    reset_run_totals(&state->totals);
    init_extra_state(&state->extras, &state->extra, static_cast<double>(o->cell_size));
    if (o->partial_path && !partial_writer_open(state, o)) return fail_run(state, &streams);
    if (o->recover_flightlines > 0.0 && !collect_time_lines(state, o, &streams)) return fail_run(state, &streams);
    if (o->merge && !run_merged(state, o, &streams, &cursor)) return fail_run(state, &streams);
    for (; !o->merge;) {
        NextFile opened = open_next_point_file(state, &cursor, &streams);
        if (opened == NextFile::failed) return fail_run(state, &streams);
        if (opened == NextFile::exhausted) break;
        if (!process_point_file(state, &cursor, &streams)) return fail_run(state, &streams);
    }
    end_prefetch(state->prefetch);
    if (o->partial_path) {
        close_quietly(&streams.joblist);
        return partial_writer_finish(state, cursor.entry) ? 1 : fail_run(state, &streams);
    }
    if (!finish_report(state, o, &streams)) return fail_run(state, &streams);
    if (state->totals.observations == 0) {
        // A merge sees the partials' differences, not the points: it says
        // that nothing was measured, the runs of the partials said why.
        if (!state->partial_in)
            explain_nothing_measured(state, o);
        else
            std::snprintf(state->nothing_measured, sizeof state->nothing_measured, "%s",
                          "the partials merged hold no accepted difference");
    }
    close_quietly(&streams.report_lock);
    close_quietly(&streams.grid_lock);
    partial_reader_close(state);
    return 1;
}

void free_run_gaps(RunGaps* gaps) {
    for (int32_t i = 0; gaps->passed_over && i < gaps->passed_over_count; ++i) vork_free(gaps->passed_over[i]);
    vork_free(gaps->passed_over);
    vork_free(gaps->dropped);
    std::memset(gaps, 0, sizeof *gaps);
}

void free_piped_job_list(PipedJobList* piped) {
    for (int32_t i = 0; piped->entries && i < piped->count; ++i) vork_free(piped->entries[i].text);
    vork_free(piped->entries);
    std::memset(piped, 0, sizeof *piped);
}

void free_run_state(RunState* state) {
    partial_writer_discard(state);
    partial_reader_close(state);
    free_piped_job_list(&state->piped);
    free_square_grid(&state->grid);
    free_run_totals(&state->totals);
    free_file_settings(&state->settings);
    free_token_buffer(&state->textstring);
    free_token_buffer(&state->binfilename);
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

// A cell's centre (TIN frame, file units) in map metres, as the grid file
// places a sub-area's centre, into a cell raster: the sum is the value, the
// count 1, so a pixel holds the mean of what landed in it.
void add_cell_to(RasterAccumulator* raster, const FileSettings* f, double u, double v, double value) {
    double upm = static_cast<double>(f->header.units_per_metre);
    double y = (u - f->header.y_offset) / upm;
    double x = -((v + f->header.x_offset) / upm);
    raster_add_sums(raster, x, y, value, 1.0);
}

void add_cell_sample(void* user, double u, double v, double value) {
    RunState* state = static_cast<RunState*>(user);
    add_cell_to(&state->density_raster, &state->settings, u, v, value);
}

void add_precision_sample(void* user, double u, double v, double value) {
    RunState* state = static_cast<RunState*>(user);
    add_cell_to(&state->precision_raster, &state->settings, u, v, value);
}

int32_t run_with_state(RunState* state, VorkRunOptions* o) {
    if (!check_options(o, &state->error) || !read_extra_request(o, &state->extra, &state->error)) return 0;
    state->extra.keep_raster = o->keep_raster != 0 && state->want_result_raster;
    int summarized = state->extra.summary_path != nullptr || state->extra.html_path != nullptr;
    state->keep_file_log = summarized;
    if (summarized) state->gaps.keep = 1;
    state->selection.returns = static_cast<PointReturns>(o->returns);
    state->selection.lines = nullptr;
    state->selection.scan_angles = o->scan_angle_fit != 0;
    state->scan_fit_asked = o->scan_angle_fit != 0;
    if (o->density) {
        init_density(&state->density, o->density_cell > 0.0 ? o->density_cell : kDensityDefaultCell);
        state->density_asked = 1;
    }
    if (o->density_geotiff_path) {
        raster_accumulator_init(&state->density_raster, state->density.cell_m);
        state->density.sink = add_cell_sample;
        state->density.sink_user = state;
    }
    if (o->precision) {
        init_precision(&state->precision, o->precision_cell > 0.0 ? o->precision_cell : kPrecisionDefaultCell,
                       o->precision_slope > 0.0 ? o->precision_slope : kPrecisionDefaultSlope, o->class_count,
                       o->classes);
        state->precision_asked = 1;
        if (o->precision_geotiff_path) {
            raster_accumulator_init(&state->precision_raster, state->precision.cell_m);
            state->precision.sink = add_precision_sample;
            state->precision.sink_user = state;
        }
    }
    return run_job(state, o);
}

// The statistics, verdicts and warning of a completed run, as far as the
// host's record reaches.
void fill_result_extras(VorkRunResult* result, RunState* state) {
    if (!result_holds_stats(result)) return;
    std::memcpy(result->warning, state->warning, sizeof result->warning);
    if (VORK_RESULT_HAS(result, nothing_measured))
        std::memcpy(result->nothing_measured, state->nothing_measured, sizeof result->nothing_measured);
    hand_over_result_stats(&state->result_stats, result);
    if (result_holds_raster(result)) hand_over_result_raster(&state->result_raster, result);
}

}  // namespace

int check_run_files(const VorkRunOptions* options, RunError* error) {
    VorkRunOptions o;
    read_options(options, &o);
    RunState* state = static_cast<RunState*>(vork_calloc(1, sizeof(RunState)));
    if (!state) return set_run_error(error, VORK_ERROR_MEMORY, "out of memory checking the run's files");
    int ok = check_options(&o, &state->error) && read_extra_request(&o, &state->extra, &state->error);
    FILE* joblist = ok && o.joblist_path ? vork_fopen(o.joblist_path, "r") : nullptr;
    // A job list that cannot be opened fails the run itself, as ever.
    if (ok) ok = check_outputs_are_not_inputs(state, &o, joblist);
    if (joblist) std::fclose(joblist);
    *error = state->error;
    free_run_state(state);
    vork_free(state);
    return ok;
}

int32_t run_with_plain_paths(const VorkRunOptions* options, VorkRunResult* result, uint32_t plain_paths) {
    release_result_lists(result);
    if (result) release_result_stats(result);
    release_result_raster(result);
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
    tin_context_init(&tin);
    tin.plain_paths = plain_paths;
    RunState* state = &state_storage;
    state->tin = &tin;
    state->prefetch = &prefetch;
    state->progress = {o.progress, o.progress_user};
    state->gaps.keep = result_holds_lists(result);
    state->thread_count = o.thread_count;
    state->status.fn = o.status;
    state->status.user = o.status_user;
    state->status.now.size = sizeof(VorkRunStatus);
    state->status.now.file_count = o.joblist_path ? 0 : o.point_file_count;
    // A merge of partials has no files to read headers from.
    state->job_points.active = o.status && o.partial_count == 0;
    state->want_result_stats = result_holds_stats(result);
    state->want_result_raster = result_holds_raster(result);
    state->cancel = o.cancel;
    state->cancel_user = o.cancel_user;
    // The straightforward path of the pair table (every pair of strips of a
    // square reserved), for checking that the shortcut gives the same bytes.
    state->totals.pairs.reserve_all = (plain_paths & kPlainPairs) != 0;
    int32_t ok = run_with_state(state, &o);
    if (!ok) std::memcpy(g_last_error, state->error.text, sizeof g_last_error);
    end_prefetch(&prefetch);
    if (result) fill_result(result, ok, state);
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
