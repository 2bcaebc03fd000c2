/* A host program as the existing Windows hosts use vork: it loads vork.dll at
 * run time, looks main_vork up by its plain name and calls it with the C
 * calling convention, without the import library.
 *
 *   host.exe [--dll PATH] [--times N] [--vork-run]
 *            JOBLIST REPORT GRID CLASSES CELL_SIZE DZ_LIMIT
 *
 * CLASSES is a comma-separated list of class codes ("" selects none).
 * --times N makes N calls one after the other in this process, as a host
 * does that runs job after job. --vork-run calls vork_run instead, with the
 * same settings and a progress callback that prints each line on the host's
 * standard output.
 *
 * Exit status: main_vork's result of the last call (1 done, 0 failed; the
 * library's reason then goes to standard error), or with --vork-run the
 * run's outcome (0 failed, 1 completed, 3 completed with gaps); 89: the
 * calls' results differed; 90 and above: the host could not make the call. */
#include <windows.h>

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vork.h"

typedef int32_t(__cdecl* MainVorkFn)(const char*, const char*, const char*, int32_t,
                                     const int32_t*, float, float);
typedef int32_t(__cdecl* VorkRunFn)(const VorkRunOptions*, VorkRunResult*);
typedef const char*(__cdecl* LastErrorFn)(void);

enum { kMaxClasses = 256, kExitResultsDiffer = 89, kExitUsage = 90, kExitNoDll = 91, kExitNoEntry = 92 };

typedef struct HostArgs {
    const char* dll_path;
    int times;
    int use_vork_run;
    const char* joblist;
    const char* report;
    const char* grid;
    int32_t classes[kMaxClasses];
    int32_t class_count;
    float cell_size;
    float dz_limit;
} HostArgs;

static int usage(const char* why) {
    fprintf(stderr,
            "host: %s\nusage: host.exe [--dll PATH] [--times N] [--vork-run] JOBLIST REPORT GRID "
            "CLASSES CELL_SIZE DZ_LIMIT\n",
            why);
    return kExitUsage;
}

/* Parses "2,6" into classes; 0 on a malformed list or too many entries. */
static int parse_classes(const char* text, int32_t* classes, int32_t* count) {
    *count = 0;
    if (*text == '\0') return 1;
    for (;;) {
        char* end = NULL;
        errno = 0;
        long value = strtol(text, &end, 10);
        if (end == text || errno != 0 || value < INT32_MIN || value > INT32_MAX) return 0;
        if (*count == kMaxClasses) return 0;
        classes[(*count)++] = (int32_t)value;
        if (*end == '\0') return 1;
        if (*end != ',') return 0;
        text = end + 1;
    }
}

static int parse_float(const char* text, float* value) {
    char* end = NULL;
    *value = strtof(text, &end);
    return end != text && *end == '\0';
}

/* Fills `a` from the command line; 0 with the usage message printed when
 * it is malformed. */
static int parse_args(int argc, char** argv, HostArgs* a) {
    memset(a, 0, sizeof *a);
    a->dll_path = "vork.dll";
    a->times = 1;
    int i = 1;
    for (;; ++i) {
        if (i + 1 < argc && strcmp(argv[i], "--dll") == 0) {
            a->dll_path = argv[++i];
        } else if (i + 1 < argc && strcmp(argv[i], "--times") == 0) {
            a->times = atoi(argv[++i]);
            if (a->times < 1) return usage("bad --times"), 0;
        } else if (i < argc && strcmp(argv[i], "--vork-run") == 0) {
            a->use_vork_run = 1;
        } else {
            break;
        }
    }
    if (argc - i != 6) return usage("expected six arguments"), 0;
    a->joblist = argv[i];
    a->report = argv[i + 1];
    a->grid = argv[i + 2];
    if (!parse_classes(argv[i + 3], a->classes, &a->class_count)) return usage("bad class list"), 0;
    if (!parse_float(argv[i + 4], &a->cell_size)) return usage("bad cell size"), 0;
    if (!parse_float(argv[i + 5], &a->dz_limit)) return usage("bad dz limit"), 0;
    return 1;
}

static void __cdecl print_progress(void* user, const char* line) {
    fputs(line, (FILE*)user);
}

/* One call through vork_run; returns the run's outcome. */
static int32_t call_vork_run(VorkRunFn vork_run, const HostArgs* a) {
    VorkRunOptions options;
    memset(&options, 0, sizeof options);
    options.size = sizeof options;
    options.joblist_path = a->joblist;
    options.report_path = a->report;
    options.grid_path = a->grid;
    options.class_count = a->class_count;
    options.classes = a->class_count ? a->classes : NULL;
    options.cell_size = a->cell_size;
    options.dz_limit = a->dz_limit;
    options.progress = print_progress;
    options.progress_user = stdout;
    VorkRunResult result;
    memset(&result, 0, sizeof result);
    result.size = sizeof result;
    int32_t ok = vork_run(&options, &result);
    int32_t outcome = ok ? result.outcome : 0;
    if (!ok) fprintf(stderr, "host: vork_run failed: %s\n", result.error);
    for (int32_t k = 0; k < result.passed_over_count; ++k)
        fprintf(stderr, "host: passed over %s\n", result.passed_over[k]);
    vork_run(NULL, &result);
    return outcome;
}

int main(int argc, char** argv) {
    HostArgs a;
    if (!parse_args(argc, argv, &a)) return kExitUsage;
    HMODULE dll = LoadLibraryA(a.dll_path);
    if (!dll) {
        fprintf(stderr, "host: cannot load %s (error %lu)\n", a.dll_path, (unsigned long)GetLastError());
        return kExitNoDll;
    }
    const char* entry = a.use_vork_run ? "vork_run" : "main_vork";
    FARPROC found = GetProcAddress(dll, entry);
    MainVorkFn main_vork = (MainVorkFn)(void (*)(void))found;
    VorkRunFn vork_run = (VorkRunFn)(void (*)(void))found;
    LastErrorFn last_error = (LastErrorFn)(void (*)(void))GetProcAddress(dll, "vork_last_error");
    if (!found) {
        fprintf(stderr, "host: %s exports no %s\n", a.dll_path, entry);
        FreeLibrary(dll);
        return kExitNoEntry;
    }
    int32_t result = 0;
    for (int call = 0; call < a.times; ++call) {
        int32_t this_result;
        if (a.use_vork_run) {
            this_result = call_vork_run(vork_run, &a);
        } else {
            this_result = main_vork(a.joblist, a.report, a.grid, a.class_count,
                                    a.class_count ? a.classes : NULL, a.cell_size, a.dz_limit);
            if (this_result != 1 && last_error)
                fprintf(stderr, "host: main_vork failed: %s\n", last_error());
        }
        fflush(stdout);
        if (call > 0 && this_result != result) {
            fprintf(stderr, "host: call %d returned %d, the first %d\n", call + 1, (int)this_result,
                    (int)result);
            FreeLibrary(dll);
            return kExitResultsDiffer;
        }
        result = this_result;
    }
    FreeLibrary(dll);
    if (a.use_vork_run) return result;
    return result == 1 ? 1 : 0;
}
