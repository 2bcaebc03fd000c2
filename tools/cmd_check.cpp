// "vork check": the absolute vertical accuracy of the survey's ground
// surface against surveyed checkpoints, one call of vork_check; and the same
// check after a run (vork run --checkpoints), added to the run's summary.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/cpu_count.h"
#include "cli_parse.h"
#include "commands.h"
#include "vork.h"

namespace vork_tool {

namespace {

// The command as its usage errors name it.
const char kCommand[] = "vork check";

// The limits and defaults in this text are written out by hand, such as the 25 m that take_option
// enforces for --max-edge, so a change there has to be made here too.
const char kCheckUsage[] =
    "usage: vork check --checkpoints CP.csv [options] FILE...\n"
    "\n"
    "Tests the surface of the selected classes of the point, LAS or LAZ files (read\n"
    "together as one point set) against surveyed checkpoints: the TIN of the points\n"
    "around each checkpoint is interpolated at it and dz = lidar z - checkpoint z.\n"
    "Prints count, mean, standard deviation, RMSEz, min, max, 1.96 x RMSEz and the\n"
    "95th percentile of |dz| per group, for the non-vegetated (NVA) and vegetated\n"
    "(VVA) checkpoints and over all.\n"
    "\n"
    "The checkpoint file: one checkpoint a line, id, x (easting), y (northing), z\n"
    "(elevation) and an optional group (land cover: open, urban, forest, ..., or\n"
    "nva/vva), separated by commas, semicolons, tabs or spaces, with an optional\n"
    "header line naming the columns, in the files' coordinate system and datum.\n"
    "\n"
    "options:\n"
    "  --checkpoints CP   the checkpoint file (required)\n"
    "  --classes LIST     classes of the surface, comma-separated (default 2, ground)\n"
    "  --max-edge M       longest triangle edge a checkpoint is measured in, metres\n"
    "                     (up to 25; default three times the nominal point spacing)\n"
    "  --checkpoint-rmse M\n"
    "                     the checkpoints' own RMSEz, combined into the NVA RMSEz\n"
    "  --require LEVEL    judge against QL0, QL1, QL2 or QL3 (NVA RMSEz, VVA 95th\n"
    "                     percentile); or --max-nva M and --max-vva M\n"
    "  --csv OUT.csv      one line per checkpoint: id, x, y, z, lidar z, dz, group, flag\n"
    "  --summary S.json   settings, files, statistics and verdicts as JSON\n"
    "  --html FILE.html   the check as one self-contained HTML page\n"
    "  --title TEXT       the page's survey name (default: the first file's name)\n"
    "  --threads N        threads triangulating (default 0: one per core)\n"
    "  --quiet            print no table (warnings still go to standard error)\n"
    "  --whole-squares    triangulate each checkpoint's whole square with its band,\n"
    "                     not only the 20 m windows around the checkpoints (the\n"
    "                     same heights, more time and memory)\n"
    "\n"
    "exit status: 0 done, 1 failed, 2 usage error, 4 the requirement is not met\n";

// Zero or an empty string stands for "not given". Classes need their own flag, because an empty
// list is a valid value of --classes. The strings live here and cmd_check hands out pointers into
// them, so this must outlive the call of vork_check.
struct CheckArgs {
    std::string checkpoints, csv, summary, require, html, title;
    std::vector<int32_t> classes;
    int classes_given = 0;
    double max_edge = 0.0, checkpoint_rmse = 0.0, max_nva = 0.0, max_vva = 0.0;
    int32_t threads = 0;
    int quiet = 0;
    int whole_squares = 0;
    std::vector<std::string> files;
};

// Each name here needs its branch in take_option: a name without one would be accepted and do
// nothing. The last column decides whether scan->value is set, so a branch that reads the value
// needs a 1.
const CliOption kCheckOptions[] = {
    {"--checkpoints", nullptr, 1}, {"--classes", nullptr, 1},  {"--max-edge", nullptr, 1},
    {"--checkpoint-rmse", nullptr, 1}, {"--require", nullptr, 1}, {"--max-nva", nullptr, 1},
    {"--max-vva", nullptr, 1},     {"--csv", nullptr, 1},      {"--summary", nullptr, 1},
    {"--threads", nullptr, 1},     {"--quiet", nullptr, 0},   {"--whole-squares", nullptr, 0},
    {"--html", nullptr, 1},        {"--title", nullptr, 1},
};

// Both bounds are allowed values. parse_double lets "nan" and "inf" through, and isfinite refuses
// them here. *value is already overwritten when a number is out of bounds, so the callers stop on
// 0.
int parse_metres(const char* text, double* value, double low, double high) {
    return parse_double(text, value) && std::isfinite(*value) && *value >= low && *value <= high;
}

// Gives -1 to go on, or the exit status of a usage error. An option given twice keeps its last
// value, lists included, since parse_int_list clears first.
int take_option(const CliScan* scan, CheckArgs* a) {
    // The name comes from the table, not from the argument, so "--csv=a.csv" and "--csv a.csv"
    // reach the same branch.
    const std::string name = scan->option->name;
    const char* value = scan->value;
    if (name == "--quiet") a->quiet = 1;
    else if (name == "--whole-squares") a->whole_squares = 1;
    else if (name == "--checkpoints") a->checkpoints = value;
    else if (name == "--csv") a->csv = value;
    else if (name == "--summary") a->summary = value;
    else if (name == "--html") a->html = value;
    else if (name == "--title") a->title = value;
    else if (name == "--require") a->require = value;
    else if (name == "--classes") {
        // An empty value is a valid empty list; classes_given then tells it from an option that
        // was left out.
        if (!parse_int_list(value, &a->classes)) return usage_errorf(kCommand, "bad class list '%s'", value);
        a->classes_given = 1;
    } else if (name == "--max-edge") {
        // parse_metres would accept its lower bound, so 0 is refused separately: a max_edge of 0
        // is what the field holds when the option was not given.
        if (!parse_metres(value, &a->max_edge, 0.0, 25.0) || a->max_edge <= 0.0)
            return usage_errorf(kCommand, "bad max edge '%s' (metres, above 0, at most 25)", value);
    } else if (name == "--checkpoint-rmse") {
        // Here 0 is accepted, unlike for the limits below; it equals the default.
        if (!parse_metres(value, &a->checkpoint_rmse, 0.0, 1e6)) return usage_errorf(kCommand, "bad checkpoint RMSEz '%s' (metres)", value);
    } else if (name == "--max-nva") {
        // 0 must not pass, because check_args and judged read "above 0" as "a limit was given".
        if (!parse_metres(value, &a->max_nva, 0.0, 1e6) || a->max_nva <= 0.0)
            return usage_errorf(kCommand, "bad NVA limit '%s' (metres, above 0)", value);
    } else if (name == "--max-vva") {
        if (!parse_metres(value, &a->max_vva, 0.0, 1e6) || a->max_vva <= 0.0)
            return usage_errorf(kCommand, "bad VVA limit '%s' (metres, above 0)", value);
    } else if (name == "--threads") {
        if (!parse_thread_count(value, &a->threads))
            return usage_errorf(kCommand, "bad thread count '%s' (0 to %d)", value, vork::kMaxThreadRequest);
    }
    return -1;
}

int parse_check_args(int argc, char** argv, CheckArgs* a) {
    CliScan scan;
    // With both flags a file named "-x" is taken if it exists, and anything after "--" is taken as
    // it stands.
    cli_scan_init(&scan, argc, argv, kCheckOptions, sizeof kCheckOptions / sizeof kCheckOptions[0],
                  kCliDashWordsArePositional | kCliDoubleDashEndsOptions);
    for (;;) {
        // Stays -1 for a file name, so only take_option can end the loop through the test below.
        int status = -1;
        switch (cli_next(&scan)) {
        case CliEvent::done: return -1;
        // Help ends the scan at once with status 0, so mistakes after it go unreported, while one
        // before it has already returned 2.
        case CliEvent::help: std::fputs(kCheckUsage, stdout); return 0;
        case CliEvent::positional: a->files.push_back(scan.arg); break;
        case CliEvent::unknown_option: return usage_errorf(kCommand, "unknown option '%s'", scan.arg);
        // cli_next has set scan.option before it reports a missing value, so the name can be read
        // here.
        case CliEvent::missing_value: return usage_errorf(kCommand, "%s needs a value", scan.option->name);
        case CliEvent::option: status = take_option(&scan, a); break;
        }
        if (status >= 0) return status;
    }
}

// Checks what no single option can show, before vork_check is called. The order matters: the paths
// are known to be non-empty before they are compared, and the class warnings come last, when
// nothing else was refused.
int check_args(const CheckArgs* a) {
    if (a->checkpoints.empty()) return usage_errorf(kCommand, "%s", "--checkpoints CP names the checkpoint file");
    if (a->files.empty()) return usage_errorf(kCommand, "%s", "no point, LAS or LAZ file given");
    for (const std::string& f : a->files)
        if (f.empty()) return usage_errorf(kCommand, "%s", "an empty file name cannot be checked");
    if (!a->require.empty() && a->require != "QL0" && a->require != "QL1" && a->require != "QL2" && a->require != "QL3")
        return usage_errorf(kCommand, "unknown quality level '%s' (QL0, QL1, QL2 or QL3)", a->require.c_str());
    // A limit above 0 means it was given, since take_option refuses 0. A level and limits of one's
    // own would be two requirements at once.
    if (!a->require.empty() && (a->max_nva > 0.0 || a->max_vva > 0.0))
        return usage_errorf(kCommand, "%s", "--require goes without --max-nva and --max-vva");
    std::string reason;
    // The reason goes in as an argument of "%s", not as the format, because it quotes the path and
    // a '%' in that would be read as a conversion.
    for (const std::string* path : {&a->csv, &a->summary, &a->html})
        if (!path->empty() && !check_output_path(*path, &reason)) return usage_errorf(kCommand, "%s", reason.c_str());
    if (!a->csv.empty() && !a->summary.empty() && same_existing_or_new_file(a->csv, a->summary))
        return usage_errorf(kCommand, "%s", "--csv and --summary name one file");
    for (const std::string* path : {&a->csv, &a->summary})
        if (!path->empty() && !a->html.empty() && same_existing_or_new_file(*path, a->html))
            return usage_errorf(kCommand, "--html and another output name one file: %s", a->html.c_str());
    // An output must not replace an input. Files are compared by identity and not by spelling, so
    // "./a.las" and "a.las" are found to be one file.
    for (const std::string* path : {&a->csv, &a->summary, &a->html}) {
        if (path->empty()) continue;
        if (same_existing_or_new_file(*path, a->checkpoints)) return usage_errorf(kCommand, "output '%s' is the checkpoint file", path->c_str());
        for (const std::string& f : a->files)
            if (same_existing_or_new_file(*path, f)) return usage_errorf(kCommand, "output '%s' is a point file", path->c_str());
    }
    // Only a warning: the class stays in the list and the check goes on with the others.
    for (int32_t c : a->classes)
        if (c < 0 || c > 255) std::fprintf(stderr, "vork check: warning: class %d can never match (classes are 0 to 255)\n", c);
    return -1;
}

// Set as the progress callback by --quiet; it takes each line and drops it.
void discard_lines(void*, const char*) {}

// Expects lines parted by '\n', the last with or without one: "a\nb" and "a\nb\n" both print two
// warnings. The pointer must not be null; an empty string prints nothing.
void print_warnings(const char* program, const char* warnings) {
    for (const char* w = warnings; *w;) {
        const char* end = std::strchr(w, '\n');
        size_t n = end ? static_cast<size_t>(end - w) : std::strlen(w);
        // The line is not closed by a NUL inside the text, so its length is given as the
        // precision.
        std::fprintf(stderr, "%s: warning: %.*s\n", program, static_cast<int>(n), w);
        w += n + (end ? 1 : 0);
    }
}

// True when a level or a limit was asked for. Without one call_check ignores the verdict, so
// status 4 cannot come from a check that only reports.
int judged(const VorkCheckOptions* o) { return o->require_class || o->max_nva > 0.0 || o->max_vva > 0.0; }

// Calls vork_check; 0, 1 or 4 as the command exits.
int call_check(const char* program, VorkCheckOptions* options) {
    VorkCheckResult result;
    std::memset(&result, 0, sizeof result);
    result.size = sizeof result;
    int32_t ok = vork_check(options, &result);
    // Standard output is buffered and standard error is not, so the flush keeps the table ahead of
    // the messages when both go to one place.
    std::fflush(stdout);
    if (ok != 1) {
        std::fprintf(stderr, "%s: %s\n", program, vork_last_error());
        // The error text is printed before this second call, so that the call cannot change what
        // vork_last_error gives.
        vork_check(nullptr, &result);
        return 1;
    }
    print_warnings(program, result.warnings);
    // The verdict is read before the call with null options, which is the last use of the result
    // on both paths. Any verdict other than VORK_PASS counts as not met.
    int failed = judged(options) && result.verdict != VORK_PASS;
    vork_check(nullptr, &result);
    return failed ? 4 : 0;
}

}  // namespace

int cmd_check(int argc, char** argv) {
    CheckArgs a;
    int status = parse_check_args(argc, argv, &a);
    if (status >= 0) return status;
    status = check_args(&a);
    if (status >= 0) return status;
    // The pointers lead into the strings of a.files, which must not change from here until the
    // call returns.
    std::vector<const char*> paths;
    for (const std::string& f : a.files) paths.push_back(f.c_str());
    VorkCheckOptions o;
    // Every field not set below is therefore null or 0, among them the progress callback without
    // --quiet.
    std::memset(&o, 0, sizeof o);
    o.size = sizeof o;
    o.point_file_count = static_cast<int32_t>(paths.size());
    o.point_files = paths.data();
    o.checkpoints_path = a.checkpoints.c_str();
    // Without --classes the count is 0, the list null and the flag 0; with an empty list only the
    // flag differs, so it has to be passed along.
    o.class_count = a.classes_given ? static_cast<int32_t>(a.classes.size()) : 0;
    o.classes = a.classes_given ? a.classes.data() : nullptr;
    o.classes_given = a.classes_given;
    o.max_edge = a.max_edge;
    o.checkpoint_rmse = a.checkpoint_rmse;
    o.require_class = a.require.empty() ? nullptr : a.require.c_str();
    o.max_nva = a.max_nva;
    o.max_vva = a.max_vva;
    o.thread_count = a.threads;
    o.csv_path = a.csv.empty() ? nullptr : a.csv.c_str();
    o.summary_path = a.summary.empty() ? nullptr : a.summary.c_str();
    if (a.quiet) o.progress = discard_lines;
    o.whole_squares = a.whole_squares;
    // Kept in a variable of its own because the options hold only a pointer to its text, which has
    // to last until call_check returns.
    std::string command = command_line_text(argc, argv);
    o.html_path = a.html.empty() ? nullptr : a.html.c_str();
    o.html_title = a.title.empty() ? nullptr : a.title.c_str();
    o.command_line = command.c_str();
    return call_check("vork check", &o);
}

// Sets only what a run passes on: no table, page or limits of its own, so the edge length and the
// checkpoints' RMSEz stay 0. With `require` null nothing is judged and the result is 0 or 1.
int check_after_run(const char* checkpoints, const std::vector<const char*>& files, const std::vector<int32_t>& classes,
                    int32_t threads, const char* require, const char* summary, int quiet) {
    VorkCheckOptions o;
    std::memset(&o, 0, sizeof o);
    o.size = sizeof o;
    o.point_file_count = static_cast<int32_t>(files.size());
    o.point_files = files.data();
    o.checkpoints_path = checkpoints;
    o.class_count = static_cast<int32_t>(classes.size());
    o.classes = classes.data();
    // The list always comes from the caller, so even an empty one is marked as given and not taken
    // for a missing option.
    o.classes_given = 1;
    o.thread_count = threads;
    o.require_class = require;
    o.summary_path = summary;
    // The summary file belongs to the run, so the check asks to be added to it; without a path the
    // flag stays 0.
    o.summary_append = summary != nullptr;
    if (quiet) o.progress = discard_lines;
    return call_check("vork run", &o);
}

}  // namespace vork_tool
