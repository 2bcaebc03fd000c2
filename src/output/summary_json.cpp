// The summary document, built with nlohmann::json. Doubles are printed with
// the library's shortest form that reads back to the same double; a value
// that is not finite (a limit that is not set) becomes null. No exception
// leaves this file: paths that are not valid UTF-8 are written with
// replacement characters, and exhausted memory becomes a failure.
#include "output/summary_json.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#ifdef VORK_HAVE_JSON
#include <nlohmann/json.hpp>
#endif

#include "base/fault.h"
#include "base/output_place.h"
#include "output/temp_file.h"

namespace vork {

#ifdef VORK_HAVE_JSON

namespace {

using nlohmann::json;

json text_or_null(const char* text) { return text ? json(text) : json(nullptr); }

json number_or_null(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

const char* file_status_name(FileStatus status) {
    switch (status) {
        case FileStatus::kRead: return "read";
        case FileStatus::kPassedOver: return "passed over";
        case FileStatus::kFailed: return "failed";
    }
    return "failed";
}

json settings_of(const SummaryInputs* in) {
    json classes = json::array();
    for (int32_t k = 0; k < in->class_count; ++k) classes.push_back(in->classes[k]);
    return {{"job_list", text_or_null(in->job_list)}, {"report", text_or_null(in->report)},
            {"grid", text_or_null(in->grid)},         {"classes", classes},
            {"cell_size_m", in->cell_size_m},         {"dz_limit_m", in->dz_limit_m},
            {"square_size_m", 100},                   {"max_edge_m", 5},
            {"merge", in->one_point_set != 0},                {"returns", in->returns ? in->returns : "all"},
            {"max_slope_deg", in->max_slope_deg > 0.0 ? json(in->max_slope_deg) : json(nullptr)},
            {"recover_flightlines_s",
             in->recover_flightlines_s > 0.0 ? json(in->recover_flightlines_s) : json(nullptr)}};
}

json files_of(const RunFileLog* log) {
    json files = json::array();
    for (int32_t i = 0; log && i < log->count; ++i) {
        const FileRecord* f = &log->files[i];
        files.push_back({{"path", f->path},
                         {"status", file_status_name(f->status)},
                         {"points", f->points},
                         {"flightlines", f->flightlines},
                         {"squares", {{"occupied", f->squares},
                                      {"compared", f->squares_compared},
                                      {"passed_over", f->squares_passed_over},
                                      {"dropped", f->squares_dropped}}}});
    }
    return files;
}

json sums_of(const PairSums* s) {
    return {{"observations", s->observations},
            {"mean_m", pair_mean(s)},
            {"rms_m", pair_rms(s)},
            {"max_dz_m", s->max_dz},
            {"sum_dz_m", s->sum_dz},
            {"sum_dz2_m2", s->sum_dz2}};
}

json flightlines_of(const SummaryInputs* in) {
    json lines = json::array();
    const RunSummary* s = in->summary;
    for (int32_t L = 0; L < s->line_count; ++L) {
        const LineSummary* line = &s->lines[L];
        lines.push_back({{"line", line->line},
                         {"observations", line->observations},
                         {"rms_m", line->rms},
                         {"mean_m", line->mean},
                         {"max_dz_m", line->max_dz},
                         {"sum_dz_m", line->sum_dz},
                         {"sum_dz2_m2", line->sum_dz2},
                         {"verdict", verdict_name(in->verdicts->lines[L])}});
    }
    return lines;
}

json pairs_of(const SummaryInputs* in) {
    json pairs = json::array();
    for (int32_t p = 0; p < in->pairs->count; ++p) {
        const PairEntry* e = &in->pairs->entries[p];
        pairs.push_back({{"point_line", e->point_line},
                         {"surface_line", e->surface_line},
                         {"all", sums_of(&e->all)},
                         {"accepted", sums_of(&e->accepted)},
                         {"verdict", verdict_name(in->verdicts->pairs[p])}});
    }
    return pairs;
}

json histogram_of(const RunSummary* s) {
    json counts = json::array();
    for (int b = 0; b < kHistogramBins; ++b) counts.push_back(s->histogram[b]);
    json levels = json::array();
    for (int k = 0; k < kLevelCount; ++k)
        levels.push_back({{"percent", kLevelPercents[k]}, {"below_mm", s->levels[k]}});
    return {{"bin_width_mm", 1},         {"counts", counts},
            {"largest_bin", s->largest_bin}, {"total", s->histogram_total},
            {"bar_scale", s->bar_scale}, {"levels", levels}};
}

json requirement_of(const SummaryInputs* in) {
    const Requirement* r = in->requirement;
    if (!r || !r->active) return nullptr;
    return {{"class", r->class_name[0] ? json(r->class_name) : json(nullptr)},
            {"max_rms_m", number_or_null(r->max_rms_m)},
            {"max_abs_m", number_or_null(r->max_abs_m)},
            {"global", verdict_name(in->verdicts->global)},
            {"overall", verdict_name(in->verdicts->overall)}};
}

json rasters_of(const SummaryInputs* in) {
    if (!in->crs) return nullptr;
    json crs = nullptr;
    if (in->crs->epsg > 0) crs = "EPSG:" + std::to_string(in->crs->epsg);
    else if (in->crs->wkt && *in->crs->wkt) crs = in->crs->wkt;
    return {{"geotiff", text_or_null(in->geotiff)},
            {"separation", text_or_null(in->separation)},
            {"separation_limit_m", in->separation ? json(in->separation_limit_m) : json(nullptr)},
            {"pixel_m", in->cell_size_m},
            {"crs", crs},
            {"crs_note", crs.is_null() && in->crs->note ? json(in->crs->note) : json(nullptr)}};
}

// The path of the `index`-th point file that was read (from 0), or null.
const char* opened_file_path(const RunFileLog* log, int32_t index) {
    for (int32_t i = 0; log && i < log->count; ++i)
        if (log->files[i].status != FileStatus::kPassedOver && index-- == 0) return log->files[i].path;
    return nullptr;
}

json plain_document_of(const SummaryInputs* in) {
    const RunSummary* s = in->summary;
    json dropped = json::array();
    for (int32_t k = 0; k < in->dropped_count; ++k)
        dropped.push_back({{"file", text_or_null(opened_file_path(in->files, in->dropped[k].file_index))},
                           {"file_index", in->dropped[k].file_index},
                           {"row", in->dropped[k].row},
                           {"column", in->dropped[k].column}});
    return {{"vork_version", in->version},
            {"outcome", in->outcome},
            {"settings", settings_of(in)},
            {"point_files", files_of(in->files)},
            {"global", {{"observations", s->observations},
                        {"rms_m", s->rms},
                        {"max_dz_m", s->max_dz},
                        {"sum_dz2_m2", s->sum_dz2}}},
            {"flightlines", flightlines_of(in)},
            {"pairs", pairs_of(in)},
            {"histogram", histogram_of(s)},
            {"dropped_squares", dropped},
            {"requirement", requirement_of(in)},
            {"rasters", rasters_of(in)}};
}

json line_bias_of(const LineBias* bias, const PairTable* pairs) {
    json lines = json::array();
    for (int32_t L = 0; L < bias->line_count; ++L) {
        const LineBiasLine* b = &bias->lines[L];
        lines.push_back({{"line", b->line},
                         {"estimated", b->estimated != 0},
                         {"block", b->estimated ? json(b->block) : json(nullptr)},
                         {"offset_m", b->estimated ? json(b->offset_m) : json(nullptr)},
                         {"std_error_m", b->estimated ? json(b->std_error_m) : json(nullptr)},
                         {"pairs", b->pair_count},
                         {"observations", b->observations},
                         {"worst_residual_m", b->estimated ? json(b->worst_residual_m) : json(nullptr)},
                         {"misfit", b->misfit != 0}});
    }
    json residuals = json::array();
    for (int32_t p = 0; p < bias->pair_count && p < pairs->count; ++p)
        residuals.push_back({{"point_line", pairs->entries[p].point_line},
                             {"surface_line", pairs->entries[p].surface_line},
                             {"residual_m", number_or_null(bias->residuals_m[p])}});
    return {{"tolerance_m", bias->tolerance_m},
            {"sigma_m", bias->sigma_m},
            {"sigma_fit_m", number_or_null(bias->sigma_fit_m)},
            {"sigma_points_m", number_or_null(bias->sigma_points_m)},
            {"degrees_of_freedom", bias->degrees_of_freedom},
            {"blocks", bias->block_count},
            {"misfit_lines", bias->misfit_count},
            {"lines", lines},
            {"pairs", residuals}};
}

json density_of(const DensityTotals* d) {
    DensityFigures f;
    density_figures(d, &f);
    static const char* const kLevels[kDensityLevels] = {"QL0", "QL1", "QL2", "QL3"};
    json levels = json::array();
    for (int32_t q = 0; q < kDensityLevels; ++q)
        levels.push_back({{"level", kLevels[q]},
                          {"required_density_per_m2", density_level_anpd(q)},
                          {"required_spacing_m", density_level_anps(q)},
                          {"share_of_area_meeting", number_or_null(f.share_meeting[q])},
                          {"passes", f.passes[q] != 0}});
    json lines = json::array();
    for (int32_t L = 0; L < d->line_count; ++L) {
        const DensityLine* l = &d->lines[L];
        double anpd = density_line_anpd(d, l);
        lines.push_back({{"line", l->line},
                         {"points", l->points},
                         {"cells", l->cells},
                         {"density_per_m2", number_or_null(anpd)},
                         {"spacing_m", number_or_null(1.0 / std::sqrt(anpd))}});
    }
    return {{"cell_m", d->cell_m},
            {"points", d->points},
            {"cells", d->cells},
            {"area_m2", f.area_m2},
            {"density_per_m2", number_or_null(f.anpd)},
            {"spacing_m", number_or_null(f.anps)},
            {"levels", levels},
            {"lines", lines}};
}

json precision_of(const PrecisionTotals* t) {
    static const char* const kLevels[kPrecisionLevels] = {"QL0", "QL1", "QL2", "QL3"};
    json lines = json::array();
    for (int32_t L = 0; L < t->line_count; ++L) {
        const PrecisionLine* l = &t->lines[L];
        PrecisionFigures f;
        precision_figures(l, &f);
        json levels = json::array();
        for (int32_t q = 0; q < kPrecisionLevels; ++q)
            levels.push_back({{"level", kLevels[q]},
                              {"share_of_cells_within", number_or_null(f.share_within[q])},
                              {"passes", f.passes[q] != 0}});
        lines.push_back({{"line", l->line},
                         {"cells", l->cells},
                         {"points", l->points},
                         {"steep_cells", l->steep_cells},
                         {"rmsdz_m", number_or_null(f.rmsdz)},
                         {"mean_range_m", number_or_null(f.mean_range)},
                         {"max_range_m", l->cells ? json(l->max_range) : json(nullptr)},
                         {"levels", levels}});
    }
    json limits = json::array();
    for (int32_t q = 0; q < kPrecisionLevels; ++q)
        limits.push_back({{"level", kLevels[q]}, {"max_range_m", precision_level_limit(q)}});
    return {{"cell_m", t->cell_m},
            {"max_slope_deg", t->max_slope_deg},
            {"min_points", kPrecisionMinPoints},
            {"limits", limits},
            {"lines", lines}};
}

json scan_fit_of(const ScanFit* fit, const RunTotals* totals) {
    json lines = json::array();
    ScanFitSums none = {};
    for (int32_t L = 0; totals && L < totals->line_count; ++L) {
        ScanFitFigures f;
        scan_fit_figures(L < fit->line_count ? &fit->lines[L] : &none, &f);
        lines.push_back({{"line", totals->line_ids[L]},
                         {"observations", f.observations},
                         {"slope_mm_per_deg", number_or_null(f.slope_mm_per_deg)},
                         {"slope_se_mm_per_deg", number_or_null(f.slope_se_mm_per_deg)},
                         {"intercept_m", number_or_null(f.intercept_m)},
                         {"intercept_se_m", number_or_null(f.intercept_se_m)},
                         {"mean_angle_deg", number_or_null(f.mean_angle_deg)}});
    }
    return {{"lines", lines}};
}

// The document; the fields of opt-in figures only when they were asked for,
// so that a run without them writes the bytes it always wrote.
json document_of(const SummaryInputs* in) {
    json doc = plain_document_of(in);
    if (in->line_bias) doc["line_bias"] = line_bias_of(in->line_bias, in->pairs);
    if (in->density) doc["density"] = density_of(in->density);
    if (in->precision) doc["precision"] = precision_of(in->precision);
    if (in->scan_fit) doc["scan_angle_fit"] = scan_fit_of(in->scan_fit, in->totals);
    return doc;
}

}  // namespace

int write_summary_json(const SummaryInputs* inputs, const char* path, RunError* error) {
    try {
        std::string text = document_of(inputs).dump(2, ' ', false, json::error_handler_t::replace);
        text += '\n';
        return write_text_output(text, path, "summary file", error);
    } catch (const std::bad_alloc&) {
        set_run_error(error, VORK_ERROR_MEMORY, "out of memory writing summary file '%s'", path);
    } catch (const std::exception& e) {
        set_run_error(error, VORK_ERROR_OUTPUT, "cannot write summary file '%s': %s", path, e.what());
    }
    return 0;
}

#else  // built without nlohmann-json

int write_summary_json(const SummaryInputs*, const char* path, RunError* error) {
    set_run_error(error, VORK_ERROR_OUTPUT,
                  "cannot write summary file '%s': this build of vork has no JSON support", path);
    return 0;
}

#endif

}  // namespace vork
