// Reading a summary file back, with nlohmann::json. Every field the HTML
// report prints is required and checked for its type; a missing or
// mistyped one fails with its name. No exception leaves this file.
#include "output/summary_read.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>

#ifdef VORK_HAVE_JSON
#include <nlohmann/json.hpp>
#endif

#include "base/fault.h"
#include "output/extra_outputs.h"

namespace vork {

#ifdef VORK_HAVE_JSON

namespace {

using nlohmann::json;

// A field that is missing or of the wrong type: the reason names it.
struct BadField {
    std::string name;
};

const json& field(const json& object, const char* name) {
    if (!object.is_object() || !object.contains(name)) throw BadField{name};
    return object[name];
}

double number(const json& object, const char* name) {
    const json& v = field(object, name);
    if (!v.is_number()) throw BadField{name};
    return v.get<double>();
}

double number_or(const json& object, const char* name, double absent) {
    if (!object.is_object() || !object.contains(name) || object[name].is_null()) return absent;
    return number(object, name);
}

int64_t integer(const json& object, const char* name) {
    const json& v = field(object, name);
    if (!v.is_number_integer()) throw BadField{name};
    return v.get<int64_t>();
}

int32_t integer32(const json& object, const char* name) {
    int64_t v = integer(object, name);
    if (v < INT32_MIN || v > INT32_MAX) throw BadField{name};
    return static_cast<int32_t>(v);
}

std::string text(const json& object, const char* name) {
    const json& v = field(object, name);
    if (!v.is_string()) throw BadField{name};
    return v.get<std::string>();
}

std::string text_or_empty(const json& object, const char* name) {
    if (!object.is_object() || !object.contains(name) || object[name].is_null()) return "";
    return text(object, name);
}

const json& array(const json& object, const char* name) {
    const json& v = field(object, name);
    if (!v.is_array()) throw BadField{name};
    return v;
}

Verdict verdict_of(const json& object, const char* name) {
    std::string v = text(object, name);
    if (v == "pass") return Verdict::kPass;
    if (v == "fail") return Verdict::kFail;
    if (v == "no data") return Verdict::kNoData;
    if (v == "not judged") return Verdict::kNotJudged;
    throw BadField{name};
}

void read_settings(const json& doc, SavedSummary* s) {
    const json& settings = field(doc, "settings");
    s->has_job_list = !field(settings, "job_list").is_null();
    s->job_list = text_or_empty(settings, "job_list");
    s->report = text_or_empty(settings, "report");
    s->grid = text_or_empty(settings, "grid");
    for (const json& c : array(settings, "classes")) {
        if (!c.is_number_integer()) throw BadField{"classes"};
        s->classes.push_back(c.get<int32_t>());
    }
    s->cell_size_m = number(settings, "cell_size_m");
    s->dz_limit_m = number(settings, "dz_limit_m");
    s->merge = settings.contains("merge") && settings["merge"].is_boolean() && settings["merge"].get<bool>();
    s->returns = settings.contains("returns") ? text(settings, "returns") : "all";
    s->max_slope_deg = number_or(settings, "max_slope_deg", 0.0);
    s->recover_flightlines_s = number_or(settings, "recover_flightlines_s", 0.0);
    if (!(s->cell_size_m > 0) || !std::isfinite(s->cell_size_m)) throw BadField{"cell_size_m"};
}

FileStatus file_status_of(const std::string& name) {
    if (name == "read") return FileStatus::kRead;
    if (name == "passed over") return FileStatus::kPassedOver;
    if (name == "failed") return FileStatus::kFailed;
    throw BadField{"status"};
}

void read_files(const json& doc, SavedSummary* s) {
    for (const json& f : array(doc, "point_files")) {
        s->file_paths.push_back(text(f, "path"));
        FileRecord r;
        std::memset(&r, 0, sizeof r);
        r.status = file_status_of(text(f, "status"));
        r.points = integer(f, "points");
        r.flightlines = integer32(f, "flightlines");
        const json& squares = field(f, "squares");
        r.squares = integer32(squares, "occupied");
        r.squares_compared = integer32(squares, "compared");
        r.squares_passed_over = integer32(squares, "passed_over");
        r.squares_dropped = integer32(squares, "dropped");
        s->file_records.push_back(r);
    }
    for (size_t i = 0; i < s->file_records.size(); ++i) s->file_records[i].path = s->file_paths[i].data();
}

void read_lines(const json& doc, SavedSummary* s) {
    for (const json& l : array(doc, "flightlines")) {
        LineSummary line;
        line.line = integer32(l, "line");
        line.observations = integer32(l, "observations");
        line.rms = number(l, "rms_m");
        line.mean = number(l, "mean_m");
        line.max_dz = number(l, "max_dz_m");
        line.sum_dz = number(l, "sum_dz_m");
        line.sum_dz2 = number(l, "sum_dz2_m2");
        s->lines.push_back(line);
        s->line_verdicts.push_back(verdict_of(l, "verdict"));
    }
}

PairSums pair_sums_of(const json& object) {
    PairSums sums;
    sums.observations = integer(object, "observations");
    sums.sum_dz = number(object, "sum_dz_m");
    sums.sum_dz2 = number(object, "sum_dz2_m2");
    sums.max_dz = number(object, "max_dz_m");
    return sums;
}

void read_pairs(const json& doc, SavedSummary* s) {
    for (const json& p : array(doc, "pairs")) {
        PairEntry e;
        e.point_line = integer32(p, "point_line");
        e.surface_line = integer32(p, "surface_line");
        e.all = pair_sums_of(field(p, "all"));
        e.accepted = pair_sums_of(field(p, "accepted"));
        s->pair_entries.push_back(e);
        s->pair_verdicts.push_back(verdict_of(p, "verdict"));
    }
}

void read_histogram(const json& doc, RunSummary* summary) {
    const json& h = field(doc, "histogram");
    const json& counts = array(h, "counts");
    if (counts.size() != static_cast<size_t>(kHistogramBins)) throw BadField{"counts"};
    for (int b = 0; b < kHistogramBins; ++b) {
        if (!counts[b].is_number_integer()) throw BadField{"counts"};
        summary->histogram[b] = counts[b].get<int32_t>();
    }
    summary->largest_bin = integer32(h, "largest_bin");
    summary->histogram_total = integer32(h, "total");
    summary->bar_scale = integer32(h, "bar_scale");
    const json& levels = array(h, "levels");
    if (levels.size() != static_cast<size_t>(kLevelCount)) throw BadField{"levels"};
    for (int k = 0; k < kLevelCount; ++k) summary->levels[k] = integer32(levels[k], "below_mm");
}

void read_global(const json& doc, RunSummary* summary) {
    const json& g = field(doc, "global");
    summary->observations = integer32(g, "observations");
    summary->rms = number(g, "rms_m");
    summary->max_dz = number(g, "max_dz_m");
    summary->sum_dz2 = number(g, "sum_dz2_m2");
}

void read_requirement(const json& doc, SavedSummary* s) {
    std::memset(&s->requirement, 0, sizeof s->requirement);
    s->verdicts.overall = s->verdicts.global = Verdict::kNotJudged;
    const json& r = field(doc, "requirement");
    if (r.is_null()) return;
    Requirement* q = &s->requirement;
    q->active = 1;
    std::snprintf(q->class_name, sizeof q->class_name, "%s", text_or_empty(r, "class").c_str());
    q->max_rms_m = number_or(r, "max_rms_m", HUGE_VAL);
    q->max_abs_m = number_or(r, "max_abs_m", HUGE_VAL);
    s->verdicts.global = verdict_of(r, "global");
    s->verdicts.overall = verdict_of(r, "overall");
}

void read_dropped(const json& doc, SavedSummary* s) {
    for (const json& d : array(doc, "dropped_squares"))
        s->dropped.push_back({integer32(d, "file_index"), integer32(d, "row"), integer32(d, "column")});
}

void read_rasters(const json& doc, SavedSummary* s) {
    s->separation_limit_m = separation_limit(&s->requirement);
    const json& r = doc.contains("rasters") ? doc["rasters"] : json(nullptr);
    s->has_rasters = !r.is_null();
    if (!s->has_rasters) {
        s->crs_note = "not recorded: the run wrote no raster";
        return;
    }
    s->crs = text_or_empty(r, "crs");
    s->crs_note = text_or_empty(r, "crs_note");
    s->separation_limit_m = number_or(r, "separation_limit_m", s->separation_limit_m);
}

// Points the plain records at the storage of the vectors.
void link_records(SavedSummary* s) {
    s->summary.line_count = static_cast<int32_t>(s->lines.size());
    s->summary.lines = s->lines.data();
    std::memset(&s->pairs, 0, sizeof s->pairs);
    s->pairs.count = s->pairs.capacity = static_cast<int32_t>(s->pair_entries.size());
    s->pairs.entries = s->pair_entries.data();
    s->files.count = s->files.capacity = static_cast<int32_t>(s->file_records.size());
    s->files.files = s->file_records.data();
    s->verdicts.line_count = static_cast<int32_t>(s->line_verdicts.size());
    s->verdicts.lines = s->line_verdicts.data();
    s->verdicts.pair_count = static_cast<int32_t>(s->pair_verdicts.size());
    s->verdicts.pairs = s->pair_verdicts.data();
}

void read_document(const json& doc, SavedSummary* s) {
    s->version = text(doc, "vork_version");
    s->outcome = text(doc, "outcome");
    read_settings(doc, s);
    read_files(doc, s);
    std::memset(&s->summary, 0, sizeof s->summary);
    read_global(doc, &s->summary);
    read_lines(doc, s);
    read_pairs(doc, s);
    read_histogram(doc, &s->summary);
    read_dropped(doc, s);
    read_requirement(doc, s);
    read_rasters(doc, s);
    link_records(s);
}

}  // namespace

int read_saved_summary(const char* path, SavedSummary* saved, char* error, size_t error_size) {
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::snprintf(error, error_size, "cannot open summary file '%s'", path);
            return 0;
        }
        json doc = json::parse(in, nullptr, false);
        if (doc.is_discarded() || !doc.is_object()) {
            std::snprintf(error, error_size, "'%s' is not a JSON summary file", path);
            return 0;
        }
        read_document(doc, saved);
        return 1;
    } catch (const BadField& bad) {
        std::snprintf(error, error_size, "'%s' is not a vork summary file: field '%s' is missing or malformed", path,
                      bad.name.c_str());
    } catch (const std::bad_alloc&) {
        std::snprintf(error, error_size, "out of memory reading summary file '%s'", path);
    } catch (const std::exception&) {
        std::snprintf(error, error_size, "'%s' is not a vork summary file: a field is malformed", path);
    }
    return 0;
}

