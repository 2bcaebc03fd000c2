// "vork tile": cuts any number of point and LAS files into square tiles of
// every flightline's points, plus a job list, for surveys larger than
// memory; then "vork run DIR/joblist ..." compares the tiles one by one.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli_parse.h"
#include "commands.h"
#include "tile.h"
#include "vork.h"

namespace vork_tool {

namespace {

// The command as its usage errors name it.
const char kCommand[] = "vork tile";

const char kTileUsage[] =
    "usage: vork tile [options] -o DIR FILE...\n"
    "\n"
    "Reads the point, LAS and LAZ files FILE... once, as one survey, and writes\n"
    "the points into point files of square tiles, DIR/tile_<X>_<Y>.bin (X and Y\n"
    "the tile's south-west corner in metres), each holding the points of every\n"
    "flightline in it, and the job list DIR/joblist naming them. Tile edges lie\n"
    "on whole multiples of the side in map coordinates; a point on an edge\n"
    "belongs to the tile east or north of it. Run \"vork run DIR/joblist ...\"\n"
    "then. Files of different scales or offsets are brought onto the finest\n"
    "scale and a common offset. Memory is bounded by the buffers, whatever the\n"
    "survey's size.\n"
    "\n"
    "options:\n"
    "  -o, --output DIR   the directory of the tiles and the job list (created if\n"
    "                     missing)\n"
    "  --size M           tile side in metres, a whole multiple of 100 (default 1000)\n"
    "  --returns WHICH    last, single or all (default): keep only the last, or only\n"
    "                     the single, returns of LAS or LAZ input\n"
    "  --recover-flightlines S\n"
    "                     number the flightlines of LAS or LAZ input by GPS time,\n"
    "                     as vork run does (reads the inputs twice)\n"
    "  --buffer N         points held in memory before the tiles are appended to\n"
    "                     (default 1048576)\n"
    "  --quiet            no summary line\n"
    "  --help             this text\n"
    "\n"
    "Exit status: 0 when every tile and the job list were written, 1 when the\n"
    "tiling failed (no tile of the call and no job list are left), 2 for a usage\n"
    "error.\n";

const CliOption kTileOptions[] = {
    {"--output", "-o", 1}, {"--size", nullptr, 1},   {"--returns", nullptr, 1},
    {"--recover-flightlines", nullptr, 1}, {"--buffer", nullptr, 1}, {"--quiet", nullptr, 0},
};

int take_option(const CliScan* scan, TileOptions* o, int* quiet) {
    const std::string name = scan->option->name;
    const char* value = scan->value;
    if (name == "--output") o->out_dir = value;
    else if (name == "--quiet") *quiet = 1;
    else if (name == "--size") {
        if (!parse_double(value, &o->size) || !(o->size >= 100.0) || std::fmod(o->size, 100.0) != 0.0)
            return usage_error(kCommand, std::string("bad tile side '") + value + "' (a whole multiple of 100 m)");
    } else if (name == "--returns") {
        if (!std::strcmp(value, "all")) o->returns = VORK_RETURNS_ALL;
        else if (!std::strcmp(value, "last")) o->returns = VORK_RETURNS_LAST;
        else if (!std::strcmp(value, "single")) o->returns = VORK_RETURNS_SINGLE;
        else return usage_error(kCommand, std::string("--returns takes last, single or all, not '") + value + "'");
    } else if (name == "--recover-flightlines") {
        if (!parse_double(value, &o->recover_flightlines) ||
            !(o->recover_flightlines > 0.0 && std::isfinite(o->recover_flightlines)))
            return usage_error(kCommand, std::string("bad GPS-time gap '") + value + "' (a positive number of seconds)");
    } else {
        int64_t n = 0;
        if (!parse_int64(value, &n) || n < 1) return usage_error(kCommand, std::string("bad buffer size '") + value + "'");
        o->buffer_records = static_cast<size_t>(n);
    }
    return -1;
}

}  // namespace

int cmd_tile(int argc, char** argv) {
    TileOptions o;
    tile_default_options(&o);
    int quiet = 0;
    CliScan scan;
    cli_scan_init(&scan, argc, argv, kTileOptions, sizeof kTileOptions / sizeof kTileOptions[0],
                  kCliDoubleDashEndsOptions);
    for (CliEvent event = cli_next(&scan); event != CliEvent::done; event = cli_next(&scan)) {
        int status = -1;
        switch (event) {
        case CliEvent::help: std::fputs(kTileUsage, stdout); return 0;
        case CliEvent::positional: o.inputs.push_back(scan.arg); break;
        case CliEvent::unknown_option: return usage_error(kCommand, unknown_option_text(&scan));
        case CliEvent::missing_value: return usage_error(kCommand, scan.spelled + " needs a value");
        case CliEvent::option: status = take_option(&scan, &o, &quiet); break;
        case CliEvent::done: break;
        }
        if (status >= 0) return status;
    }
    if (o.out_dir.empty()) return usage_error(kCommand, "no output directory (-o DIR)");
    if (o.inputs.empty()) return usage_error(kCommand, "no input file");
    TileResult result;
    std::string error;
    if (!tile_survey(&o, &result, &error)) {
        std::fprintf(stderr, "vork tile: %s\n", error.c_str());
        return 1;
    }
    if (!quiet)
        std::printf("%lld points in %zu tiles of %g m written to %s (job list %s/joblist)\n",
                    static_cast<long long>(result.points), result.tiles, o.size, o.out_dir.c_str(),
                    o.out_dir.c_str());
    return 0;
}

}  // namespace vork_tool
