// Printing the accuracy check: CSV lines with the checkpoint's own values
// and the lidar's, a JSON document in the style of the run's summary (the
// same number printing), and the table the command shows.
#include "output/check_outputs.h"

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <new>
#include <string>

#ifdef VORK_HAVE_JSON
#include <nlohmann/json.hpp>
#endif

#include "base/fault.h"
#include "output/temp_file.h"

namespace vork {

namespace {

// A CSV field: quoted where it holds a separator, a quote or a line end.
void append_field(std::string* line, const char* text) {
    if (!std::strpbrk(text, ",\"\r\n;")) {
        *line += text;
        return;
    }
    *line += '"';
    for (const char* c = text; *c; ++c) {
        if (*c == '"') *line += '"';
        *line += *c;
    }
    *line += '"';
}

void append_number(std::string* line, const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    *line += buffer;
}

std::string csv_text(const CheckReport* r) {
    std::string text = "id,x,y,z,lidar_z,dz,group,flag\n";
    for (int32_t k = 0; k < r->row_count; ++k) {
        const CheckpointRow* row = &r->rows[k];
        append_field(&text, row->id);
        text += ',';
        append_number(&text, "%.3f", row->x);
        text += ',';
        append_number(&text, "%.3f", row->y);
        text += ',';
        append_number(&text, "%.3f", row->z);
        text += ',';
        if (row->has_lidar_z) append_number(&text, "%.4f", row->lidar_z);
        text += ',';
        if (row->has_lidar_z) append_number(&text, "%.4f", row->dz);
        text += ',';
        append_field(&text, row->group);
        text += ',';
        text += check_flag_name(row->flag);
        text += '\n';
    }
    return text;
}

void put(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void put(std::string* out, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    *out += text;
}

void print_figures(std::string* out, const char* name, const DzFigures* f, int combined) {
    if (f->count == 0) {
        put(out, "  %-16s %5d\n", name, 0);
        return;
    }
    put(out, "  %-16s %5d %8.4f %8.4f %8.4f %8.4f %8.4f %8.4f %8.4f", name, f->count, f->mean,
                 std::isnan(f->std_dev) ? 0.0 : f->std_dev, f->rmse, f->min, f->max, f->accuracy_95, f->percentile_95);
    if (combined) put(out, " %8.4f", f->rmse_combined);
    *out += '\n';
}

}  // namespace

int write_check_csv(const CheckReport* report, const char* path, RunError* error) {
    try {
        return write_text_output(csv_text(report), path, "checkpoint table", error);
    } catch (const std::bad_alloc&) {
        set_run_error(error, VORK_ERROR_MEMORY, "out of memory writing checkpoint table '%s'", path);
    }
    return 0;
}

void print_check_report(const CheckReport* r, std::string* out) {
    int combined = r->checkpoint_rmse_m > 0.0;
    put(out, "Checkpoints: %d (%d measured, %d on a vertex, %d on an edge; %d outside, %d in a gap, "
                      "%d under a long edge)\n",
                 r->row_count, r->flag_counts[0] + r->flag_counts[1] + r->flag_counts[2], r->flag_counts[1],
                 r->flag_counts[2], r->flag_counts[3], r->flag_counts[4], r->flag_counts[5]);
    put(out, "Max edge %.3f m (%s)", r->max_edge_m, r->max_edge_given ? "given" : "3 x nominal spacing");
    if (!std::isnan(r->nominal_spacing_m)) put(out, ", nominal spacing %.3f m", r->nominal_spacing_m);
    *out += '\n';
    put(out, "\n  %-16s %5s %8s %8s %8s %8s %8s %8s %8s%s\n", "group", "n", "mean", "std", "RMSEz",
                 "min", "max", "95% conf", "P95|dz|", combined ? "  RMSEz+cp" : "");
    for (int32_t g = 0; g < r->group_count; ++g) print_figures(out, r->groups[g].name, &r->groups[g].figures, combined);
    print_figures(out, "NVA", &r->nva, combined);
    print_figures(out, "VVA", &r->vva, combined);
    print_figures(out, "all", &r->overall, combined);
    for (int32_t k = 0; k < r->outlier_count; ++k) {
        const CheckpointRow* row = &r->rows[r->outliers[k]];
        put(out, "Outlier: %s dz %+.4f m\n", row->id, row->dz);
    }
    if (r->requirement && (r->requirement->max_nva_rmse > 0.0 || r->requirement->max_vva_p95 > 0.0)) {
        if (r->requirement->max_nva_rmse > 0.0)
            put(out, "NVA: RMSEz %.4f m against %.3f m%s%s: %s\n", combined ? r->nva.rmse_combined : r->nva.rmse,
                         r->requirement->max_nva_rmse, r->requirement->level[0] ? " of " : "", r->requirement->level,
                         check_verdict_name(r->nva_verdict));
        if (r->requirement->max_vva_p95 > 0.0)
            put(out, "VVA: 95th percentile %.4f m against %.3f m%s%s: %s\n", r->vva.percentile_95,
                         r->requirement->max_vva_p95, r->requirement->level[0] ? " of " : "", r->requirement->level,
                         check_verdict_name(r->vva_verdict));
        put(out, "Verdict: %s\n", check_verdict_name(r->verdict));
    }
}

#ifdef VORK_HAVE_JSON

namespace {

using nlohmann::json;

json number_or_null(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

json figures_of(const DzFigures* f) {
    return {{"count", f->count},
            {"mean_m", number_or_null(f->mean)},
            {"std_dev_m", number_or_null(f->std_dev)},
            {"rmse_m", number_or_null(f->rmse)},
            {"min_m", number_or_null(f->min)},
            {"max_m", number_or_null(f->max)},
            {"accuracy_95_m", number_or_null(f->accuracy_95)},
            {"percentile_95_abs_m", number_or_null(f->percentile_95)},
            {"rmse_with_checkpoints_m", number_or_null(f->rmse_combined)}};
}

json limit_or_null(double limit) { return limit > 0.0 ? json(limit) : json(nullptr); }

json check_document(const CheckReport* r) {
    json classes = json::array();
    for (int32_t k = 0; k < r->class_count; ++k) classes.push_back(r->classes[k]);
    json files = json::array();
    for (int32_t k = 0; k < r->file_count; ++k) files.push_back({{"path", r->files[k].path}, {"points", r->files[k].points}});
    json groups = json::array();
    for (int32_t g = 0; g < r->group_count; ++g)
        groups.push_back({{"name", r->groups[g].name},
                          {"kind", cover_kind_name(r->groups[g].kind)},
                          {"checkpoints", r->groups[g].checkpoints},
                          {"statistics", figures_of(&r->groups[g].figures)}});
    json points = json::array();
    for (int32_t k = 0; k < r->row_count; ++k) {
        const CheckpointRow* row = &r->rows[k];
        points.push_back({{"id", row->id}, {"x", row->x}, {"y", row->y}, {"z", row->z},
                          {"lidar_z", row->has_lidar_z ? json(row->lidar_z) : json(nullptr)},
                          {"dz", row->has_lidar_z ? json(row->dz) : json(nullptr)},
                          {"group", row->group}, {"flag", check_flag_name(row->flag)}});
    }
    json flags = json::object();
    for (int f = 0; f < 6; ++f) flags[check_flag_name(static_cast<CheckFlag>(f))] = r->flag_counts[f];
    json outliers = json::array();
    for (int32_t k = 0; k < r->outlier_count; ++k)
        outliers.push_back({{"id", r->rows[r->outliers[k]].id}, {"dz", r->rows[r->outliers[k]].dz}});
    json warnings = json::array();
    for (const char* w = r->warnings; w && *w;) {
        const char* end = std::strchr(w, '\n');
        size_t n = end ? static_cast<size_t>(end - w) : std::strlen(w);
        warnings.push_back(std::string(w, n));
        w += n + (end ? 1 : 0);
    }
    const CheckRequirement* q = r->requirement;
    json requirement = {{"level", q && q->level[0] ? json(q->level) : json(nullptr)},
                        {"max_nva_rmse_m", limit_or_null(q ? q->max_nva_rmse : 0.0)},
                        {"max_vva_percentile_95_m", limit_or_null(q ? q->max_vva_p95 : 0.0)},
                        {"nva_verdict", check_verdict_name(r->nva_verdict)},
                        {"vva_verdict", check_verdict_name(r->vva_verdict)},
                        {"verdict", check_verdict_name(r->verdict)}};
    return {{"settings", {{"checkpoints", r->checkpoints_path ? json(r->checkpoints_path) : json(nullptr)},
                          {"classes", classes},
                          {"max_edge_m", r->max_edge_m},
                          {"max_edge_rule", r->max_edge_given ? "given" : "3 x nominal spacing"},
                          {"nominal_spacing_m", number_or_null(r->nominal_spacing_m)},
                          {"band_m", r->band_m},
                          {"checkpoint_rmse_m", r->checkpoint_rmse_m},
                          {"percentile_rule", "linear between closest ranks, rank p(n-1) from 0"}}},
            {"files", files},
            {"flags", flags},
            {"groups", groups},
            {"nva", figures_of(&r->nva)},
            {"vva", figures_of(&r->vva)},
            {"overall", figures_of(&r->overall)},
            {"outliers", outliers},
            {"requirement", requirement},
            {"warnings", warnings},
            {"checkpoints", points}};
}

int read_whole(const char* path, std::string* text) {
    FILE* f = vork_fopen(path, "rb");
    if (!f) return 0;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text->append(buffer, n);
    int ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

}  // namespace

int check_summary_available() { return 1; }

int write_check_summary(const CheckReport* report, const char* path, int append, RunError* error) {
    try {
        json document;
        if (append) {
            std::string old;
            if (!read_whole(path, &old)) {
                set_run_error(error, VORK_ERROR_OUTPUT, "cannot read summary file '%s'", path);
                return 0;
            }
            document = json::parse(old, nullptr, false);
            if (!document.is_object()) {
                set_run_error(error, VORK_ERROR_OUTPUT,
                              "summary file '%s' holds no summary to add the checkpoints to", path);
                return 0;
            }
            document["checkpoints"] = check_document(report);
        } else {
            document = {{"vork_version", report->version}, {"check", check_document(report)}};
        }
        std::string text = document.dump(2, ' ', false, json::error_handler_t::replace);
        text += '\n';
        return write_text_output(text, path, "summary file", error);
    } catch (const std::bad_alloc&) {
        set_run_error(error, VORK_ERROR_MEMORY, "out of memory writing summary file '%s'", path);
    } catch (const std::exception& e) {
        set_run_error(error, VORK_ERROR_OUTPUT, "cannot write summary file '%s': %s", path, e.what());
    }
    return 0;
}

#else

int check_summary_available() { return 0; }

int write_check_summary(const CheckReport*, const char* path, int, RunError* error) {
    set_run_error(error, VORK_ERROR_OUTPUT,
                  "cannot write summary file '%s': this build of vork has no JSON support", path);
    return 0;
}

#endif

}  // namespace vork
