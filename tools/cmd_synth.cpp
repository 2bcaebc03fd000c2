// "vork synth": parses the options of a synthetic survey, checks them all
// before anything is written (usage errors exit 2 with no file touched) and
// writes the survey; failures exit 1 and leave no file of the call behind.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli_parse.h"
#include "commands.h"
#include "synth.h"

namespace vork_tool {

namespace {

// The command as its usage errors name it.
const char kCommand[] = "vork synth";

// Printed to stdout by --help. The defaults quoted here are plain text, while the values used come
// from synth_default_options, so a changed default has to be edited in both places. The same holds
// for limits that parse_valued enforces, such as 1 to 100000 for --units.
const char kSynthUsage[] =
    "usage: vork synth [options] OUTDIR\n"
    "\n"
    "Writes a synthetic airborne laser survey into OUTDIR (created if missing):\n"
    "point files of overlapping flightlines flown over generated terrain with\n"
    "buildings (class 6), trees (class 5) and a lake that returns no points, on\n"
    "ground of class 2, and the job list OUTDIR/joblist, which names the files as\n"
    "OUTDIR/<file>: run \"vork run OUTDIR/joblist ...\" from the same directory.\n"
    "Points come in scan order: zig-zag scan lines across the swath. The same\n"
    "options and seed give the same bytes.\n"
    "\n"
    "survey:\n"
    "  --lines N          parallel flightlines, flown north and south in turn\n"
    "                     (default 4)\n"
    "  --swath M          swath width in metres (default 300)\n"
    "  --overlap F        side overlap as a share of the swath, 0 to 0.95\n"
    "                     (default 0.3)\n"
    "  --cross            add a cross line, flown east through the middle of the\n"
    "                     area after the parallel lines (default off)\n"
    "  --density D        points per square metre (default 2)\n"
    "  --length M         length of the area along the lines in metres\n"
    "                     (default 1000)\n"
    "  --points N         total point target (before the lake's gap); sets the\n"
    "                     length in place of --length (default off)\n"
    "world:\n"
    "  --terrain T        hills, plane or flat (default hills)\n"
    "  --plane A,B        slopes dz/dx and dz/dy of the plane terrain, multiples of\n"
    "                     0.001 (default 0.1,0.05). Points move to the nearest\n"
    "                     position where the plane is a whole number of units, so\n"
    "                     ground heights are exactly planar; gentle slopes on\n"
    "                     coarse units gather the points on contour lines\n"
    "                     1/sqrt(A*A+B*B) units apart\n"
    "  --base Z           terrain height in metres, the plane's height at the\n"
    "                     area's corner (default 100)\n"
    "  --no-buildings     no buildings\n"
    "  --no-vegetation    no trees\n"
    "  --no-gap           no lake\n"
    "errors:\n"
    "  --offset LINE=M    vertical offset in metres of flightline number LINE;\n"
    "                     repeatable\n"
    "  --offsets LIST     vertical offsets in metres in flight order,\n"
    "                     comma-separated; missing entries are 0\n"
    "                     (default: the second line +0.03, the others 0; any\n"
    "                     --offset or --offsets replaces the default)\n"
    "  --noise S          Gaussian height noise sigma in metres (default 0.01)\n"
    "  --seed N           random seed, 0 to 2^63-1 (default 1)\n"
    "checkpoints:\n"
    "  --checkpoints N    also write OUTDIR/checkpoints.csv: N surveyed checkpoints\n"
    "                     (id, x, y, z, group open or forest) on the true ground,\n"
    "                     away from the lake and the roofs (default 0)\n"
    "  --checkpoint-noise S\n"
    "                     Gaussian sigma of their heights in metres (default 0.02)\n"
    "files:\n"
    "  --units U          coordinate units per metre, 1 to 100000 (default 100)\n"
    "  --origin X,Y[,Z]   real-world coordinates in metres of the area's\n"
    "                     south-west corner (default 0,0,0); the header offsets\n"
    "                     are -origin*units, so stored integers stay small\n"
    "  --absolute         store real-world coordinates in the integers and write\n"
    "                     zero header offsets (default off)\n"
    "  --first-line N     flightline number of the first line (default 1)\n"
    "  --single           one point file, survey.bin, of all lines in flight order\n"
    "                     (default): flightlines are compared within a point file\n"
    "  --split            one point file per flightline, line_<N>.bin; vork run\n"
    "                     then finds no overlap inside any one file\n"
    "  --las              LAS 1.2 files (point format 1, survey.las or\n"
    "                     line_<N>.las) with a GPS time per point: a line's pulses\n"
    "                     1/8192 s apart, 120 s of turn between lines\n"
    "  --quiet            no summary line\n"
    "  --help             this text\n"
    "\n"
    "Exit status: 0 when the survey was written, 1 when writing failed (no file\n"
    "of the call is left), 2 on a usage error (nothing is written).\n";

// One --offset LINE=M, kept by flightline number until parsing ends. It cannot become an array
// index earlier, because --first-line, --lines or --cross may still follow on the command line.
struct PendingOffset {
    int64_t line;
    double metres;
};

// What parse_arguments collects. Most values go straight into options, but offsets wait in the two
// vectors until settle_offsets places them. The plain int fields have no initialiser, so cmd_synth
// sets them before parsing.
struct SynthCommand {
    SynthOptions options;
    int offsets_given;                 // 1: the default offsets are replaced
    // A second --offsets replaces the first list, since parse_double_list clears its output.
    std::vector<double> offset_list;   // --offsets, in flight order
    // Repeated --offset options add up here in command-line order, so the last one for the same
    // flightline wins.
    std::vector<PendingOffset> offset_by_line;
    int quiet;
    std::vector<std::string> positional;
};

// Adds a finiteness test to parse_double, so infinity and NaN never count as good values. *value
// may already hold the rejected number when this returns 0; callers then give up on the whole
// command.
int parse_finite(const char* text, double* value) {
    return parse_double(text, value) && std::isfinite(*value);
}

// Compares in 64 bits before narrowing, both ends included. 4294967297 is therefore refused rather
// than wrapped to 1 by the cast. *value is left alone on failure.
int parse_int32_in(const char* text, int64_t lo, int64_t hi, int32_t* value) {
    int64_t v;
    if (!parse_int64(text, &v) || v < lo || v > hi) return 0;
    *value = static_cast<int32_t>(v);
    return 1;
}

// A comma-separated list of finite doubles.
int parse_double_list(const char* text, std::vector<double>* values) {
    values->clear();
    std::string all = text;
    size_t start = 0;
    for (;;) {
        size_t comma = all.find(',', start);
        // For the last item the count is npos, which takes the rest of the string. With "0,0.03"
        // the first pass takes "0" and moves start to 2, and the second finds no comma and takes
        // "0.03".
        std::string item = all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        double v;
        // Empty text, a doubled comma or a trailing comma gives an empty item, which goes to
        // parse_finite like any other. On failure the vector keeps the items read so far.
        if (!parse_finite(item.c_str(), &v)) return 0;
        values->push_back(v);
        // Tested after the push so that the last item, which has no comma behind it, is still
        // stored.
        if (comma == std::string::npos) return 1;
        start = comma + 1;
    }
}

// The match is exact and case-sensitive, and *terrain keeps its old value when no name fits.
int parse_terrain(const char* text, int32_t* terrain) {
    if (!std::strcmp(text, "hills")) *terrain = kTerrainHills;
    else if (!std::strcmp(text, "plane")) *terrain = kTerrainPlane;
    else if (!std::strcmp(text, "flat")) *terrain = kTerrainFlat;
    else return 0;
    return 1;
}

int parse_line_offset(const char* text, PendingOffset* out) {
    const char* eq = std::strchr(text, '=');
    if (!eq) return 0;
    std::string line(text, eq);
    return parse_int64(line.c_str(), &out->line) && parse_finite(eq + 1, &out->metres);
}

// Parses into a local vector first, so the options change only once the number of values is known
// to be right.
int parse_origin(const char* text, SynthOptions* o) {
    std::vector<double> v;
    if (!parse_double_list(text, &v) || v.size() < 2 || v.size() > 3) return 0;
    o->origin_x = v[0];
    o->origin_y = v[1];
    // A missing Z is written as 0 rather than skipped, so "--origin 1,2" after "--origin 1,2,3"
    // brings the height back to 0.
    o->origin_z = v.size() == 3 ? v[2] : 0.0;
    return 1;
}

int parse_plane(const char* text, SynthOptions* o) {
    std::vector<double> v;
    if (!parse_double_list(text, &v) || v.size() != 2) return 0;
    o->plane_a = v[0];
    o->plane_b = v[1];
    return 1;
}

// Options without a value.
void take_switch(const char* name, SynthCommand* c) {
    // The last branch takes every name not matched above it. A new switch in kSynthOptions needs
    // its own branch here, or it would act as --quiet. --split and --single write the same field,
    // so the later one wins.
    SynthOptions* o = &c->options;
    if (!std::strcmp(name, "--cross")) o->cross = 1;
    else if (!std::strcmp(name, "--no-buildings")) o->buildings = 0;
    else if (!std::strcmp(name, "--no-vegetation")) o->vegetation = 0;
    else if (!std::strcmp(name, "--no-gap")) o->gap = 0;
    else if (!std::strcmp(name, "--absolute")) o->absolute = 1;
    else if (!std::strcmp(name, "--split")) o->single = 0;
    else if (!std::strcmp(name, "--single")) o->single = 1;
    else if (!std::strcmp(name, "--las")) o->las = 1;
    else c->quiet = 1;  // --quiet
}

// Parses the value of option `name`; 1 when it is good.
int parse_valued(const char* name, const char* value, SynthCommand* c) {
    // Only fixed limits are tested here. Options read by parse_finite alone, such as --overlap,
    // accept any finite number at this point, even -1, and go on to synth_check_options once
    // parsing is over.
    SynthOptions* o = &c->options;
    int64_t big;
    if (!std::strcmp(name, "--lines")) return parse_int32_in(value, 1, kSynthMaxLines, &o->lines);
    if (!std::strcmp(name, "--swath")) return parse_finite(value, &o->swath);
    if (!std::strcmp(name, "--overlap")) return parse_finite(value, &o->overlap);
    if (!std::strcmp(name, "--density")) return parse_finite(value, &o->density);
    if (!std::strcmp(name, "--length")) return parse_finite(value, &o->length);
    if (!std::strcmp(name, "--points")) return parse_int64(value, &o->points) && o->points > 0;
    if (!std::strcmp(name, "--terrain")) return parse_terrain(value, &o->terrain);
    if (!std::strcmp(name, "--plane")) return parse_plane(value, o);
    if (!std::strcmp(name, "--base")) return parse_finite(value, &o->base);
    if (!std::strcmp(name, "--noise")) return parse_finite(value, &o->noise);
    if (!std::strcmp(name, "--checkpoints")) return parse_int32_in(value, 0, 100000, &o->checkpoints);
    if (!std::strcmp(name, "--checkpoint-noise")) return parse_finite(value, &o->checkpoint_noise) && o->checkpoint_noise >= 0;
    if (!std::strcmp(name, "--units")) return parse_int32_in(value, 1, 100000, &o->units_per_metre);
    if (!std::strcmp(name, "--origin")) return parse_origin(value, o);
    if (!std::strcmp(name, "--first-line")) return parse_int32_in(value, 0, 65535, &o->first_line);
    if (!std::strcmp(name, "--seed")) {
        // The sign is tested before the cast, which would otherwise turn -1 into 2^64-1. Reading a
        // signed 64-bit number is what sets the upper limit of 2^63-1.
        if (!parse_int64(value, &big) || big < 0) return 0;
        o->seed = static_cast<uint64_t>(big);
        return 1;
    }
    if (!std::strcmp(name, "--offsets")) {
        c->offsets_given = 1;
        return parse_double_list(value, &c->offset_list);
    }
    // Reached by any name not matched above, so a new option with a value must get its branch
    // before this point or its text would be read as LINE=M.
    PendingOffset p;
    if (!parse_line_offset(value, &p)) return 0;  // --offset
    c->offsets_given = 1;
    c->offset_by_line.push_back(p);
    return 1;
}

// The last column tells whether the option takes a value, and so whether parse_arguments sends it
// to take_switch or parse_valued. An entry added here needs a matching branch in that function.
// --help has no entry because the scanner reports it as its own event.
const CliOption kSynthOptions[] = {
    {"--cross", nullptr, 0},      {"--no-buildings", nullptr, 0}, {"--no-vegetation", nullptr, 0},
    {"--no-gap", nullptr, 0},     {"--absolute", nullptr, 0},     {"--split", nullptr, 0},
    {"--single", nullptr, 0},     {"--las", nullptr, 0},     {"--quiet", nullptr, 0},        {"--lines", nullptr, 1},
    {"--swath", nullptr, 1},      {"--overlap", nullptr, 1},      {"--density", nullptr, 1},
    {"--length", nullptr, 1},     {"--points", nullptr, 1},       {"--terrain", nullptr, 1},
    {"--plane", nullptr, 1},      {"--base", nullptr, 1},         {"--noise", nullptr, 1},
    {"--units", nullptr, 1},      {"--origin", nullptr, 1},       {"--first-line", nullptr, 1},
    {"--seed", nullptr, 1},       {"--offsets", nullptr, 1},      {"--offset", nullptr, 1},
    {"--checkpoints", nullptr, 1}, {"--checkpoint-noise", nullptr, 1},
};

// Returns -1 to go on, or an exit status (0 for --help, 2 for an error).
int parse_arguments(int argc, char** argv, SynthCommand* c) {
    CliScan scan;
    cli_scan_init(&scan, argc, argv, kSynthOptions, sizeof kSynthOptions / sizeof kSynthOptions[0],
                  kCliDoubleDashEndsOptions);
    for (CliEvent e = cli_next(&scan); e != CliEvent::done; e = cli_next(&scan)) {
        if (e == CliEvent::positional) {
            // Only collected here, so options may also follow OUTDIR; cmd_synth checks the count
            // afterwards.
            c->positional.push_back(scan.arg);
            continue;
        }
        // Events are handled in command-line order: a bad option before --help still ends in a
        // usage error, while anything after --help is not looked at.
        if (e == CliEvent::help) {
            std::fputs(kSynthUsage, stdout);
            return 0;
        }
        if (e == CliEvent::unknown_option) return usage_error(kCommand, unknown_option_text(&scan));
        // Read only after the unknown_option case has returned, since an unknown argument matches
        // no table entry.
        const char* name = scan.option->name;
        if (e == CliEvent::missing_value) return usage_error(kCommand, std::string(name) + " needs a value");
        if (!scan.option->takes_value) take_switch(name, c);
        else if (!parse_valued(name, scan.value, c))
            return usage_error(kCommand, std::string("bad value '") + scan.value + "' for " + name);
    }
    return -1;
}

// Puts the offsets given by flight order and by flightline number in place.
int settle_offsets(SynthCommand* c) {
    // Runs after all parsing, because the line count and the first line number must be final.
    // Returns -1 to go on or the status of a usage error, like parse_arguments.
    SynthOptions* o = &c->options;
    // Without either option the default offsets set by synth_default_options stay.
    if (!c->offsets_given) return -1;
    int count = synth_line_count(o);
    // Clears the defaults, so flightlines that neither option mentions end up with 0.
    for (double& v : o->line_offset) v = 0.0;
    if (static_cast<int>(c->offset_list.size()) > count)
        return usage_error(kCommand, "--offsets lists more values than there are flightlines");
    for (size_t i = 0; i < c->offset_list.size(); ++i) o->line_offset[i] = c->offset_list[i];
    for (const PendingOffset& p : c->offset_by_line) {
        int64_t index = p.line - o->first_line;
        if (index < 0 || index >= count)
            return usage_error(kCommand, "--offset names flightline " + std::to_string(p.line) +
                               ", which the survey does not have");
        o->line_offset[index] = p.metres;
    }
    return -1;
}

}  // namespace

// The order matters: defaults go in before parsing overwrites them, offsets are settled before
// synth_check_options sees the options, and synth_write_survey comes after every usage check so
// that a usage error leaves the disk untouched.
int cmd_synth(int argc, char** argv) {
    SynthCommand c;
    synth_default_options(&c.options);
    c.offsets_given = 0;
    c.quiet = 0;
    int status = parse_arguments(argc, argv, &c);
    // Zero counts as final too: it is the status of --help.
    if (status >= 0) return status;
    if (c.positional.size() != 1) return usage_error(kCommand, "expected one OUTDIR");
    status = settle_offsets(&c);
    if (status >= 0) return status;
    std::string error;
    if (!synth_check_options(&c.options, &error)) return usage_error(kCommand, error);
    const std::string& out_dir = c.positional[0];
    // The job list names each point file with OUTDIR in front, so the directory is refused here,
    // before anything is written.
    if (out_dir.find_first_of(" \t\n\r\v\f") != std::string::npos)
        return usage_error(kCommand, "a job list cannot name files under a path with white space");
    int64_t points = 0;
    if (!synth_write_survey(&c.options, out_dir.c_str(), &error, &points)) {
        std::fprintf(stderr, "vork: %s\n", error.c_str());
        return 1;
    }
    if (!c.quiet) {
        // With --split each flightline has its own file, so the file count equals the line count.
        int files = c.options.single ? 1 : synth_line_count(&c.options);
        // The cast matches %lld on platforms where int64_t is long. The slash is added only when
        // needed, so both "out" and "out/" print as out/joblist.
        std::printf("%lld points of %d flightlines in %d point file%s; job list %s%sjoblist\n",
                    static_cast<long long>(points), synth_line_count(&c.options), files,
                    files == 1 ? "" : "s", out_dir.c_str(), out_dir.back() == '/' ? "" : "/");
    }
    return 0;
}

}  // namespace vork_tool
