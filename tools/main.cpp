// The vork command-line program: dispatches to its sub-commands.
#include <cstdio>
#include <cstring>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "commands.h"
#include "base/temp_registry.h"

namespace {

const char kUsage[] =
    "usage: vork <command> [options]\n"
    "\n"
    "Quality control of airborne laser scanning: measures how well overlapping\n"
    "flightlines agree, per 100 m square and sub-area.\n"
    "\n"
    "commands:\n"
    "  run      compare the flightlines of point, LAS or LAZ files; write report and grid\n"
    "  synth    write a synthetic survey (point files and a job list)\n"
    "  convert  convert a LAS or LAZ file to a point file, or LAZ to LAS\n"
    "  info     summarise a point, LAS or LAZ file\n"
    "  tile     cut point, LAS and LAZ files into square tiles and a job list\n"
    "  map      draw a grid file as a PNG map\n"
    "  merge    merge the partial results of a split run into report and grid\n"
    "  check    test the ground surface against surveyed checkpoints (NVA, VVA)\n"
    "  report   write the HTML QC report of a run from its summary and grid file\n"
    "\n"
    "  vork <command> --help   options of a command\n"
    "  vork --version          version\n"
    "\n"
    "Exit status: 0 done, 1 failed (the reason on standard error), 2 usage error\n"
    "(no file touched), 3 vork run completed but passed point files over or dropped\n"
    "squares (each named on standard error), 4 vork run or merge completed but the\n"
    "survey does not meet --require (or --max-rms, --max-abs); 4 wins over 3.\n";

}  // namespace

// The library allocates and releases a few megabytes of triangles for every
// flightline of every square. Serving those from the heap, and keeping freed
// heap memory for the next square, saves the page faults of fresh mappings
// (about a tenth of a run's time); the peak stays that of the largest square.
#if defined(__SANITIZE_ADDRESS__)
// Fontconfig (under cairo's text) keeps its parsed configuration for the life
// of the process; the leak checker of sanitizer builds is told so. The hook
// must be exported for the sanitizer runtime to find it.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
#endif

// glibc's allocator only; other C runtimes keep their own policy.
static void tune_allocator() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
#endif
}

int main(int argc, char** argv) {
    tune_allocator();
    // Temporary files in the making (partials, tiles, conversions) go with
    // the process when it is interrupted, terminated or hung up on.
    vork::remove_temps_on_signals();
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const char* command = argv[1];
    if (!std::strcmp(command, "--help") || !std::strcmp(command, "-h") || !std::strcmp(command, "help")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!std::strcmp(command, "--version")) {
        std::printf("vork %s\n", VORK_VERSION);
        return 0;
    }
    struct { const char* name; int (*run)(int, char**); } const commands[] = {
        {"run", vork_tool::cmd_run},         {"synth", vork_tool::cmd_synth},
        {"convert", vork_tool::cmd_convert}, {"info", vork_tool::cmd_info},
        {"tile", vork_tool::cmd_tile},       {"map", vork_tool::cmd_map},
        {"merge", vork_tool::cmd_merge},     {"check", vork_tool::cmd_check},
        {"merge", vork_tool::cmd_merge},     {"report", vork_tool::cmd_report},
    };
    for (const auto& c : commands)
        if (!std::strcmp(command, c.name)) return c.run(argc - 1, argv + 1);
    std::fprintf(stderr, "vork: unknown command '%s'\n\n%s", command, kUsage);
    return 2;
}