#else  // built without nlohmann-json

int read_saved_summary(const char*, SavedSummary*, char* error, size_t error_size) {
    std::snprintf(error, error_size, "this build of vork cannot read summary files (no JSON support)");
    return 0;
}

#endif

void saved_summary_inputs(const SavedSummary* s, SummaryInputs* in) {
    std::memset(in, 0, sizeof *in);
    in->version = s->version.c_str();
    in->outcome = s->outcome.c_str();
    in->job_list = s->has_job_list ? s->job_list.c_str() : nullptr;
    in->report = s->report.empty() ? nullptr : s->report.c_str();
    in->grid = s->grid.empty() ? nullptr : s->grid.c_str();
    in->class_count = static_cast<int32_t>(s->classes.size());
    in->classes = s->classes.data();
    in->cell_size_m = s->cell_size_m;
    in->dz_limit_m = s->dz_limit_m;
    in->files = &s->files;
    in->summary = &s->summary;
    in->pairs = &s->pairs;
    in->requirement = &s->requirement;
    in->verdicts = &s->verdicts;
    in->dropped_count = static_cast<int32_t>(s->dropped.size());
    in->dropped = s->dropped.data();
    in->separation_limit_m = s->separation_limit_m;
    in->merge = s->merge;
    in->returns = s->returns.c_str();
    in->max_slope_deg = s->max_slope_deg;
    in->recover_flightlines_s = s->recover_flightlines_s;
}

