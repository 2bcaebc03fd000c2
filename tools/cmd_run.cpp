// "vork run": one call of vork_run, either on a job list or on point and LAS
// files given directly (handed to the run as its list of point files).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli_parse.h"
#include "commands.h"
#include "vork.h"

namespace vork_tool {

namespace {

const char kRunUsage[] =
    "usage: vork run JOBLIST REPORT GRID [options]\n"
    "       vork run --report REPORT --grid GRID [options] FILE...\n"
    "\n"
    "Compares the overlapping flightlines of the point files (or LAS files) named\n"
    "in JOBLIST, or given as FILE..., and writes the quality report to REPORT and\n"
    "the sub-area RMS values (\"x y rms\" in metres, one line per sub-area) to GRID.\n"
    "\n"
    "options:\n"
    "  --classes LIST     point classes to compare, comma-separated (default 2,\n"
    "                     ground); repeats count twice, \"\" selects none\n"
    "  --cell-size M      side of a sub-area in metres (default 5)\n"
    "  --dz-limit M       largest accepted height difference in metres (default 0.5)\n"
    "  --report REPORT    report file (with FILE...)\n"
    "  --grid GRID        grid file (with FILE...)\n"
    "  --map PNG          also draw the grid file as a map (see vork map --help)\n"
    "  --merge            read all the files as one point set, as if they were one\n"
    "                     point file (swath files: one file per flightline)\n"
    "  --returns WHICH    last, single or all (default): compare only the last, or\n"
    "                     only the single, returns of LAS input\n"
    "  --max-slope DEG    measure a point on another flightline's surface only\n"
    "                     where that surface is not steeper than DEG degrees\n"
    "                     (above 0, below 90; default no limit)\n"
    "  --recover-flightlines S\n"
    "                     number the flightlines of LAS input by GPS time: a gap\n"
    "                     of more than S seconds starts a new line (numbered 1, 2,\n"
    "                     ... in time order over all files), replacing the point\n"
    "                     source IDs"
    "  --quiet            no progress lines\n"
    "  --help             this text\n"
    "\n"
    "Exit status:\n"
    "  0  the run completed\n"
    "  1  the run failed (the reason on standard error); the report is empty\n"
    "  2  usage error (a bad option or option value); no file touched\n"
    "  3  the run completed, but point files were passed over (missing or\n"
    "     unreadable) or squares dropped for lack of memory; each is named on\n"
    "     standard error, also with --quiet\n";

struct RunOptions {
    std::vector<int32_t> classes;
    float cell_size;
    float dz_limit;
    std::string report;
    std::string grid;
    std::string map;
    int quiet;
    int merge;
    int32_t returns;
    double max_slope;
    double recover_flightlines;
    std::vector<std::string> positional;
};

int usage_error(const char* format, const char* detail) {
    std::fprintf(stderr, "vork run: ");
    std::fprintf(stderr, format, detail);
    std::fprintf(stderr, "\n(see vork run --help)\n");
    return 2;
}

const CliOption kRunOptions[] = {
    {"--quiet", nullptr, 0},  {"--classes", nullptr, 1}, {"--cell-size", nullptr, 1},
    {"--dz-limit", nullptr, 1}, {"--report", nullptr, 1}, {"--grid", nullptr, 1},
    {"--map", nullptr, 1}, {"--merge", nullptr, 0}, {"--returns", nullptr, 1},
    {"--max-slope", nullptr, 1}, {"--recover-flightlines", nullptr, 1},
};

int parse_returns(const char* value, int32_t* returns) {
    if (std::strcmp(value, "all") == 0) *returns = VORK_RETURNS_ALL;
    else if (std::strcmp(value, "last") == 0) *returns = VORK_RETURNS_LAST;
    else if (std::strcmp(value, "single") == 0) *returns = VORK_RETURNS_SINGLE;
    else return 0;
    return 1;
}

// Takes the value of one option; -1 to go on, else the exit status.
int take_run_option(const CliScan* scan, RunOptions* o) {
    const std::string& name = scan->option->name;
    const char* value = scan->value;
    if (name == "--quiet") o->quiet = 1;
    else if (name == "--classes") {
        if (!parse_int_list(value, &o->classes)) return usage_error("bad class list '%s'", value);
    } else if (name == "--cell-size") {
        if (!parse_float(value, &o->cell_size)) return usage_error("bad cell size '%s'", value);
    } else if (name == "--dz-limit") {
        if (!parse_float(value, &o->dz_limit)) return usage_error("bad dz limit '%s'", value);
    } else if (name == "--merge") o->merge = 1;
    else if (name == "--returns") {
        if (!parse_returns(value, &o->returns)) return usage_error("--returns takes last, single or all, not '%s'", value);
    } else if (name == "--max-slope") {
        if (!parse_double(value, &o->max_slope) || !(o->max_slope > 0.0 && o->max_slope < 90.0))
            return usage_error("bad slope limit '%s' (degrees above 0 and below 90)", value);
    } else if (name == "--recover-flightlines") {
        if (!parse_double(value, &o->recover_flightlines) ||
            !(o->recover_flightlines > 0.0 && std::isfinite(o->recover_flightlines)))
            return usage_error("bad GPS-time gap '%s' (a positive number of seconds)", value);
    } else if (name == "--report") o->report = value;
    else if (name == "--grid") o->grid = value;
    else o->map = value;
    return -1;
}

// Returns -1 to go on, or an exit status (0 for --help, 2 for an error).
int parse_run_options(int argc, char** argv, RunOptions* o) {
    o->classes = {2};
    o->cell_size = 5.0f;
    o->dz_limit = 0.5f;
    o->quiet = 0;
    o->merge = 0;
    o->returns = VORK_RETURNS_ALL;
    o->max_slope = 0.0;
    o->recover_flightlines = 0.0;
    CliScan scan;
    cli_scan_init(&scan, argc, argv, kRunOptions, sizeof kRunOptions / sizeof kRunOptions[0],
                  kCliDashWordsArePositional);
    for (;;) {
        int status = -1;
        switch (cli_next(&scan)) {
        case CliEvent::done: return -1;
        case CliEvent::help: std::fputs(kRunUsage, stdout); return 0;
        case CliEvent::positional: o->positional.push_back(scan.arg); break;
        case CliEvent::unknown_option: return usage_error("unknown option '%s'", scan.arg);
        case CliEvent::missing_value: return usage_error("%s needs a value", scan.option->name);
        case CliEvent::option: status = take_run_option(&scan, o); break;
        }
        if (status >= 0) return status;
    }
}

// Settles the two forms: JOBLIST REPORT GRID, or --report/--grid with files.
int settle_form(RunOptions* o, std::string* joblist, std::vector<std::string>* files) {
    if (o->report.empty() && o->grid.empty()) {
        if (o->positional.size() != 3) return usage_error("%s", "expected JOBLIST REPORT GRID");
        *joblist = o->positional[0];
        o->report = o->positional[1];
        o->grid = o->positional[2];
        return -1;
    }
    if (o->report.empty() || o->grid.empty()) return usage_error("%s", "--report and --grid go together");
    if (o->positional.empty()) return usage_error("%s", "no point or LAS file given");
    // The files given are the entries of a job list the user could have
    // written, so names a job list cannot hold (empty, or with white space)
    // are refused here too: both forms of a run mean the same.
    for (const std::string& f : o->positional) {
        if (f.empty()) return usage_error("%s", "an empty file name cannot be run");
        if (f.find_first_of(" \t\n\r\v\f") != std::string::npos)
            return usage_error("a file name with white space cannot be run: '%s'", f.c_str());
    }
    *files = o->positional;
    return -1;
}

void discard_progress(void*, const char*) {}

// Runs vork_run on the job list or on `files`; with --quiet the progress
// lines go nowhere.
int32_t call_vork_run(const RunOptions* o, const std::string& joblist,
                      const std::vector<std::string>& files, VorkRunResult* result) {
    std::vector<const char*> paths;
    for (const std::string& f : files) paths.push_back(f.c_str());
    VorkRunOptions options;
    std::memset(&options, 0, sizeof options);
    options.size = sizeof options;
    options.joblist_path = files.empty() ? joblist.c_str() : nullptr;
    options.report_path = o->report.c_str();
    options.grid_path = o->grid.c_str();
    options.class_count = static_cast<int32_t>(o->classes.size());
    options.classes = o->classes.data();
    options.cell_size = o->cell_size;
    options.dz_limit = o->dz_limit;
    options.point_file_count = static_cast<int32_t>(paths.size());
    options.point_files = paths.data();
    if (o->quiet) options.progress = discard_progress;
    options.merge = o->merge;
    options.returns = o->returns;
    options.max_slope = o->max_slope;
    options.recover_flightlines = o->recover_flightlines;
    int32_t ok = vork_run(&options, result);
    std::fflush(stdout);
    return ok;
}

// Names every point file passed over and every square dropped.
void warn_gaps(const VorkRunResult* r) {
    for (int32_t i = 0; i < r->passed_over_count; ++i)
        std::fprintf(stderr, "vork: warning: point file passed over: %s\n", r->passed_over[i]);
    for (int32_t i = 0; i < r->dropped_square_count; ++i) {
        const VorkDroppedSquare* d = &r->dropped_squares[i];
        std::fprintf(stderr,
                     "vork: warning: square (row %d, column %d) of point file %d dropped for lack of "
                     "memory\n",
                     d->row, d->column, d->file_index + 1);
    }
}

}  // namespace

int draw_run_map(const std::string& grid, const std::string& report, const std::string& png,
                 double cell_size, std::string* error);

int cmd_run(int argc, char** argv) {
    RunOptions o;
    int status = parse_run_options(argc, argv, &o);
    if (status >= 0) return status;
    std::string joblist;
    std::vector<std::string> files;
    status = settle_form(&o, &joblist, &files);
    if (status >= 0) return status;
    VorkRunResult result;
    std::memset(&result, 0, sizeof result);
    result.size = sizeof result;
    int32_t ok = call_vork_run(&o, joblist, files, &result);
    if (ok != 1) {
        std::fprintf(stderr, "vork: %s\n", vork_last_error());
        vork_run(nullptr, &result);
        return 1;
    }
    warn_gaps(&result);
    int gaps = result.outcome == VORK_COMPLETED_WITH_GAPS;
    vork_run(nullptr, &result);
    if (!o.map.empty()) {
        std::string error;
        if (!draw_run_map(o.grid, o.report, o.map, o.cell_size, &error)) {
            std::fprintf(stderr, "vork: %s\n", error.c_str());
            return 1;
        }
    }
    return gaps ? 3 : 0;
}

}  // namespace vork_tool
