// Outputs against inputs, by file identity (device and inode, or the
// volume and file index): a path spelt another way, a link or a hard link
// names the same file and is refused as well.
#include "run/input_checks.h"

#include <cstring>

#include "base/fault.h"
#include "base/file_identity.h"
#include "run/run_options.h"

namespace vork {

namespace {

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
int check_input_not_output(const RunFiles* f, const char* path, const char* what, RunError* error) {
    FileIdentity id;
    if (file_identity(path, &id) != IdentityResult::known) return 1;
    const RunOutput* output = output_named(f, &id);
    if (!output) return 1;
    return set_run_error(error, VORK_ERROR_ARGUMENT, "the %s file would overwrite the %s %s",
                         output->name, what, path);
}

int check_outputs_against_each_other(const RunFiles* f, RunError* error) {
    for (int a = 0; a < f->output_count; ++a)
        for (int b = a + 1; b < f->output_count; ++b) {
            const RunOutput *x = &f->outputs[a], *y = &f->outputs[b];
            if (x->known && y->known && same_file(&x->id, &y->id))
                return set_run_error(error, VORK_ERROR_ARGUMENT, "the %s and the %s file are the same file (%s)",
                                     x->name, y->name, x->path);
        }
    return 1;
}

int check_job_list_not_output(const RunFiles* f, const char* joblist_path, RunError* error) {
    FileIdentity id;
    if (file_identity(joblist_path, &id) != IdentityResult::known) return 1;
    const RunOutput* output = output_named(f, &id);
    if (!output) return 1;
    return set_run_error(error, VORK_ERROR_ARGUMENT, "the %s file would overwrite the job list %s", output->name,
                         joblist_path);
}

void list_outputs(const VorkRunOptions* o, const ExtraRequest* extra, RunFiles* f) {
    f->output_count = 0;
    // A partial run's one output is its partial.
    add_output(f, "partial", o->partial_path);
    add_output(f, "report", o->partial_path ? nullptr : o->report_path);
    add_output(f, "grid", o->partial_path ? nullptr : o->grid_path);
    add_output(f, "summary", extra->summary_path);
    add_output(f, "GeoTIFF", extra->geotiff_path);
    add_output(f, "separation image", extra->separation_path);
    add_output(f, "HTML report", extra->html_path);
    add_output(f, o->host_output_name ? o->host_output_name : "host output", o->host_output_path);
    add_output(f, "density GeoTIFF", o->density_geotiff_path);
    add_output(f, "precision GeoTIFF", o->precision_geotiff_path);
}

}  // namespace

int entry_is_run(const VorkRunOptions* o, int64_t entry) {
    return !o->entry_slice || (entry >= o->entry_from && entry < o->entry_to);
}

int check_outputs_are_not_inputs(const VorkRunOptions* o, const ExtraRequest* extra, const JobList* jobs,
                                 RunError* error) {
    RunFiles f;
    list_outputs(o, extra, &f);
    if (!check_outputs_against_each_other(&f, error)) return 0;
    if (o->joblist_path && !check_job_list_not_output(&f, o->joblist_path, error)) return 0;
    for (int32_t i = 0; i < o->partial_count; ++i)
        if (!check_input_not_output(&f, o->partials[i], "partial", error)) return 0;
    for (int32_t i = 0; i < o->point_file_count; ++i)
        if (!check_input_not_output(&f, o->point_files[i], "point file", error)) return 0;
    for (int32_t i = 0; jobs && i < jobs->count; ++i)
        if (jobs->entries[i].names_file && !check_input_not_output(&f, jobs->entries[i].text, "point file", error))
            return 0;
    return 1;
}

int check_run_files(const VorkRunOptions* options, RunError* error) {
    VorkRunOptions o;
    read_options(options, &o);
    ExtraRequest extra;
    if (!check_options(&o, error) || !read_extra_request(&o, &extra, error)) return 0;
    JobList jobs;
    std::memset(&jobs, 0, sizeof jobs);
    RunError read_error = {VORK_OK, ""};
    FILE* joblist = o.joblist_path ? vork_fopen(o.joblist_path, "r") : nullptr;
    int read = !joblist || read_job_list_stream(joblist, &jobs, &read_error);
    if (joblist) std::fclose(joblist);
    // An output naming an input is the reason to give, as the run gives it.
    int ok = check_outputs_are_not_inputs(&o, &extra, &jobs, error);
    free_job_list(&jobs);
    if (ok && !read) *error = read_error;
    return ok && read;
}

}  // namespace vork
