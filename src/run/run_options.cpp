// The checks of a run's options: paths, sizes, limits and the combinations
// a run refuses, each with the reason a user can act on. Nothing here
// touches a file.
#include "run/run_options.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "output/html_report.h"
#include "output/raster_write.h"
#include "output/verdict.h"
#include "run/partial.h"
#include "stats/density.h"
#include "stats/precision.h"
#include "stats/file_settings.h"

namespace vork {

// Turns the host's options record into one the run can work from. read_options makes a full-size
// copy, and the later steps read that copy, since a shorter host record may lack fields they look
// at. check_options then asks the helpers for a reason in a fixed order and stops at the first
// one, so a later check may lean on what an earlier one has established. read_extra_request
// gathers the output paths, the coordinate system code and the accuracy requirement, with refusals
// of its own.
void read_options(const VorkRunOptions* options, VorkRunOptions* o) {
    std::memset(o, 0, sizeof *o);
    size_t n = options->size < sizeof *o ? options->size : sizeof *o;
    std::memcpy(o, options, n);
    // The host's size is kept, not the copy's, so that path_reason can still tell a record that is
    // too short, even one so short that the copy above did not reach the size field.
    o->size = options->size;
}

namespace {

int split_or_merge(const VorkRunOptions* o) { return o->partial_path || o->partial_count > 0 || o->next_partial; }

// The record, the paths and the cell size; null when sound.
const char* path_reason(const VorkRunOptions* o) {
    // A partial run writes neither report nor grid file.
    int outputs_named = o->partial_path || (o->report_path && o->grid_path);
    if (o->size < offsetof(VorkRunOptions, point_file_count)) return "the options record is too small";
    // A negative point file count gets past this test, which looks only for zero; number_reason
    // refuses it.
    if ((!o->joblist_path && o->point_file_count == 0) || !outputs_named) return "a file path is missing";
    // Both NaN and infinity fail isfinite, so the checks after this one can count on a finite cell
    // size above zero.
    if (!(std::isfinite(o->cell_size) && o->cell_size > 0)) return "the cell size must be a positive number of metres";
    return nullptr;
}

// The limits, classes, lists and counts; null when sound.
const char* number_reason(const VorkRunOptions* o) {
    if (std::isnan(o->dz_limit)) return "the dz limit is not a number";
    if (o->class_count < 0) return "the class count is negative";
    if (o->class_count > 0 && !o->classes) return "the class list is missing";
    if (o->point_file_count < 0) return "the point file count is negative";
    // A job list with a count of zero passes, so a run takes its point files from one source or
    // the other.
    if (o->joblist_path && o->point_file_count > 0) return "a job list and a list of point files cannot both be given";
    if (o->point_file_count > 0 && !o->point_files) return "the point file list is missing";
    if (o->thread_count < 0) return "the thread count is negative";
    if (o->returns < VORK_RETURNS_ALL || o->returns > VORK_RETURNS_FIRST)
        return "the returns selection is not one of all, first, last and single";
    // Zero means no slope limit, as the comparison sets one only above zero. The test is written
    // as a negated acceptance because NaN fails every comparison and is refused that way; 45
    // passes, 90 does not.
    if (!(o->max_slope == 0.0 || (o->max_slope > 0.0 && o->max_slope < 90.0)))
        return "the slope limit must be above 0 and below 90 degrees";
    // Zero is accepted as not asked for. Infinity would pass the comparison with zero, hence the
    // separate isfinite.
    if (!(o->recover_flightlines == 0.0 || (o->recover_flightlines > 0.0 && std::isfinite(o->recover_flightlines))))
        return "the GPS-time gap that separates flightlines must be a positive number of seconds";
    if (!(o->line_bias_tolerance >= 0.0 && std::isfinite(o->line_bias_tolerance)))
        return "the line-bias tolerance must be a positive number of metres";
    return nullptr;
}

// The extra figures, and what partial runs and their merge refuse; null
// when sound.
const char* figure_reason(const VorkRunOptions* o) {
    if (o->line_bias && o->partial_path) return "a partial run estimates no line bias (the merge of the partials does)";
    if (o->partial_path && (o->summary_path || o->geotiff_path || o->separation_path || o->html_path))
        return "a partial run writes no summary, raster or HTML report (the merge of the partials does)";
    // A cell of zero counts as not given and skips the validity check; the cell is looked at only
    // when the density is asked for.
    if (o->density && !(o->density_cell == 0.0 || density_cell_valid(o->density_cell)))
        return "the density cell must divide 100 m into a whole number of cells, at most 1000";
    if (o->density && split_or_merge(o))
        return "the point density is counted from the points of a whole run; partial runs and their merge "
               "keep no counts per density cell";
    if (o->precision && !(o->precision_cell == 0.0 || precision_cell_valid(o->precision_cell)))
        return "the precision cell must divide 100 m into a whole number of cells, at most 1000";
    // Unlike the precision cell, the slope limit is checked even when no precision is asked for.
    if (!(o->precision_slope == 0.0 || (o->precision_slope > 0.0 && o->precision_slope < 90.0)))
        return "the precision slope limit must lie above 0 and below 90 degrees";
    if ((o->density_geotiff_path && !o->density) || (o->precision_geotiff_path && !o->precision))
        return "a density or precision GeoTIFF needs its figure asked for";
    if (o->scan_angle_fit && split_or_merge(o))
        return "the scan-angle fit is summed over the differences of a whole run in their order, and partial "
               "files keep no scan angles; partial runs and their merge refuse it";
    if (o->precision && split_or_merge(o))
        return "the smooth surface precision is summed over the squares of a whole run in their order; partial "
               "runs and their merge keep no precision sums";
    return nullptr;
}

}  // namespace

int check_options(const VorkRunOptions* o, RunError* error) {
    // A record too short to reach point_file_count skips the split checks and goes on to
    // path_reason, which refuses it with the proper reason.
    SplitCheck split = o->size < offsetof(VorkRunOptions, point_file_count) ? SplitCheck::plain_checks
                                                                            : check_split_options(o, error);
    // An accepted merge returns 1 here and sees none of the plain checks below, so a rule that
    // must hold for merges as well cannot be added to the helpers alone. Any other outcome except
    // plain_checks returns 0.
    if (split != SplitCheck::plain_checks) return split == SplitCheck::merge_accepted;
    const char* reason = path_reason(o);
    // This waits until path_reason has passed, so the size is known to be finite and positive and
    // the message can print it.
    if (!reason && static_cast<double>(o->cell_size) < kMinCellSizeMetres)
        return set_run_error(error, VORK_ERROR_ARGUMENT,
                             "the cell size of %g m gives a square more sub-areas than can be held (%g m at least)",
                             static_cast<double>(o->cell_size), kMinCellSizeMetres);
    if (!reason) reason = number_reason(o);
    if (!reason) reason = figure_reason(o);
    // The loop is entered only without a reason, and by then number_reason has made sure that a
    // count above zero comes with a list to index.
    for (int32_t i = 0; !reason && i < o->point_file_count; ++i)
        if (!o->point_files[i]) reason = "a point file path is missing";
    if (!reason) return 1;
    return set_run_error(error, VORK_ERROR_ARGUMENT, "%s", reason);
}

int read_extra_request(const VorkRunOptions* o, ExtraRequest* request, RunError* error) {
    std::memset(request, 0, sizeof *request);
    // Only pointers are taken over, so the strings behind the options must live as long as the
    // request.
    request->summary_path = o->summary_path;
    request->geotiff_path = o->geotiff_path;
    request->separation_path = o->separation_path;
    request->html_path = o->html_path;
    request->html_title = o->html_title;
    request->command_line = o->command_line;
    // With a count above zero the list must exist, as its first entry is read without a further
    // test.
    request->first_point_file = o->point_file_count > 0 ? o->point_files[0] : nullptr;
    const char* reason = nullptr;
    // NaN differs from zero, so it counts as an explicit limit and reaches the finite check below.
    // One limit is enough: 0.1 for max_rms with max_abs left at zero sets this.
    int explicit_limits = o->max_rms != 0.0 || o->max_abs != 0.0;
    // The order of the chain matters, because some conditions also fill the request: parse_epsg
    // stores the code that check_epsg_code then looks up, and requirement_for_class stores the
    // requirement and lets the chain go on when the level is known. Only an unknown code is
    // refused; the other answers of the lookup pass. A separation image needs GeoTIFF support
    // under a TIFF name and PNG support under a PNG name.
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
    // A quality level cannot be present here, so no requirement already stored is overwritten.
    // With neither level nor limits the requirement stays zeroed.
    if (explicit_limits) requirement_for_limits(o->max_rms, o->max_abs, &request->requirement);
    return 1;
}

}  // namespace vork
