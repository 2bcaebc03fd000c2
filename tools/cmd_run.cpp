// "vork run": one call of vork_run, either on a job list or on point and LAS
// files given directly (handed to the run as its list of point files).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <utility>
#include <vector>

#include "base/cpu_count.h"
#include "base/output_place.h"
#include "cli_parse.h"
#include "commands.h"
#include "job_list_check.h"
#include "output/raster_write.h"
#include "job_entries.h"
#include "progress_bar.h"
#include "run_map.h"
#include "run_tables.h"
#include "stats/file_settings.h"
#include "vork.h"

namespace vork_tool {

namespace {

using vork::kMinCellSizeMetres;

// The command as its usage errors name it.
const char kCommand[] = "vork run";

// Printed by fputs for --help. The defaults told here are set in parse_run_options (class 2, 5 m,
// 0.5 m, 0 threads) and the exit statuses are chosen in run_and_check, so a change in either place
// has to be made here too.
const char kRunUsage[] =
    "usage: vork run JOBLIST REPORT GRID [options]\n"
    "       vork run --report REPORT --grid GRID [options] FILE...\n"
    "       vork run --partial OUT.vpr [--entries FROM:TO] [options] JOBLIST\n"
    "\n"
    "Compares the overlapping flightlines of the point files (or LAS, LAZ files) named\n"
    "in JOBLIST, or given as FILE..., and writes the quality report to REPORT and\n"
    "the sub-area RMS values (\"x y rms\" in metres, one line per sub-area) to GRID.\n"
    "\n"
    "options:\n"
    "  --classes LIST     point classes to compare, comma-separated (default 2,\n"
    "                     ground); repeats count twice, \"\" selects none\n"
    "  --cell-size M      side of a sub-area in metres, a positive number (default 5)\n"
    "  --dz-limit M       largest accepted height difference in metres (default 0.5);\n"
    "                     0 or less accepts none\n"
    "  --report REPORT    report file (with FILE...)\n"
    "  --grid GRID        grid file (with FILE...)\n"
    "  --map PNG          also draw the grid file as a map (see vork map --help)\n"
    "  --threads N        threads comparing squares (default 0: one per CPU this\n"
    "                     process may use, as its affinity mask (taskset, a batch\n"
    "                     allocation) and its cgroup's CPU quota allow; 1: no\n"
    "                     extra thread); the output is the same for every N\n"
    "  --progress MODE    auto (default): a progress bar on standard error when\n"
    "                     standard output and standard error are terminals,\n"
    "                     else the progress lines on standard output; lines:\n"
    "                     always the lines; bar: always the bar, no lines\n"
    "  --partial OUT.vpr  write a partial result instead of report and grid, to be\n"
    "                     merged with the others by vork merge\n"
    "  --entries FROM:TO  with --partial: run only the point-file entries FROM to\n"
    "                     TO-1 of the job list, counted from 0 (missing files\n"
    "                     count too; TO past the end means the end)\n"
    "  --checkpoints CP   with FILE...: also test the surface of the classes against\n"
    "                     the checkpoints of CP after the run, as vork check does\n"
    "                     (--require judges both; the summary gets \"checkpoints\")\n"
    "  --merge            read all the files as one point set, as if they were one\n"
    "                     point file (swath files: one file per flightline)\n"
    "  --returns WHICH    last, first, single or all (default): compare only the\n"
    "                     last, the first or the single returns of LAS or LAZ\n"
    "                     input (first: the pulses the density standard counts)\n"
    "  --max-slope DEG    measure a point on another flightline's surface only\n"
    "                     where that surface is not steeper than DEG degrees\n"
    "                     (above 0, below 90; default no limit)\n"
    "  --recover-flightlines S\n"
    "                     number the flightlines of LAS or LAZ input by GPS time:\n"
    "                     a gap of more than S seconds starts a new line (numbered\n"
    "                     1, 2, ... in time order over all files), replacing the\n"
    "                     point source IDs\n"
    "  --quiet            no progress lines and no bar\n"
    "  --help             this text\n"
    "  --                 ends the options: every later argument is a file\n"
    "\n"
    "extra outputs (the report, the grid file and the progress lines stay the same):\n"
    "  --pairs            print the statistics of every ordered flightline pair\n"
    "                     after the run\n"
    "  --summary JSON     write the run's summary as JSON\n"
    "  --line-bias        estimate each flightline's height offset against the\n"
    "                     block from the pair means (weighted least squares) and\n"
    "                     print it; lines whose pairs do not fit one offset are\n"
    "                     named\n"
    "  --line-bias-tolerance M\n"
    "                     the largest residual of a pair's mean that fits one\n"
    "                     offset per line, metres (default 0.01)\n"
    "  --density          count the points per m2 in cells of a density grid, all\n"
    "                     flightlines together and per flightline, against the\n"
    "                     quality levels' pulse density; prints the table\n"
    "  --density-cell M   side of a density cell, metres (default 1; 100 m must\n"
    "                     be a whole number of cells)\n"
    "  --density-tif T.tif\n"
    "                     with --density: a GeoTIFF of the density cells (band 1\n"
    "                     points per m2, band 2 cells)\n"
    "  --precision        each flightline's smooth surface precision: in flat cells\n"
    "                     of the classes compared, the range of its own points\n"
    "                     about their plane, judged per quality level; prints it\n"
    "  --precision-cell M side of a precision cell, metres (default 1)\n"
    "  --precision-tif T.tif\n"
    "                     with --precision: a GeoTIFF of the precision cells (band\n"
    "                     1 the mean slope-corrected range, band 2 line fits)\n"
    "  --precision-slope DEG\n"
    "                     steepest cell plane taken as flat (default 5)\n"
    "  --scan-angle-fit   per flightline, fit its points' dz on the other lines\n"
    "                     against their scan angle: the slope (mm per degree) is a\n"
    "                     roll, the intercept a height offset; LAS/LAZ input only\n"
    "  --require LEVEL    judge the run against a quality level's swath-overlap\n"
    "                     limits: QL0 (RMS 0.04 m, |dz| 0.08 m), QL1 or QL2 (0.08,\n"
    "                     0.16), QL3 (0.16, 0.32); prints the verdicts\n"
    "  --max-rms M        judge against an explicit RMS(dZ) limit in metres\n"
    "  --max-abs M        judge against an explicit largest |dz| in metres\n"
    "  --geotiff TIF      write a GeoTIFF of the sub-area RMS (band 1, metres) and\n"
    "                     the observation counts (band 2)\n"
    "  --separation FILE  write the swath-separation image: green up to the RMS\n"
    "                     limit, yellow up to twice it, red above; a GeoTIFF for\n"
    "                     .tif (data pixels only), else a PNG with a title, the\n"
    "                     legend, a north arrow, a scale bar and the pixel size\n"
    "  --crs EPSG:N       coordinate system of the rasters (default: the LAS\n"
    "                     files' own)\n"
    "  --html FILE.html   write the QC report as one self-contained HTML file\n"
    "                     (verdicts, survey, map, histogram, flightline and pair\n"
    "                     tables, line bias and checkpoints where computed; no\n"
    "                     script, nothing fetched from elsewhere)\n"
    "  --title TEXT       the survey's name in the HTML report (default: the job\n"
    "                     list's or the first file's name)\n"
    "\n"
    "Exit status:\n"
    "  0  the run completed\n"
    "  1  the run failed (the reason on standard error); the report is empty\n"
    "  2  usage error (a bad option or option value, an output folder that\n"
    "     cannot be written); no file touched\n"
    "  3  the run completed, but point files were passed over (missing or\n"
    "     unreadable), squares dropped for lack of memory or the --map could not\n"
    "     be drawn; each is named on standard error, also with --quiet\n"
    "  4  the run completed, but it does not meet --require (or --max-rms,\n"
    "     --max-abs); 4 wins over 3\n";

// Only the automatic mode looks at the streams. --quiet wins over all three, since shows_bar asks
// for it first.
enum class ProgressMode {
    automatic,   // the bar on a terminal, else the lines
    lines,
    bar,
};

// The numbers have no initial values of their own: parse_run_options sets each of them before it
// reads the first argument, and a new numeric field needs its line there. The strings start empty,
// which means not given.
struct RunOptions {
    std::vector<int32_t> classes;
    float cell_size;
    float dz_limit;
    // Given by --report and --grid, or copied from the second and third argument by settle_form,
    // so the later steps need not know which form was used. Both stay empty with --partial.
    std::string report;
    std::string grid;
    std::string map;
    int32_t threads;
    ProgressMode progress;
    int quiet;
    std::string partial;
    // Tells a given --entries from none, because 0:0 is a valid range and equals the values set at
    // the start.
    int entry_slice;
    int64_t entry_from, entry_to;
    int one_point_set;   // --merge
    int32_t returns;
    // 0 means no limit was given. The parser accepts only values above 0, so the two cannot be
    // confused; the GPS-time gap below works the same way.
    double max_slope;
    double recover_flightlines;
    std::vector<std::string> positional;
    std::string checkpoints;   // the absolute accuracy test after the run (FILE... form)
    int pairs;
    int line_bias;
    // 0 means not given, as for the cell sizes, the slope and the two limits further down. It is
    // passed on to the run as 0, with no default filled in by this program.
    double line_bias_tolerance;
    int density;
    double density_cell;
    int precision;
    double precision_cell, precision_slope;
    int scan_angle_fit;
    std::string density_tif, precision_tif;
    std::string summary, geotiff, separation, crs, require;
    double max_rms, max_abs;
    std::string html, title;
    // The command as typed, set by cmd_run after parsing; it goes into the HTML report, both when
    // the run writes it and when it is written again after the checkpoints.
    std::string command_line;
};

// The number is 1 for an option that takes a value and 0 for a switch. Each name needs a branch in
// take_run_option: a name listed here without one would be accepted and then have no effect.
const CliOption kRunOptions[] = {
    {"--quiet", nullptr, 0},  {"--classes", nullptr, 1}, {"--cell-size", nullptr, 1},
    {"--dz-limit", nullptr, 1}, {"--report", nullptr, 1}, {"--grid", nullptr, 1},
    {"--map", nullptr, 1},      {"--pairs", nullptr, 0},   {"--summary", nullptr, 1},
    {"--require", nullptr, 1},  {"--max-rms", nullptr, 1}, {"--max-abs", nullptr, 1},
    {"--geotiff", nullptr, 1},  {"--separation", nullptr, 1}, {"--crs", nullptr, 1},
    {"--threads", nullptr, 1},  {"--progress", nullptr, 1}, {"--partial", nullptr, 1},
    {"--entries", nullptr, 1},  {"--checkpoints", nullptr, 1},
    {"--merge", nullptr, 0},    {"--returns", nullptr, 1}, {"--max-slope", nullptr, 1},
    {"--recover-flightlines", nullptr, 1},
    {"--line-bias", nullptr, 0}, {"--line-bias-tolerance", nullptr, 1},
    {"--html", nullptr, 1},     {"--title", nullptr, 1},
    {"--density", nullptr, 0},  {"--density-cell", nullptr, 1},
    {"--scan-angle-fit", nullptr, 0}, {"--density-tif", nullptr, 1}, {"--precision-tif", nullptr, 1},
    {"--precision", nullptr, 0}, {"--precision-cell", nullptr, 1}, {"--precision-slope", nullptr, 1},
};

// "FROM:TO", both counts of entries from 0, FROM <= TO.
int parse_entry_range(const char* text, int64_t* from, int64_t* to) {
    // Splits at the first colon: "10:20" gives the head "10" and the rest "20", and the run then
    // takes the entries 10 to 19.
    const char* colon = std::strchr(text, ':');
    if (!colon) return 0;
    std::string head(text, colon);
    // FROM is parsed before the two are compared, and TO equal to FROM passes as an empty range.
    // The targets may already be written when 0 is returned, so the caller must not use them then.
    return parse_int64(head.c_str(), from) && parse_int64(colon + 1, to) && *from >= 0 && *to >= *from;
}

// The words are compared exactly, in lower case. An unknown word returns 0 and leaves *returns as
// it was.
int parse_returns(const char* value, int32_t* returns) {
    if (std::strcmp(value, "all") == 0) *returns = VORK_RETURNS_ALL;
    else if (std::strcmp(value, "last") == 0) *returns = VORK_RETURNS_LAST;
    else if (std::strcmp(value, "single") == 0) *returns = VORK_RETURNS_SINGLE;
    else if (std::strcmp(value, "first") == 0) *returns = VORK_RETURNS_FIRST;
    else return 0;
    return 1;
}

// A limit in metres: a positive finite number.
int parse_limit(const char* text, double* value) {
    // The comparison with 0 is also false for a NaN, and isfinite turns away infinity. Because 0
    // can never be given, the options read through here can use 0.0 for "not given".
    return parse_double(text, value) && *value > 0.0 && std::isfinite(*value);
}

int is_epsg(const std::string& text) {
    // The prefix takes 5 characters, so a length of 6 to 11 leaves one to six digits: "EPSG:25832"
    // has 10 characters and passes. Upper and lower case of the prefix are alike.
    if (text.size() < 6 || strncasecmp(text.c_str(), "EPSG:", 5) != 0 || text.size() > 11) return 0;
    for (size_t i = 5; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return 0;
    // With six digits at most the code is no more than 999999, which fits the int32_t it is cast
    // to in check_extra_options. "EPSG:0" is refused here.
    return std::atol(text.c_str() + 5) > 0;
}

// The extra options' values and how they go together; -1 to go on.
int check_extra_options(const RunOptions* o) {
    // The level is compared exactly, so "ql1" is refused. This runs once all the arguments are
    // read, which lets an option and the switch it depends on come in any order.
    if (!o->require.empty() && o->require != "QL0" && o->require != "QL1" && o->require != "QL2" &&
        o->require != "QL3")
        return usage_errorf(kCommand, "unknown quality level '%s' (QL0, QL1, QL2 or QL3)", o->require.c_str());
    // A level brings its own limits, so an explicit limit beside it would leave two answers to
    // what the run is judged by.
    if (!o->require.empty() && (o->max_rms > 0.0 || o->max_abs > 0.0))
        return usage_errorf(kCommand, "%s", "--require goes without --max-rms and --max-abs");
    // Above 0 means the option was given, since parse_limit lets no other value through. Without
    // the switch the value would have no effect, and that is told rather than passed over.
    if ((o->precision_cell > 0.0 || o->precision_slope > 0.0) && !o->precision)
        return usage_errorf(kCommand, "%s", "--precision-cell and --precision-slope go with --precision");
    if ((!o->density_tif.empty() && !o->density) || (!o->precision_tif.empty() && !o->precision))
        return usage_errorf(kCommand, "%s", "--density-tif goes with --density, --precision-tif with --precision");
    if (o->density_cell > 0.0 && !o->density)
        return usage_errorf(kCommand, "%s", "--density-cell goes with --density");
    if (o->line_bias_tolerance > 0.0 && !o->line_bias)
        return usage_errorf(kCommand, "%s", "--line-bias-tolerance goes with --line-bias");
    // This has to come before the code is looked up: the next step skips five characters, which is
    // right only for a text that is_epsg has accepted.
    if (!o->crs.empty() && !is_epsg(o->crs))
        return usage_errorf(kCommand, "bad coordinate system '%s' (EPSG:N)", o->crs.c_str());
    // The rasters would otherwise carry no system while the summary names one.
    if (!o->crs.empty() && vork::check_epsg_code(static_cast<int32_t>(std::atol(o->crs.c_str() + 5))) ==
                               vork::CrsCodeCheck::unknown)
        return usage_errorf(kCommand, "unknown coordinate system '%s': the coordinate library (PROJ) has no such EPSG code",
                           o->crs.c_str());
    // The name's ending chooses between a GeoTIFF and a PNG, so a name with neither ending leaves
    // the format open and is refused before the run starts.
    if (!o->separation.empty() && !vork::is_tiff_path(o->separation.c_str()) &&
        !vork::is_png_path(o->separation.c_str()))
        return usage_errorf(kCommand, "the separation image '%s' must be named .png (a PNG) or .tif, .tiff (a GeoTIFF)",
                           o->separation.c_str());
    return -1;
}

// Takes the value of one option; -1 to go on, else the exit status.
int take_run_option(const CliScan* scan, RunOptions* o) {
    // Held as a std::string so that == compares the text; on two plain C strings it would compare
    // addresses.
    const std::string& name = scan->option->name;
    const char* value = scan->value;
    if (name == "--quiet") o->quiet = 1;
    else if (name == "--classes") {
        // Each parser writes straight into the options. A value it refuses may leave the field
        // changed, which does no harm because the status returned here ends the program.
        if (!parse_int_list(value, &o->classes)) return usage_errorf(kCommand, "bad class list '%s'", value);
    } else if (name == "--cell-size") {
        // Only the syntax is judged here. Whether the size is positive, finite and not too small
        // is left to check_values, which tells each case in its own words.
        if (!parse_float(value, &o->cell_size)) return usage_errorf(kCommand, "bad cell size '%s'", value);
    } else if (name == "--dz-limit") {
        if (!parse_float(value, &o->dz_limit)) return usage_errorf(kCommand, "bad dz limit '%s'", value);
    } else if (name == "--threads") {
        if (!parse_thread_count(value, &o->threads))
            return usage_errorf(kCommand, "bad thread count '%s' (0 to %d)", value, vork::kMaxThreadRequest);
    } else if (name == "--progress") {
        if (std::strcmp(value, "auto") == 0) o->progress = ProgressMode::automatic;
        else if (std::strcmp(value, "lines") == 0) o->progress = ProgressMode::lines;
        else if (std::strcmp(value, "bar") == 0) o->progress = ProgressMode::bar;
        else return usage_errorf(kCommand, "bad progress mode '%s' (auto, lines or bar)", value);
    } else if (name == "--entries") {
        if (!parse_entry_range(value, &o->entry_from, &o->entry_to))
            return usage_errorf(kCommand, "bad entry range '%s' (FROM:TO, 0 <= FROM <= TO)", value);
        // Set only after the range has been accepted; settle_form looks at this flag to refuse
        // --entries without --partial.
        o->entry_slice = 1;
    } else if (name == "--partial") {
        // An empty name has to stop here: settle_form takes an empty partial as "not given" and
        // would go on to expect the three-file form.
        if (!*value) return usage_errorf(kCommand, "%s", "--partial needs a file name");
        o->partial = value;
    } else if (name == "--merge") o->one_point_set = 1;
    else if (name == "--returns") {
        if (!parse_returns(value, &o->returns)) return usage_errorf(kCommand, "--returns takes last, single or all (or first), not '%s'", value);
    } else if (name == "--max-slope") {
        // The range is written as a condition to be met and then negated, so a NaN, for which each
        // comparison is false, is refused too.
        if (!parse_double(value, &o->max_slope) || !(o->max_slope > 0.0 && o->max_slope < 90.0))
            return usage_errorf(kCommand, "bad slope limit '%s' (degrees above 0 and below 90)", value);
    } else if (name == "--recover-flightlines") {
        if (!parse_double(value, &o->recover_flightlines) ||
            !(o->recover_flightlines > 0.0 && std::isfinite(o->recover_flightlines)))
            return usage_errorf(kCommand, "bad GPS-time gap '%s' (a positive number of seconds)", value);
    } else if (name == "--report") o->report = value;
    else if (name == "--grid") o->grid = value;
    else if (name == "--map") o->map = value;
    else if (name == "--pairs") o->pairs = 1;
    else if (name == "--line-bias") o->line_bias = 1;
    else if (name == "--line-bias-tolerance") {
        if (!parse_limit(value, &o->line_bias_tolerance))
            return usage_errorf(kCommand, "bad line-bias tolerance '%s' (metres, above 0)", value);
    }
    else if (name == "--scan-angle-fit") o->scan_angle_fit = 1;
    else if (name == "--density-tif") o->density_tif = value;
    else if (name == "--precision-tif") o->precision_tif = value;
    else if (name == "--precision") o->precision = 1;
    else if (name == "--precision-cell") {
        if (!parse_limit(value, &o->precision_cell))
            return usage_errorf(kCommand, "bad precision cell '%s' (metres, above 0)", value);
    } else if (name == "--precision-slope") {
        // parse_limit sees to the lower end and to NaN and infinity; only the upper end, 90
        // degrees, is left to test.
        if (!parse_limit(value, &o->precision_slope) || o->precision_slope >= 90.0)
            return usage_errorf(kCommand, "bad precision slope '%s' (degrees, above 0 and below 90)", value);
    }
    else if (name == "--density") o->density = 1;
    else if (name == "--density-cell") {
        if (!parse_limit(value, &o->density_cell))
            return usage_errorf(kCommand, "bad density cell '%s' (metres, above 0)", value);
    }
    else if (name == "--summary") o->summary = value;
    else if (name == "--checkpoints") o->checkpoints = value;
    else if (name == "--require") o->require = value;
    else if (name == "--geotiff") o->geotiff = value;
    else if (name == "--separation") o->separation = value;
    else if (name == "--crs") o->crs = value;
    else if (name == "--html") o->html = value;
    else if (name == "--title") o->title = value;
    else if (name == "--max-rms") {
        if (!parse_limit(value, &o->max_rms)) return usage_errorf(kCommand, "bad RMS limit '%s' (metres, above 0)", value);
    } else if (name == "--max-abs") {
        if (!parse_limit(value, &o->max_abs)) return usage_errorf(kCommand, "bad |dz| limit '%s' (metres, above 0)", value);
    }
    // Reached by each option whose value was accepted, and by the switches, which have nothing to
    // check.
    return -1;
}

// Returns -1 to go on, or an exit status (0 for --help, 2 for an error).
int parse_run_options(int argc, char** argv, RunOptions* o) {
    // The defaults are set before the scan, so an option overwrites its default and, when it is
    // given twice, the later value stands.
    o->classes = {2};
    o->cell_size = 5.0f;
    o->dz_limit = 0.5f;
    o->quiet = 0;
    o->threads = 0;
    o->progress = ProgressMode::automatic;
    o->entry_slice = 0;
    o->entry_from = o->entry_to = 0;
    o->pairs = 0;
    o->line_bias = 0;
    o->line_bias_tolerance = 0.0;
    o->density = 0;
    o->density_cell = 0.0;
    o->precision = 0;
    o->scan_angle_fit = 0;
    o->precision_cell = o->precision_slope = 0.0;
    o->max_rms = o->max_abs = 0.0;
    o->one_point_set = 0;
    o->returns = VORK_RETURNS_ALL;
    o->max_slope = 0.0;
    o->recover_flightlines = 0.0;
    CliScan scan;
    // The flags change how the scan sorts words: words with a dash may count as positional, and
    // after "--" all the rest are files, so a file name that starts with a dash can still be
    // given.
    cli_scan_init(&scan, argc, argv, kRunOptions, sizeof kRunOptions / sizeof kRunOptions[0],
                  kCliDashWordsArePositional | kCliDoubleDashEndsOptions);
    for (;;) {
        // -1 keeps the loop going; only the option case can change it, when take_run_option has
        // refused a value.
        int status = -1;
        switch (cli_next(&scan)) {
        // The combinations are judged here, at the end of the arguments, and this status is the
        // one the whole parse returns.
        case CliEvent::done: return check_extra_options(o);
        case CliEvent::help: std::fputs(kRunUsage, stdout); return 0;
        // Collected without a meaning yet: the same words may be a job list with two outputs or a
        // list of point files, which settle_form decides from the options.
        case CliEvent::positional: o->positional.push_back(scan.arg); break;
        case CliEvent::unknown_option: return usage_errorf(kCommand, "%s", unknown_option_text(&scan).c_str());
        case CliEvent::missing_value: return usage_errorf(kCommand, "%s needs a value", scan.option->name);
        case CliEvent::option: status = take_run_option(&scan, o); break;
        }
        if (status >= 0) return status;
    }
}

// "expected JOBLIST REPORT GRID", with what was given instead and, when
// point files were given, the form that takes them.
std::string expected_three_text(const std::vector<std::string>& given) {
    // With five arguments a to e the text reads "got 5 arguments: 'a' 'b' 'c' 'd' ...": four are
    // shown and the dots stand for the rest. With none it ends after "no argument".
    std::string text = "expected JOBLIST REPORT GRID, got ";
    if (given.empty()) text += "no argument";
    else text += std::to_string(given.size()) + (given.size() == 1 ? " argument:" : " arguments:");
    for (size_t i = 0; i < given.size() && i < 4; ++i) text += " '" + printable(given[i]) + "'";
    if (given.size() > 4) text += " ...";
    int point_files = 0;
    // One point file among the arguments is enough to add the hint, wherever it stands.
    for (const std::string& g : given) point_files |= names_point_file(g);
    if (point_files)
        text += "\n(point, LAS or LAZ files are given as: vork run --report REPORT --grid GRID [--merge] FILE...)";
    return text;
}

// Settles the two forms: JOBLIST REPORT GRID, or --report/--grid with files.
int settle_form(RunOptions* o, std::string* joblist, std::vector<std::string>* files) {
    // Decides among three forms and returns -1 when one fits. It fills either *joblist or *files
    // and leaves the other empty; cmd_run and call_vork_run tell the forms apart by that.
    if (!o->partial.empty()) {
        // The merge writes these, from all the partials.
        if (!o->report.empty() || !o->grid.empty() || !o->map.empty() || !o->summary.empty() ||
            !o->checkpoints.empty() || !o->geotiff.empty() || !o->separation.empty() || o->pairs || o->line_bias ||
            o->density || o->precision || o->scan_angle_fit || !o->require.empty() || o->max_rms > 0 ||
            o->max_abs > 0 || !o->html.empty())
            return usage_errorf(kCommand, "%s", "--partial writes no report, grid, map, table, extra output or verdict");
        // "--returns all" passes, because it equals the default and cannot be told from no option.
        if (o->one_point_set || o->returns != VORK_RETURNS_ALL || o->max_slope > 0.0 || o->recover_flightlines > 0.0)
            return usage_errorf(kCommand, "%s", "--partial takes no --merge, --returns, --max-slope or --recover-flightlines");
        if (o->positional.size() != 1) return usage_errorf(kCommand, "%s", "expected --partial OUT.vpr JOBLIST");
        *joblist = o->positional[0];
        // The report and grid names stay empty here, which makes check_outputs skip them and
        // call_vork_run hand over null for both.
        return -1;
    }
    if (o->entry_slice) return usage_errorf(kCommand, "%s", "--entries goes with --partial");
    // Asked before the three-file form is settled, since that form fills in the report and grid
    // names and the test would then no longer tell the forms apart.
    if (!o->checkpoints.empty() && o->report.empty() && o->grid.empty())
        return usage_errorf(kCommand, "%s", "--checkpoints goes with the FILE... form (--report, --grid)");
    // Neither option given means the form with three arguments: the job list, the report and the
    // grid file, in this order.
    if (o->report.empty() && o->grid.empty()) {
        if (o->positional.size() != 3) return usage_errorf(kCommand, "%s", expected_three_text(o->positional).c_str());
        *joblist = o->positional[0];
        o->report = o->positional[1];
        o->grid = o->positional[2];
        return -1;
    }
    // Exactly one of the two is set if this holds, because the case of neither has returned above.
    if (o->report.empty() || o->grid.empty()) return usage_errorf(kCommand, "%s", "--report and --grid go together");
    if (o->positional.empty()) return usage_errorf(kCommand, "%s", "no point or LAS file given");
    // The files go to the run as a list, so any name works, white space
    // too; only the empty name names no file.
    for (const std::string& f : o->positional)
        if (f.empty()) return usage_errorf(kCommand, "%s", "an empty file name cannot be run");
    *files = o->positional;
    return -1;
}

// A LAS, LAZ or point file, or a folder, where the job list goes would be
// read as a list naming nothing (or naming its binary bytes): refused with
// the form that takes it.
int check_job_list(const std::string& joblist) {
    // The name may hold characters that would upset a terminal or a log line, so the printable
    // form is what the messages show.
    const std::string shown = printable(joblist);
    const char* files_form = "give point, LAS or LAZ files as: vork run --report REPORT --grid GRID FILE... "
                             "(with --merge when each file holds one flightline)";
    // Only the messages differ; each refusal is a usage error. The advice is joined into the
    // format while the name goes in through %s, so a percent sign in a path is harmless, but the
    // advice itself must not contain one.
    switch (job_list_kind(joblist)) {
    case JobListKind::las:
        return usage_errorf(kCommand, ("'%s' is a LAS or LAZ file, not a job list: " + std::string(files_form)).c_str(),
                           shown.c_str());
    case JobListKind::binary:
        return usage_errorf(kCommand, ("'%s' holds binary data (a point file?), not a job list of lines \"B PATH\": " +
                            std::string(files_form)).c_str(),
                           shown.c_str());
    case JobListKind::folder:
        return usage_errorf(kCommand, "the job list '%s' is a folder; give the job list file, or the folder's point files "
                           "with --report REPORT --grid GRID FILE...",
                           shown.c_str());
    // A job list that was not checked goes on like a text one, and the run itself deals with what
    // it holds.
    case JobListKind::text:
    case JobListKind::not_checked: break;
    }
    return -1;
}

// The values the run would refuse, refused here as usage errors before any
// file is touched; values that make the run find nothing only warn.
int check_values(const RunOptions* o) {
    // The test is negated, so a NaN is refused along with infinity, 0 and negative sizes.
    if (!(std::isfinite(o->cell_size) && o->cell_size > 0.0f)) {
        char given[32];
        std::snprintf(given, sizeof given, "%g", static_cast<double>(o->cell_size));
        return usage_errorf(kCommand, "the cell size must be a positive number of metres, not %s", given);
    }
    // Smaller cells mean more sub-areas in a square, and the library's constant marks where they
    // become too many. The message gives both the size asked for and the least one.
    if (static_cast<double>(o->cell_size) < kMinCellSizeMetres) {
        char given[64];
        std::snprintf(given, sizeof given, "%g m (%g m at least)", static_cast<double>(o->cell_size),
                      kMinCellSizeMetres);
        return usage_errorf(kCommand, "the cell size gives a square more sub-areas than can be held: %s", given);
    }
    // This must come before the warning further down, whose negated comparison would also hold for
    // a NaN and let the run go on with it.
    if (std::isnan(o->dz_limit)) return usage_errorf(kCommand, "%s", "the dz limit is not a number");
    // A warning only: with "2,300" class 300 is reported, and the run still compares class 2.
    for (int32_t c : o->classes)
        if (c < 0 || c > 255)
            std::fprintf(stderr, "vork run: warning: class %d can never match (classes are 0 to 255)\n", c);
    // True for 0 and for negative limits. The run goes on, as the usage text allows such a limit.
    if (!(o->dz_limit > 0.0f))
        std::fprintf(stderr, "vork run: warning: a dz limit of %g accepts no height difference\n",
                     static_cast<double>(o->dz_limit));
    return -1;
}

// The map is the program's own output, drawn after the run: it may be
// neither the job list nor a point file the job list names. A job list that
// is not a regular file (a pipe) cannot be read here without taking it from
// the run, which checks the map against its entries as they come.
int check_map_against_job_list(const std::string& map, const std::string& joblist) {
    // The list itself is compared first, which needs no reading of it and so also covers a list
    // that cannot be read here.
    if (same_existing_or_new_file(map, joblist))
        return usage_errorf(kCommand, "the map would overwrite the job list %s", joblist.c_str());
    std::vector<std::string> entries;
    if (list_job_entries(joblist, &entries) != JobEntries::read) return -1;
    for (const std::string& entry : entries) {
        // A path with a NUL inside names no file the run would open.
        if (entry.find('\0') != std::string::npos) continue;
        // Each entry is compared as a file and not as text, and the first match ends the check.
        if (same_existing_or_new_file(map, entry))
            return usage_errorf(kCommand, "the map would overwrite the point file %s", entry.c_str());
    }
    return -1;
}

// Refuses outputs the run could not write, and a map that would overwrite
// the grid, the report, the job list or a point file given or listed.
int check_outputs(const RunOptions* o, const std::string& joblist, const std::vector<std::string>& files) {
    // With a job list, files is empty and joblist is set; with files given it is the other way
    // round. Nothing has been written yet when this runs, so a refusal costs no output.
    std::string reason;
    for (const std::string* path :
         {&o->report, &o->grid, &o->map, &o->summary, &o->geotiff, &o->separation, &o->html}) {
        // An empty name is an output that was not asked for, or the report and grid file of a
        // partial run.
        if (path->empty()) continue;
        if (!check_output_path(*path, &reason)) return usage_errorf(kCommand, "%s", reason.c_str());
    }
    // The files the program writes beside the report and the grid file: none
    // may be another output or a point file (the library checks the report,
    // the grid and the job list's entries too).
    const std::pair<const char*, const std::string*> extras[] = {
        {"map", &o->map},         {"summary", &o->summary},       {"GeoTIFF", &o->geotiff},
        {"separation image", &o->separation}, {"HTML report", &o->html}};
    // The order matters: the later four stand in the same order as in the list above, with the
    // grid file and the report before them. The loop below relies on this to compare each pair
    // once.
    const std::pair<const char*, const std::string*> others[] = {
        {"grid file", &o->grid}, {"report file", &o->report}, {"map", &o->map}, {"summary", &o->summary},
        {"GeoTIFF", &o->geotiff}, {"separation image", &o->separation}};
    for (const auto& [name, path] : extras) {
        if (path->empty()) continue;
        for (const auto& [other_name, other] : others) {
            // Stops at the output itself, compared by address: the summary is held against the
            // grid file, the report and the map, while GeoTIFF against summary waits for the
            // GeoTIFF's turn. The HTML report is not in this list and so is compared with all six.
            if (other == path) break;
            if (!other->empty() && same_existing_or_new_file(*path, *other))
                return usage_errorf(kCommand, ("the " + std::string(name) + " would overwrite the " + other_name + " %s").c_str(),
                                   other->c_str());
        }
        for (const std::string& f : files)
            if (same_existing_or_new_file(*path, f))
                return usage_errorf(kCommand, ("the " + std::string(name) + " would overwrite the point file %s").c_str(), f.c_str());
    }
    // Reading the job list is worth it only when there is both a list and a map; the point files
    // of the other form were compared with the map above.
    return joblist.empty() || o->map.empty() ? -1 : check_map_against_job_list(o->map, joblist);
}

// Stands in for the run's progress callback when the lines are not wanted. Leaving the callback
// null would not silence them, as that is how a run with lines is started.
void discard_progress(void*, const char*) {}

// Whether the run shows the bar instead of the lines. On terminals the bar
// replaces the lines; where standard output goes elsewhere (a file, a pipe)
// the lines are printed as ever.
int shows_bar(const RunOptions* o) {
    // Called before the run to choose the bar and again after it to choose the closing line, so
    // the answer may depend only on the options and the streams.
    if (o->quiet || o->progress == ProgressMode::lines) return 0;
    if (o->progress == ProgressMode::bar) return 1;
    // Both streams have to be terminals: the bar goes to standard error, and lines sent to a file
    // or pipe are still wanted there.
    return stream_is_terminal(stdout) && stream_is_terminal(stderr);
}

// The library takes null for an option not given. The pointer belongs to the string, which must
// outlive the call it is passed to.
const char* text_or_null(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

// Any of the three limits makes the run a judged one. Only then are verdicts printed and does a
// missed limit change the exit status.
int judged(const RunOptions* o) { return !o->require.empty() || o->max_rms > 0.0 || o->max_abs > 0.0; }

// The tables asked for, after the progress lines.
void print_tables(const RunOptions* o, const VorkRunResult* r) {
    // The same limit the run compared with goes to the table, so that both speak of the same
    // differences.
    if (o->pairs) print_pair_table(stdout, r, o->dz_limit);
    if (o->line_bias) print_line_bias_table(stdout, r);
    if (o->density) print_density_table(stdout, r);
    if (o->precision) print_precision_table(stdout, r);
    if (o->scan_angle_fit) print_scan_fit_table(stdout, r);
    if (judged(o)) print_verdicts(stdout, r, o->require.c_str());
    // Flushed so that the tables are out before later messages on standard error, which would
    // otherwise overtake them when standard output is a file or pipe.
    std::fflush(stdout);
}

// The run's own numbers for the map's title and histogram, and what it
// compared for the line under the title.
void map_numbers_of(const VorkRunResult* r, const RunOptions* o, const std::string& joblist,
                    const std::vector<std::string>& files, RunMapNumbers* numbers) {
    // The numbers are taken over now because the map is drawn only after run_and_check has given
    // the result back.
    numbers->survey_rms_m = r->rms;
    // Copies 1000 counts and needs a histogram that is not null; run_and_check calls this function
    // only when there is one.
    numbers->histogram.assign(r->rms_histogram, r->rms_histogram + 1000);
    numbers->level50 = r->levels[0];
    numbers->level95 = r->levels[4];
    // This list of pointers serves the call below alone. With a job list it is empty, and the
    // title is made from the list's name instead.
    std::vector<const char*> names;
    for (const std::string& f : files) names.push_back(f.c_str());
    char survey[512];
    vork::survey_title(joblist.empty() ? nullptr : joblist.c_str(), names.data(), static_cast<int32_t>(names.size()),
                       survey, sizeof survey);
    numbers->survey = survey;
    numbers->classes = o->classes;
    numbers->dz_limit_m = static_cast<double>(o->dz_limit);
    numbers->requirement = o->require;
}

// Runs vork_run on the job list or on `files`; with --quiet the progress
// lines go nowhere, with the bar they give way to it.
int32_t call_vork_run(const RunOptions* o, const std::string& joblist,
                      const std::vector<std::string>& files, ProgressBar* bar, VorkRunResult* result) {
    // The pointers lead into the strings of files, which stay unchanged until vork_run has
    // returned.
    std::vector<const char*> paths;
    for (const std::string& f : files) paths.push_back(f.c_str());
    VorkRunOptions options;
    // Zero is "not given" for the options left out below, so the struct is cleared before its size
    // and the wanted fields are set.
    std::memset(&options, 0, sizeof options);
    options.size = sizeof options;
    // Either the job list or the list of point files is handed over, never both: an empty files
    // means the job list is the input.
    options.joblist_path = files.empty() ? joblist.c_str() : nullptr;
    // With --partial these two are null and the partial's name is set instead, so the run gets one
    // kind of output or the other.
    options.report_path = o->partial.empty() ? o->report.c_str() : nullptr;
    options.grid_path = o->partial.empty() ? o->grid.c_str() : nullptr;
    options.partial_path = o->partial.empty() ? nullptr : o->partial.c_str();
    options.entry_slice = o->entry_slice;
    options.entry_from = o->entry_from;
    options.entry_to = o->entry_to;
    // The classes go over with repeats and in the order given. An empty list is count 0, which
    // selects no points.
    options.class_count = static_cast<int32_t>(o->classes.size());
    options.classes = o->classes.data();
    options.cell_size = o->cell_size;
    options.dz_limit = o->dz_limit;
    options.point_file_count = static_cast<int32_t>(paths.size());
    options.point_files = paths.data();
    options.thread_count = o->threads;
    if (o->quiet) options.progress = discard_progress;
    // A bar takes the place of the lines, so they are discarded here as well. It is started just
    // before the run and has to be ended after it, whether the run succeeded or not.
    if (bar) {
        options.progress = discard_progress;
        options.status = progress_bar_status;
        options.status_user = bar;
        progress_bar_start(bar, stderr);
    }
    options.summary_path = text_or_null(o->summary);
    options.geotiff_path = text_or_null(o->geotiff);
    options.separation_path = text_or_null(o->separation);
    options.crs = text_or_null(o->crs);
    options.require_class = text_or_null(o->require);
    // 0 is passed when no limit was given; with --require both are 0, as check_extra_options
    // refuses the mix.
    options.max_rms = o->max_rms;
    options.max_abs = o->max_abs;
    options.one_point_set = o->one_point_set;
    options.returns = o->returns;
    options.max_slope = o->max_slope;
    options.recover_flightlines = o->recover_flightlines;
    options.line_bias = o->line_bias;
    options.line_bias_tolerance = o->line_bias_tolerance;
    options.html_path = text_or_null(o->html);
    options.html_title = text_or_null(o->title);
    // Always set, unlike the optional names above, so a report can show how it was made.
    options.command_line = o->command_line.c_str();
    // The map is drawn here after the run; the run checks it against the
    // job list and every point file it names with its own outputs.
    options.host_output_path = text_or_null(o->map);
    // The word the run is given for that file, so that a refusal can name it the way the messages
    // of check_outputs do.
    options.host_output_name = "map";
    options.density = o->density;
    options.density_cell = o->density_cell;
    options.precision = o->precision;
    options.scan_angle_fit = o->scan_angle_fit;
    options.density_geotiff_path = o->density_tif.empty() ? nullptr : o->density_tif.c_str();
    options.precision_geotiff_path = o->precision_tif.empty() ? nullptr : o->precision_tif.c_str();
    options.precision_cell = o->precision_cell;
    options.precision_slope = o->precision_slope;
    int32_t ok = vork_run(&options, result);
    // Brings out what the run has left in the buffer before the bar is ended and more text goes to
    // standard error.
    std::fflush(stdout);
    if (bar) progress_bar_end(bar);
    return ok;
}

}  // namespace

void warn_gaps(const VorkRunResult* r) {
    // Collects over all the passed-over files whether one had a relative path, so the note about
    // the current folder appears once and not after each file.
    int relative = 0;
    for (int32_t i = 0; i < r->passed_over_count; ++i) {
        const std::string path = r->passed_over[i];
        std::fprintf(stderr, "vork: warning: point file passed over: %s (%s)\n", printable(path).c_str(),
                     passed_over_reason(path).c_str());
        // A leading slash or backslash, or a colon as the second character as in "C:", counts as
        // absolute; "data/a.las" does not and brings the note. An empty path is left out before
        // its first character is read.
        relative |= !path.empty() && path[0] != '/' && path[0] != '\\' && !(path.size() > 1 && path[1] == ':');
    }
    if (relative)
        std::fprintf(stderr, "vork: note: relative paths, a job list's too, are taken from the current folder, not the job list's folder\n");
    // The file index counts from 0 and is printed from 1: index 0 is told as point file 1. Row and
    // column are printed as they are.
    for (int32_t i = 0; i < r->dropped_square_count; ++i) {
        const VorkDroppedSquare* d = &r->dropped_squares[i];
        std::fprintf(stderr,
                     "vork: warning: square (row %d, column %d) of point file %d dropped for lack of "
                     "memory\n",
                     d->row, d->column, d->file_index + 1);
    }
}

void warn_nothing_measured(const VorkRunResult* r) {
    // The text is empty when something was measured, so its first character decides.
    if (r->nothing_measured[0])
        std::fprintf(stderr, "vork: warning: the run measured no height difference: %s\n", r->nothing_measured);
}

// Turns the outcome of vork_run into an exit status: 1 failed, 3 completed with gaps, 0 complete.
// run_and_check uses it only for a failed run, because a completed one has tables, verdicts and a
// map to see to first.
int finish_run(const char* program, int32_t ok, VorkRunResult* result) {
    if (ok != 1) {
        // The reason is read before vork_run is called again, as a further call into the library
        // could replace it.
        std::fprintf(stderr, "%s: %s\n", program, vork_last_error());
        vork_run(nullptr, result);
        return 1;
    }
    warn_gaps(result);
    warn_nothing_measured(result);
    // Read out before the result is given back by the call with null options; the result is not
    // looked at after that.
    int gaps = result->outcome == VORK_COMPLETED_WITH_GAPS;
    vork_run(nullptr, result);
    return gaps ? 3 : 0;
}

// A summary of the run's own, beside the HTML page, for a run whose page is
// written again with the checkpoints and that was given no --summary.
// Returns 1 with its name in *held (created empty), or 0.
int hold_summary(const std::string& html, std::string* held) {
    char name[vork::kOutputPathSize];
    // The name is built on that of the HTML file and so lies in the same folder, which the page
    // needs to be writable anyway. The X's at the end are the part to be made unique.
    int n = std::snprintf(name, sizeof name, "%s.summary-partial-XXXXXX", html.c_str());
    // A name cut short would lose the X's at its end, so one that does not fit is an error and not
    // a shorter name.
    if (n < 0 || static_cast<size_t>(n) >= sizeof name) return 0;
    FILE* f = vork::create_unique_file(name, sizeof name);
    if (!f) return 0;
    std::fclose(f);
    *held = name;
    // The file now exists and is empty, and the caller has to remove it; cmd_run does so after the
    // run.
    return 1;
}

// The run's page once the check is in its summary: the page of the summary
// and grid file, as vork report writes it. Returns 1, or 0 (the reason told).
int page_with_checkpoints(const RunOptions* o, const std::string& summary) {
    // The closing 0 leaves out the note on the source files, since this page belongs to the run
    // itself. The run has already written a page to the same place, which this one replaces.
    HtmlOfSummary request = {summary.c_str(), o->grid.c_str(), o->html.c_str(), o->title.c_str(),
                             o->command_line.c_str(), 0};
    std::string reason;
    if (write_html_of_summary(&request, &reason)) return 1;
    std::fprintf(stderr, "vork: %s\n", reason.c_str());
    return 0;
}

// Declared ahead because cmd_run, which calls it, stands before its definition.
int run_and_check(RunOptions* po, const std::string& joblist, const std::vector<std::string>& files);

// Returns 0 when the program should end with status 1, otherwise 1. A missed requirement is not a
// failure here: it is only noted in *failed_requirement.
int run_checkpoints(RunOptions* o, const std::vector<std::string>& files, int* failed_requirement) {
    std::vector<const char*> paths;
    for (const std::string& f : files) paths.push_back(f.c_str());
    // The test gets the run's summary name so that its results are added there. That has to happen
    // before the page is written again, because the page takes them from the summary.
    int checked = check_after_run(o->checkpoints.c_str(), paths, o->classes, o->threads, text_or_null(o->require),
                                  text_or_null(o->summary), o->quiet);
    // 1 is a failed test. 4 is a requirement not met, and it is joined with the run's own verdict,
    // so a miss by the run is kept even if the checkpoints pass.
    if (checked == 1) return 0;
    *failed_requirement = *failed_requirement || checked == 4;
    // Without --html there is no page to bring up to date. With it, o->summary is never empty
    // here: cmd_run has put a temporary one in place if none was named.
    return o->html.empty() || page_with_checkpoints(o, o->summary);
}

// Parses, settles the form and checks the values and outputs in turn. Each step returns -1 to go
// on or the status to end with, so the run starts only when all of them have passed.
int cmd_run(int argc, char** argv) {
    RunOptions o;
    int status = parse_run_options(argc, argv, &o);
    if (status >= 0) return status;
    o.command_line = command_line_text(argc, argv);
    std::string joblist;
    std::vector<std::string> files;
    status = settle_form(&o, &joblist, &files);
    if (status >= 0) return status;
    // Skipped when files were given, as there is no list then. The kind of the list is looked at
    // before the values, so a LAS file in its place is told first.
    if (!joblist.empty() && (status = check_job_list(joblist)) >= 0) return status;
    status = check_values(&o);
    if (status >= 0) return status;
    // Only one of the two inputs is handed on, which spares the file form the search through a job
    // list.
    status = check_outputs(&o, files.empty() ? joblist : std::string(), files);
    if (status >= 0) return status;
    std::string held;
    // The page can show the checkpoints only by way of a summary. If the user asked for none, a
    // temporary one carries them; the checks are all done by now, so a usage error leaves no such
    // file behind.
    if (!o.checkpoints.empty() && !o.html.empty() && o.summary.empty()) {
        if (!hold_summary(o.html, &held)) {
            std::fprintf(stderr, "vork: cannot write a summary beside HTML report '%s'\n", o.html.c_str());
            return 1;
        }
        // From here on the run, the check and the page use it like a summary the user had named.
        o.summary = held;
    }
    status = run_and_check(&o, joblist, files);
    // All the ways out of run_and_check come back to this line, so the temporary summary is
    // removed after a failed run too.
    if (!held.empty()) std::remove(held.c_str());
    return status;
}

int run_and_check(RunOptions* po, const std::string& joblist, const std::vector<std::string>& files) {
    RunOptions& o = *po;
    VorkRunResult result;
    // The result is cleared and its size set before the call, as with the options.
    std::memset(&result, 0, sizeof result);
    result.size = sizeof result;
    ProgressBar bar;
    // A null bar means lines or silence; the bar object itself is not started in that case and
    // needs no ending.
    int32_t ok = call_vork_run(&o, joblist, files, shows_bar(&o) ? &bar : nullptr, &result);
    // finish_run prints the reason and gives the result back. None of the steps below is reached,
    // so there are no tables, no check and no map after a failed run.
    if (ok != 1) return finish_run("vork", ok, &result);
    // After the bar, where the lines are not shown: the one line of the end.
    if (shows_bar(&o))
        std::fprintf(stderr, "vork: report %s: total RMS %.3f m over %lld observations\n", o.report.c_str(),
                     result.observations > 0 ? result.rms : 0.0, static_cast<long long>(result.observations));
    warn_gaps(&result);
    if (result.warning[0]) std::fprintf(stderr, "vork: warning: %s\n", result.warning);
    warn_nothing_measured(&result);
    print_tables(&o, &result);
    // This and the next values are taken out of the result while it is still held, for the exit
    // status at the end.
    int gaps = result.outcome == VORK_COMPLETED_WITH_GAPS;
    // The verdict counts only if a limit was asked for. Otherwise a run without limits could end
    // with 4 merely because its verdict is not a pass.
    int failed_requirement = judged(&o) && result.verdict != VORK_PASS;
    RunMapNumbers numbers;
    // Without a histogram the numbers stay as they were constructed, and the map is still drawn.
    if (result.rms_histogram) map_numbers_of(&result, &o, joblist, files, &numbers);
    // The result is given back here. Anything later steps need must have been copied above, as the
    // numbers of the map and the two flags were.
    vork_run(nullptr, &result);
    // A failed test or a page that cannot be written ends with 1 before the map is drawn; a missed
    // requirement goes on and still gets its map.
    if (!o.checkpoints.empty() && !run_checkpoints(&o, files, &failed_requirement)) return 1;
    // The run's own outputs are complete whatever becomes of the map, so a
    // map that cannot be drawn is a gap in what was asked for, not a failed
    // run.
    int map_failed = 0;
    if (!o.map.empty()) {
        std::string error;
        // Drawn from the grid file the run has just written, so it can only come after the run.
        map_failed = !draw_run_map(o.grid, numbers, o.map, o.cell_size, &error);
        if (map_failed) std::fprintf(stderr, "vork: warning: no map drawn: %s\n", error.c_str());
    }
    // Read from left to right: a missed requirement gives 4 even when a point file was passed over
    // as well; a gap or a missing map alone gives 3; otherwise 0.
    return failed_requirement ? 4 : gaps || map_failed ? 3 : 0;
}

}  // namespace vork_tool
