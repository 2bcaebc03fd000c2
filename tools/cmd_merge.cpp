// "vork merge": the partials of a split run replayed by vork_run into the
// report, grid file and progress lines one run of the whole job list gives.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli_parse.h"
#include "commands.h"
#include "run_tables.h"
#include "vork.h"

namespace vork_tool {

namespace {

// The command as its usage errors name it.
const char kCommand[] = "vork merge";

// The rule in the last line, that 4 wins over 3, is carried out by the final return of cmd_merge.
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
    "  --separation FILE  the swath-separation image, .png or .tif (as vork run)\n"
    "  --crs EPSG:n       coordinate system of the rasters\n"
    "  --pairs            print the statistics of every ordered flightline pair\n"
    "  --require LEVEL    judge the run against QL0, QL1, QL2 or QL3 (as vork run)\n"
    "  --max-rms M        judge against an explicit RMS(dZ) limit in metres\n"
    "  --max-abs M        judge against an explicit largest |dz| in metres\n"
    "  --line-bias        each flightline's height offset against the block, from\n"
    "                     the whole run's pairs (as vork run --line-bias)\n"
    "  --html FILE.html   the QC report as one self-contained HTML file (as vork run)\n"
    "  --title TEXT       the survey's name in the HTML report\n"
    "  --quiet            no progress lines\n"
    "  --help             this text\n"
    "\n"
    "Exit status: as vork run (0 completed, 1 failed, 2 usage error, 3 completed\n"
    "with point files passed over or squares dropped, 4 completed but not meeting\n"
    "--require, --max-rms or --max-abs; 4 wins over 3).\n";

// The last column is 1 for options that take a value and 0 for plain switches. Each name needs a
// branch in parse_merge_options, whose final else stores the value as the grid path, so a row
// without a branch would silently replace --grid.
const CliOption kMergeOptions[] = {
    {"--quiet", nullptr, 0}, {"--report", nullptr, 1}, {"--grid", nullptr, 1},
    {"--summary", nullptr, 1}, {"--geotiff", nullptr, 1}, {"--crs", nullptr, 1},
    {"--separation", nullptr, 1}, {"--pairs", nullptr, 0}, {"--require", nullptr, 1},
    {"--max-rms", nullptr, 1}, {"--max-abs", nullptr, 1},
    {"--line-bias", nullptr, 0},
    {"--html", nullptr, 1},    {"--title", nullptr, 1},
};

// Owns the text that the run options of cmd_merge point into, so it has to live until the run is
// over.
struct MergeOptions {
    std::string report;
    std::string grid;
    // Empty means not given, and cmd_merge passes these on as null pointers.
    std::string summary, geotiff, crs, separation, require, html, title;
    int quiet;
    int pairs;
    // 0.0 means no limit was given; the parser refuses 0 as a value, so the two cannot be
    // confused.
    double max_rms, max_abs;
    int line_bias;
    // In command-line order, which has to be the order of the job list's entries.
    std::vector<std::string> partials;
};

// Returns -1 to go on, or an exit status.
int parse_merge_options(int argc, char** argv, MergeOptions* o) {
    // The numbers and switches have no initial values of their own, so they are set here before
    // the scan; the strings start out empty by themselves.
    o->quiet = 0;
    o->pairs = 0;
    o->max_rms = o->max_abs = 0.0;
    o->line_bias = 0;
    CliScan scan;
    cli_scan_init(&scan, argc, argv, kMergeOptions, sizeof kMergeOptions / sizeof kMergeOptions[0],
                  kCliDashWordsArePositional);
    // The loop is left only through a return: at the end of the arguments, at --help or at an
    // error. A break just leaves the switch and fetches the next argument.
    for (;;) {
        switch (cli_next(&scan)) {
        case CliEvent::done:
            // Required options and partials can be judged only at the end, as they may come in any
            // order.
            if (o->report.empty() || o->grid.empty()) return usage_errorf(kCommand, "%s", "--report and --grid are needed");
            if (o->partials.empty()) return usage_errorf(kCommand, "%s", "no partial given");
            return -1;
        case CliEvent::help: std::fputs(kMergeUsage, stdout); return 0;
        case CliEvent::positional: o->partials.push_back(scan.arg); break;
        case CliEvent::unknown_option: return usage_errorf(kCommand, "%s", unknown_option_text(&scan).c_str());
        case CliEvent::missing_value: return usage_errorf(kCommand, "%s needs a value", scan.option->name);
        case CliEvent::option:
            if (!std::strcmp(scan.option->name, "--quiet")) o->quiet = 1;
            else if (!std::strcmp(scan.option->name, "--report")) o->report = scan.value;
            else if (!std::strcmp(scan.option->name, "--summary")) o->summary = scan.value;
            else if (!std::strcmp(scan.option->name, "--geotiff")) o->geotiff = scan.value;
            else if (!std::strcmp(scan.option->name, "--crs")) o->crs = scan.value;
            else if (!std::strcmp(scan.option->name, "--separation")) o->separation = scan.value;
            else if (!std::strcmp(scan.option->name, "--pairs")) o->pairs = 1;
            else if (!std::strcmp(scan.option->name, "--require")) o->require = scan.value;
            else if (!std::strcmp(scan.option->name, "--max-rms") || !std::strcmp(scan.option->name, "--max-abs")) {
                // Both limits share one check, with the pointer choosing where the number goes.
                double* limit = !std::strcmp(scan.option->name, "--max-rms") ? &o->max_rms : &o->max_abs;
                // Negating the good case also refuses NaN, for which every comparison is false.
                if (!parse_double(scan.value, limit) || !(*limit > 0.0 && std::isfinite(*limit)))
                    return usage_errorf(kCommand, "bad limit '%s' (metres, above 0)", scan.value);
            } else if (!std::strcmp(scan.option->name, "--line-bias")) o->line_bias = 1;
            else if (!std::strcmp(scan.option->name, "--html")) o->html = scan.value;
            else if (!std::strcmp(scan.option->name, "--title")) o->title = scan.value;
            else o->grid = scan.value;
            break;
        }
    }
}

// A progress callback that drops each line, which is how --quiet is done.
void discard_lines(void*, const char*) {}

// True when at least one requirement was given. It decides both whether verdicts are printed and
// whether they can change the exit status.
int judged(const MergeOptions* o) { return !o->require.empty() || o->max_rms > 0.0 || o->max_abs > 0.0; }

}  // namespace

// Turns the command line into run options, lets vork_run replay the partials, and prints the extra
// tables from the merged result. The strings behind the option pointers are locals of this
// function and must not change before vork_run returns.
int cmd_merge(int argc, char** argv) {
    MergeOptions o;
    int status = parse_merge_options(argc, argv, &o);
    if (status >= 0) return status;
    std::vector<const char*> paths;
    // These point into the strings of o.partials, so nothing may be added to that vector
    // afterwards.
    for (const std::string& p : o.partials) paths.push_back(p.c_str());
    VorkRunOptions options;
    // Zeroing gives every field not set below the value 0 or null; the size is filled in after it,
    // since the memset would wipe it.
    std::memset(&options, 0, sizeof options);
    options.size = sizeof options;
    options.report_path = o.report.c_str();
    options.grid_path = o.grid.c_str();
    // An empty path becomes null, so an output that was not asked for is told apart from one with
    // a name.
    options.summary_path = o.summary.empty() ? nullptr : o.summary.c_str();
    options.geotiff_path = o.geotiff.empty() ? nullptr : o.geotiff.c_str();
    options.crs = o.crs.empty() ? nullptr : o.crs.c_str();
    options.separation_path = o.separation.empty() ? nullptr : o.separation.c_str();
    options.require_class = o.require.empty() ? nullptr : o.require.c_str();
    options.max_rms = o.max_rms;
    options.max_abs = o.max_abs;
    // Held in a named string because options.command_line keeps only a pointer to its text.
    std::string command_line = command_line_text(argc, argv);
    options.html_path = o.html.empty() ? nullptr : o.html.c_str();
    options.html_title = o.title.empty() ? nullptr : o.title.c_str();
    options.command_line = command_line.c_str();
    options.partial_count = static_cast<int32_t>(paths.size());
    options.partials = paths.data();
    // Without --quiet the callback stays null from the memset.
    if (o.quiet) options.progress = discard_lines;
    options.line_bias = o.line_bias;
    VorkRunResult result;
    std::memset(&result, 0, sizeof result);
    result.size = sizeof result;
    int32_t ok = vork_run(&options, &result);
    // The tables are printed only when the run returned 1, as the result is not filled for use
    // otherwise.
    if (ok == 1 && o.line_bias) print_line_bias_table(stdout, &result);
    std::fflush(stdout);
    // The tables a run prints after its progress lines, from the merged result.
    int failed_requirement = 0;
    if (ok == 1) {
        if (o.pairs) print_pair_table(stdout, &result, std::nanf(""));
        if (judged(&o)) print_verdicts(stdout, &result, o.require.c_str());
        // Pushes the tables out before finish_run is called, so what it reports comes after them.
        std::fflush(stdout);
        // Set only for a run that completed and was judged; any verdict other than VORK_PASS
        // counts as not met.
        failed_requirement = judged(&o) && result.verdict != VORK_PASS;
    }
    int finished = finish_run("vork", ok, &result);
    // An unmet requirement replaces the status unless it is 1: 0 and 3 both become 4, while a
    // failure in finish_run stays 1.
    return finished != 1 && failed_requirement ? 4 : finished;
}

}  // namespace vork_tool
