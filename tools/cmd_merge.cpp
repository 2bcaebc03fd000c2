// "vork merge": the partials of a split run replayed by vork_run into the
// report, grid file and progress lines one run of the whole job list gives.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli_parse.h"
#include "commands.h"
#include "vork.h"

namespace vork_tool {

namespace {

const char kMergeUsage[] =
    "usage: vork merge --report REPORT --grid GRID [options] PARTIAL...\n"
    "\n"
    "Merges the partial results written by vork run --partial, given in the\n"
    "order of the job list's entries, into the report and the grid file. The\n"
    "outputs and the progress lines are byte for byte those of one vork run of\n"
    "the whole job list. The partials must come from one job list and one set\n"
    "of classes, cell size and dz limit, and cover its entries without gap or\n"
    "overlap; a damaged or foreign partial is refused with its name.\n"
    "\n"
    "options:\n"
    "  --report REPORT    report file\n"
    "  --grid GRID        grid file\n"
    "  --summary S.json   the run's summary as JSON (as vork run --summary)\n"
    "  --geotiff T.tif    sub-area RMS and counts as a GeoTIFF (as vork run)\n"
    "  --crs EPSG:n       coordinate system of the GeoTIFF\n"
    "  --html FILE.html   the QC report as one self-contained HTML file (as vork run)\n"
    "  --title TEXT       the survey's name in the HTML report\n"
    "  --quiet            no progress lines\n"
    "  --help             this text\n"
    "\n"
    "Exit status: as vork run (0 completed, 1 failed, 2 usage error, 3 completed\n"
    "with point files passed over or squares dropped).\n";

const CliOption kMergeOptions[] = {
    {"--quiet", nullptr, 0}, {"--report", nullptr, 1}, {"--grid", nullptr, 1},
    {"--summary", nullptr, 1}, {"--geotiff", nullptr, 1}, {"--crs", nullptr, 1},
    {"--html", nullptr, 1},    {"--title", nullptr, 1},
};

struct MergeOptions {
    std::string report;
    std::string grid;
    std::string summary, geotiff, crs, html, title;
    int quiet;
    std::vector<std::string> partials;
};

int merge_usage_error(const char* format, const char* detail) {
    std::fprintf(stderr, "vork merge: ");
    std::fprintf(stderr, format, detail);
    std::fprintf(stderr, "\n(see vork merge --help)\n");
    return 2;
}

// Returns -1 to go on, or an exit status.
int parse_merge_options(int argc, char** argv, MergeOptions* o) {
    o->quiet = 0;
    CliScan scan;
    cli_scan_init(&scan, argc, argv, kMergeOptions, sizeof kMergeOptions / sizeof kMergeOptions[0],
                  kCliDashWordsArePositional);
    for (;;) {
        switch (cli_next(&scan)) {
        case CliEvent::done:
            if (o->report.empty() || o->grid.empty()) return merge_usage_error("%s", "--report and --grid are needed");
            if (o->partials.empty()) return merge_usage_error("%s", "no partial given");
            return -1;
        case CliEvent::help: std::fputs(kMergeUsage, stdout); return 0;
        case CliEvent::positional: o->partials.push_back(scan.arg); break;
        case CliEvent::unknown_option: return merge_usage_error("unknown option '%s'", scan.arg);
        case CliEvent::missing_value: return merge_usage_error("%s needs a value", scan.option->name);
        case CliEvent::option:
            if (!std::strcmp(scan.option->name, "--quiet")) o->quiet = 1;
            else if (!std::strcmp(scan.option->name, "--report")) o->report = scan.value;
            else if (!std::strcmp(scan.option->name, "--summary")) o->summary = scan.value;
            else if (!std::strcmp(scan.option->name, "--geotiff")) o->geotiff = scan.value;
            else if (!std::strcmp(scan.option->name, "--crs")) o->crs = scan.value;
            else if (!std::strcmp(scan.option->name, "--html")) o->html = scan.value;
            else if (!std::strcmp(scan.option->name, "--title")) o->title = scan.value;
            else o->grid = scan.value;
            break;
        }
    }
}

void discard_lines(void*, const char*) {}

}  // namespace

int cmd_merge(int argc, char** argv) {
    MergeOptions o;
    int status = parse_merge_options(argc, argv, &o);
    if (status >= 0) return status;
    std::vector<const char*> paths;
    for (const std::string& p : o.partials) paths.push_back(p.c_str());
    VorkRunOptions options;
    std::memset(&options, 0, sizeof options);
    options.size = sizeof options;
    options.report_path = o.report.c_str();
    options.grid_path = o.grid.c_str();
    options.summary_path = o.summary.empty() ? nullptr : o.summary.c_str();
    options.geotiff_path = o.geotiff.empty() ? nullptr : o.geotiff.c_str();
    options.crs = o.crs.empty() ? nullptr : o.crs.c_str();
    std::string command_line = command_line_text(argc, argv);
    options.html_path = o.html.empty() ? nullptr : o.html.c_str();
    options.html_title = o.title.empty() ? nullptr : o.title.c_str();
    options.command_line = command_line.c_str();
    options.partial_count = static_cast<int32_t>(paths.size());
    options.partials = paths.data();
    if (o.quiet) options.progress = discard_lines;
    VorkRunResult result;
    std::memset(&result, 0, sizeof result);
    result.size = sizeof result;
    int32_t ok = vork_run(&options, &result);
    std::fflush(stdout);
    return finish_run("vork", ok, &result);
}

}  // namespace vork_tool
