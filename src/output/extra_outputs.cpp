// Extra outputs of a run: verdicts first (the summary file holds them), then
// the rasters, then the summary file, which names the rasters it saw written.
#include "output/extra_outputs.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "base/fault.h"
#include "output/html_report.h"
#include "output/raster_write.h"

namespace vork {

namespace {

constexpr double kDefaultSeparationLimit = 0.08;

int same_crs(const RasterCrsState* crs, int32_t epsg, const char* wkt) {
    if (epsg > 0 || crs->epsg > 0) return epsg == crs->epsg;
    if (!wkt || !crs->wkt) return !wkt && !crs->wkt;
    return std::strcmp(wkt, crs->wkt) == 0;
}

// How the separation limit was given: a quality level, explicit limits, or
// none (the default limit).
const char* limit_name(const Requirement* requirement) {
    if (requirement->class_name[0]) return requirement->class_name;
    if (requirement->active && requirement->max_rms_m > 0 && requirement->max_rms_m < 1e300) return "an explicit limit";
    return nullptr;
}

int write_rasters(const ExtraRequest* request, ExtraState* state, const RasterCrs* crs, const SummaryInputs* inputs,
                  RunError* error) {
    RasterGrid grid;
    if (!build_raster_grid(&state->raster, &grid, error)) return 0;
    int ok = 1;
    if (request->geotiff_path) ok = write_rms_geotiff(&grid, crs, request->geotiff_path, error);
    SeparationLabels labels = {request->survey, inputs->class_count, inputs->classes,
                               limit_name(&request->requirement)};
    if (ok && request->separation_path)
        ok = write_separation_image(&grid, separation_limit(&request->requirement), &labels, crs,
                                    request->separation_path, error);
    free_raster_grid(&grid);
    return ok;
}

std::string crs_text(const RasterCrs* crs) {
    if (crs->epsg > 0) return "EPSG:" + std::to_string(crs->epsg);
    return crs->wkt ? crs->wkt : "";
}

// The HTML report of the run, from the same records as the summary file.
int write_run_html(const ExtraRequest* request, const ExtraState* state, SummaryInputs* inputs,
                   const RasterCrs* crs, const RunSummary* summary, const PairTable* pairs,
                   const RunVerdicts* verdicts, RunError* error) {
    try {
        inputs->summary = summary;
        inputs->pairs = pairs;
        inputs->requirement = &request->requirement;
        inputs->verdicts = verdicts;
        inputs->files = &state->files;
        // A merge names no job list or files; its partials named the files.
        const char* first_file = request->first_point_file;
        if (!first_file && state->files.count > 0) first_file = state->files.files[0].path;
        std::string title = request->html_title && *request->html_title
                                ? std::string(request->html_title)
                                : survey_name_of(inputs->job_list, first_file);
        std::string date = html_date_text(request->end_time);
        std::string system = crs_text(crs);
        HtmlInputs html;
        std::memset(&html, 0, sizeof html);
        html.run = inputs;
        html.title = title.c_str();
        html.date = date.c_str();
        html.command_line = request->command_line;
        html.map = &state->raster;
        html.separation_limit_m = separation_limit(&request->requirement);
        html.crs = system.empty() ? nullptr : system.c_str();
        html.crs_note = crs->note;
        return write_html_report(&html, request->html_path, error);
    } catch (...) {
        return set_run_error(error, VORK_ERROR_MEMORY, "out of memory writing the HTML report");
    }
}

}  // namespace

void raster_crs_of(const ExtraRequest* request, const RasterCrsState* state, RasterCrs* crs) {
    crs->epsg = request->crs_epsg > 0 ? request->crs_epsg : state->epsg;
    crs->wkt = request->crs_epsg > 0 ? nullptr : state->wkt;
    crs->note = state->found ? state->note : "no point file was read";
}

int parse_epsg(const char* text, int32_t* epsg) {
    if (!text || strncasecmp(text, "EPSG:", 5) != 0) return 0;
    const char* p = text + 5;
    int32_t value = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9' && digits < 7; ++p, ++digits) value = value * 10 + (*p - '0');
    if (*p != '\0' || digits == 0 || digits > 6 || value <= 0) return 0;
    *epsg = value;
    return 1;
}

int wants_raster(const ExtraRequest* request) {
    return request->geotiff_path != nullptr || request->separation_path != nullptr;
}

int wants_sub_areas(const ExtraRequest* request) { return wants_raster(request) || request->html_path != nullptr; }

void init_extra_state(ExtraState* state, const ExtraRequest* request, double cell_size_m) {
    std::memset(state, 0, sizeof *state);
    raster_accumulator_init(&state->raster, cell_size_m);
    state->want_raster = wants_sub_areas(request) || request->keep_raster;
}

int note_file_crs(RasterCrsState* crs, int32_t epsg, const char* wkt, const char* note) {
    if (wkt && !*wkt) wkt = nullptr;
    if (crs->found) {
        if (!same_crs(crs, epsg, wkt)) crs->differs = 1;
        return 1;
    }
    if (wkt) {
        size_t n = std::strlen(wkt);
        crs->wkt = static_cast<char*>(vork_malloc(n + 1));
        if (!crs->wkt) return 0;
        std::memcpy(crs->wkt, wkt, n + 1);
    }
    crs->found = 1;
    crs->epsg = epsg > 0 ? epsg : 0;
    std::snprintf(crs->note, sizeof crs->note, "%s", !wkt && epsg <= 0 && note ? note : "");
    return 1;
}

void free_extra_state(ExtraState* state) {
    free_run_file_log(&state->files);
    free_raster_accumulator(&state->raster);
    vork_free(state->crs.wkt);
    state->crs.wkt = nullptr;
}

double separation_limit(const Requirement* requirement) {
    if (requirement->active && requirement->max_rms_m > 0 && requirement->max_rms_m < 1e300)
        return requirement->max_rms_m;
    return kDefaultSeparationLimit;
}

int write_extra_outputs(const ExtraRequest* request, ExtraState* state, SummaryInputs* inputs,
                        const RunSummary* summary, const PairTable* pairs, RunVerdicts* verdicts,
                        char* warning, size_t warning_size, RunError* error) {
    if (warning_size > 0) warning[0] = '\0';
    if (!judge_run(&request->requirement, summary, pairs, verdicts))
        return set_run_error(error, VORK_ERROR_MEMORY, "out of memory judging the run");
    RasterCrs crs = {0, nullptr, nullptr};
    raster_crs_of(request, &state->crs, &crs);
    int ok = 1;
    // A raster kept for the host alone writes nothing and adds nothing to the summary.
    int writes_raster = wants_raster(request);
    if (writes_raster) {
        ok = write_rasters(request, state, &crs, inputs, error);
        if (ok && crs.epsg <= 0 && !crs.wkt)
            std::snprintf(warning, warning_size, "the rasters have no coordinate system (%s); give one with --crs",
                          crs.note);
        else if (ok && state->crs.differs && request->crs_epsg <= 0)
            std::snprintf(warning, warning_size,
                          "the point files declare different coordinate systems; the rasters carry the first");
    }
    if (ok && request->summary_path) {
        inputs->summary = summary;
        inputs->pairs = pairs;
        inputs->requirement = &request->requirement;
        inputs->verdicts = verdicts;
        inputs->geotiff = request->geotiff_path;
        inputs->separation = request->separation_path;
        inputs->separation_limit_m = separation_limit(&request->requirement);
        inputs->crs = writes_raster ? &crs : nullptr;
        inputs->files = &state->files;
        ok = write_summary_json(inputs, request->summary_path, error);
    }
    if (ok && request->html_path) ok = write_run_html(request, state, inputs, &crs, summary, pairs, verdicts, error);
    if (!ok) free_run_verdicts(verdicts);
    return ok;
}

}  // namespace vork
