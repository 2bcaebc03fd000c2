// "vork map": draws a grid file as a PNG map (and the run's histogram as a
// chart, from its summary file). Options are checked before any file is
// read; exit status 2 means a usage error, 1 bad input, 0 success.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli_parse.h"
#include "commands.h"

#ifdef VORK_HAVE_MAP
#include "map_draw.h"
#endif

namespace vork_tool {

#ifdef VORK_HAVE_MAP

namespace {

// The command as its usage errors name it.
const char kCommand[] = "vork map";

// The defaults quoted here are set by map_default_options, not by this text, so the two have to be
// kept in step.
const char kMapUsage[] =
    "usage: vork map GRID --cell-size M -o PNG [options]\n"
    "\n"
    "Draws the sub-areas of the grid file GRID (\"x y rms\" in metres, one line per\n"
    "sub-area) as square cells coloured by their RMS, north up, with a legend in\n"
    "centimetres, a scale bar and a title with the survey RMS. Where there is no\n"
    "data the PNG is transparent.\n"
    "\n"
    "options:\n"
    "  --cell-size M       side of a sub-area in metres, as given to vork run\n"
    "  -o, --output PNG    the map to write\n"
    "  --ramp KIND         continuous (default): a perceptual ramp from 0 to --max;\n"
    "                      bands: green, yellow and red bands (see --bands)\n"
    "  --max M             RMS of the top colour of the continuous ramp (default\n"
    "                      0.10); larger values take the top colour\n"
    "  --bands A,B         upper limits of the green and yellow bands in metres\n"
    "                      (default 0.08,0.16; implies --ramp bands)\n"
    "  --pixel M           metres per pixel (default: chosen so that the map is at\n"
    "                      most about 2000 pixels on its long side)\n"
    "  --title TEXT        title line (default: the survey named in --summary,\n"
    "                      else the grid file's name)\n"
    "  --summary JSON      take the survey RMS of the title and the histogram from\n"
    "                      the run's summary file (vork run --summary); default: the\n"
    "                      RMS of the grid values\n"
    "  --histogram PNG     also draw the run's RMS histogram (needs --summary)\n"
    "  --help              this text\n"
    "  --                  ends the options: the next argument is the grid file\n"
    "\n"
    "Exit status: 0 when the map was written, 1 on bad input, 2 on a usage error\n"
    "(also an output that would overwrite an input, or cannot be written).\n";

// What the command line gave: the drawing options, the paths, and flags for the options whose
// presence matters later. The flags have no initial values of their own; parse_map_args sets them
// before the scan.
struct MapArgs {
    MapOptions options;
    // An empty string means the path was not given.
    std::string grid, png, summary;
    // ramp_given and bands_given let check_args tell an explicit choice from a default, whichever
    // order the options came in.
    int have_cell_size, ramp_given, bands_given;
};

// Splits at the first comma: "0.08,0.16" gives 0.08 for the green limit and 0.16 for the yellow
// one. Returns 0 without a comma or when either half is no number; the order and sign of the two
// are left to check_args.
int parse_bands(const char* text, MapOptions* o) {
    const char* comma = std::strchr(text, ',');
    if (!comma) return 0;
    std::string first(text, comma);
    return parse_double(first.c_str(), &o->band1_m) && parse_double(comma + 1, &o->band2_m);
}

// Each row needs its own branch in take_valued_option. The last branch there takes whatever is
// left as --ramp, so a row added without one would be read as a ramp.
const CliOption kMapOptions[] = {
    {"--output", "-o", 1}, {"--cell-size", nullptr, 1}, {"--max", nullptr, 1},
    {"--pixel", nullptr, 1}, {"--title", nullptr, 1},
    {"--histogram", nullptr, 1}, {"--bands", nullptr, 1}, {"--ramp", nullptr, 1},
    {"--summary", nullptr, 1},
};

// Takes the value of the option the scan found; -1 to go on, else status.
int take_valued_option(const CliScan* scan, MapArgs* a) {
    // Matching on the table's long name makes -o and --output take the same branch.
    const std::string option = scan->option->name;
    const char* value = scan->value;
    MapOptions* o = &a->options;
    int ok = 1;
    if (option == "--output") a->png = value;
    else if (option == "--cell-size") ok = a->have_cell_size = parse_double(value, &o->cell_size_m);
    else if (option == "--max") ok = parse_double(value, &o->max_rms_m);
    else if (option == "--pixel") ok = parse_double(value, &o->pixel_m);
    else if (option == "--title") o->title = value;
    else if (option == "--summary") a->summary = value;
    else if (option == "--histogram") o->histogram_path = value;
    else if (option == "--bands") ok = a->bands_given = parse_bands(value, o);
    else {
        // Recorded even for "continuous", the default, because an explicit --ramp continuous
        // conflicts with --bands.
        a->ramp_given = 1;
        if (!std::strcmp(value, "bands")) o->ramp_bands = 1;
        else if (!std::strcmp(value, "continuous")) o->ramp_bands = 0;
        else return usage_error(kCommand, "unknown ramp '" + std::string(value) + "' (continuous or bands)");
    }
    // Numbers are only parsed here; whether they are in range is judged in check_args once all
    // options are known.
    if (!ok) return usage_error(kCommand, "bad value '" + std::string(value) + "' for " + scan->spelled);
    return -1;
}

// The PNGs must be writable and overwrite neither input nor each other.
int check_map_outputs(const MapArgs* a) {
    const std::string& histogram = a->options.histogram_path;
    std::string reason;
    for (const std::string* png : {&a->png, &histogram}) {
        // Only the histogram can be empty at this point, since it is optional.
        if (png->empty()) continue;
        // Found out now, an unwritable output costs no reading or drawing.
        if (!check_output_path(*png, &reason)) return usage_error(kCommand, reason);
        if (same_existing_or_new_file(*png, a->grid)) return usage_error(kCommand, "'" + *png + "' would overwrite the grid file");
        if (!a->summary.empty() && same_existing_or_new_file(*png, a->summary))
            return usage_error(kCommand, "'" + *png + "' would overwrite the summary file");
    }
    // The loop compares each PNG with the inputs only, so the two outputs are compared with each
    // other here.
    if (!histogram.empty() && same_existing_or_new_file(a->png, histogram))
        return usage_error(kCommand, "the map and the histogram would be the same file");
    return -1;
}

// Checks what the options say together; -1 to go on, else the status.
int check_args(MapArgs* a) {
    const MapOptions* o = &a->options;
    if (a->grid.empty()) return usage_error(kCommand, "no grid file given");
    if (a->png.empty()) return usage_error(kCommand, "no output given (-o PNG)");
    // The cell size has no usable default, so leaving it out is an error of its own, apart from a
    // bad value.
    if (!a->have_cell_size) return usage_error(kCommand, "--cell-size is required");
    // Finite and above 0 is tested as a whole and negated, so NaN is refused too.
    if (!(std::isfinite(o->cell_size_m) && o->cell_size_m > 0.0)) return usage_error(kCommand, "--cell-size must be positive");
    if (!(std::isfinite(o->max_rms_m) && o->max_rms_m > 0.0)) return usage_error(kCommand, "--max must be positive");
    if (!(std::isfinite(o->pixel_m) && o->pixel_m >= 0.0))  // 0: chosen from the map's size
        return usage_error(kCommand, "--pixel must be positive");
    // Tests the defaults as well as given values. 0.08,0.16 passes, while 0.16,0.08 and 0.08,0.08
    // do not; a finite upper limit above the lower one also makes the lower one finite.
    if (!(o->band1_m > 0.0 && o->band2_m > o->band1_m && std::isfinite(o->band2_m)))
        return usage_error(kCommand, "--bands needs 0 < A < B");
    // --bands alone switches the ramp to bands; only an explicit --ramp continuous beside it is a
    // contradiction.
    if (a->bands_given) {
        if (a->ramp_given && !o->ramp_bands) return usage_error(kCommand, "--bands goes with --ramp bands");
        a->options.ramp_bands = 1;
    }
    if (!o->histogram_path.empty() && a->summary.empty()) return usage_error(kCommand, "--histogram needs --summary");
    return check_map_outputs(a);
}

// Returns -1 to go on, or an exit status (0 for --help, 2 for an error).
int parse_map_args(int argc, char** argv, MapArgs* a) {
    // The defaults go in before the scan, so that each option given overwrites its default.
    map_default_options(&a->options);
    a->have_cell_size = a->ramp_given = a->bands_given = 0;
    std::vector<std::string> positional;
    CliScan scan;
    cli_scan_init(&scan, argc, argv, kMapOptions, sizeof kMapOptions / sizeof kMapOptions[0],
                  kCliDoubleDashEndsOptions);
    for (CliEvent e = cli_next(&scan); e != CliEvent::done; e = cli_next(&scan)) {
        if (e == CliEvent::help) {
            std::fputs(kMapUsage, stdout);
            return 0;
        }
        if (e == CliEvent::unknown_option) return usage_error(kCommand, unknown_option_text(&scan));
        if (e == CliEvent::missing_value) return usage_error(kCommand, scan.spelled + " needs a value");
        // Grid paths are collected first and counted after the scan, so an unknown option or a
        // later --help is acted on before a second grid file is complained about.
        if (e == CliEvent::positional) {
            positional.push_back(scan.arg);
            continue;
        }
        int status = take_valued_option(&scan, a);
        if (status >= 0) return status;
    }
    if (positional.size() > 1) return usage_error(kCommand, "more than one grid file given");
    // With no positional argument the grid stays empty, and check_args reports it.
    if (!positional.empty()) a->grid = positional[0];
    return check_args(a);
}

}  // namespace

// Nothing is read or drawn until parse_map_args returns -1. The whole body sits in the try block,
// so an exception from a string or vector ends in a message and status 1 and does not leave the
// command.
int cmd_map(int argc, char** argv) {
    try {
        MapArgs a;
        int status = parse_map_args(argc, argv, &a);
        if (status >= 0) return status;
        std::string error;
        // The summary is read first because its numbers go into the options that draw_grid_map
        // uses. If it fails, nothing is drawn, and either failure leaves its reason in `error`.
        if ((!a.summary.empty() && !read_summary_numbers(a.summary.c_str(), &a.options, &error)) ||
            !draw_grid_map(&a.options, a.grid.c_str(), a.png.c_str(), &error)) {
            std::fprintf(stderr, "vork: %s\n", error.c_str());
            return 1;
        }
        return 0;
    } catch (...) {
        std::fprintf(stderr, "vork: out of memory\n");
        return 1;
    }
}

#else  // a build without cairo

// Keeps the command linkable in a build without map drawing. The arguments are not looked at, so
// even --help gets this message and status 1.
int cmd_map(int, char**) {
    std::fprintf(stderr, "vork: this build of vork cannot draw maps (built without cairo)\n");
    return 1;
}

#endif

}  // namespace vork_tool