int read_grid_file_map(const char* path, RasterAccumulator* raster, char* error, size_t error_size) {
    FILE* f = vork_fopen(path, "r");
    if (!f) {
        std::snprintf(error, error_size, "cannot open grid file '%s'", path);
        return 0;
    }
    char line[256];
    int64_t number = 0;
    int ok = 1;
    while (ok && std::fgets(line, sizeof line, f)) {
        ++number;
        double x, y, rms;
        char tail;
        if (line[0] == '\n' || (line[0] == '\r' && line[1] == '\n')) continue;
        if (std::sscanf(line, "%lf %lf %lf %c", &x, &y, &rms, &tail) != 3 || !std::isfinite(rms) || rms < 0) {
            std::snprintf(error, error_size, "grid file '%s', line %lld: not \"x y rms\"", path,
                          static_cast<long long>(number));
            ok = 0;
        } else if (!raster_add_sums(raster, x, y, rms * rms, 1.0)) {
            std::snprintf(error, error_size, "grid file '%s', line %lld: %s", path, static_cast<long long>(number),
                          raster->out_of_memory ? "out of memory" : "a sub-area too far out to map");
            ok = 0;
        }
    }
    if (ok && std::ferror(f)) {
        std::snprintf(error, error_size, "cannot read grid file '%s'", path);
        ok = 0;
    }
    std::fclose(f);
    return ok;
}

}  // namespace vork
