/* A host program as the existing Windows hosts use vork: it loads vork.dll at
 * run time, looks main_vork up by its plain name and calls it with the C
 * calling convention, without the library's header or import library.
 *
 *   host.exe [--dll PATH] [--times N] JOBLIST REPORT GRID CLASSES CELL_SIZE DZ_LIMIT
 *
 * CLASSES is a comma-separated list of class codes ("" selects none).
 * --times N makes N calls one after the other in this process, as a host
 * does that runs job after job. The exit status is main_vork's result of
 * the last call (1 done, 0 failed; the library's reason then goes to
 * standard error); 90 and above mean the host itself could not make the
 * call, 89 that the calls' results differed. */
#include <windows.h>

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef int32_t(__cdecl* MainVorkFn)(const char*, const char*, const char*, int32_t,
                                     const int32_t*, float, float);
typedef const char*(__cdecl* LastErrorFn)(void);

enum { kMaxClasses = 256, kExitResultsDiffer = 89, kExitUsage = 90, kExitNoDll = 91, kExitNoEntry = 92 };

static int usage(const char* why) {
    fprintf(stderr,
            "host: %s\nusage: host.exe [--dll PATH] [--times N] JOBLIST REPORT GRID CLASSES CELL_SIZE "
            "DZ_LIMIT\n",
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

int main(int argc, char** argv) {
    const char* dll_path = "vork.dll";
    int times = 1;
    int first = 1;
    for (;;) {
        if (argc > first + 1 && strcmp(argv[first], "--dll") == 0) {
            dll_path = argv[first + 1];
        } else if (argc > first + 1 && strcmp(argv[first], "--times") == 0) {
            times = atoi(argv[first + 1]);
            if (times < 1) return usage("bad --times");
        } else {
            break;
        }
        first += 2;
    }
    if (argc - first != 6) return usage("expected six arguments");
    int32_t classes[kMaxClasses];
    int32_t class_count = 0;
    float cell_size = 0.0f, dz_limit = 0.0f;
    if (!parse_classes(argv[first + 3], classes, &class_count)) return usage("bad class list");
    if (!parse_float(argv[first + 4], &cell_size)) return usage("bad cell size");
    if (!parse_float(argv[first + 5], &dz_limit)) return usage("bad dz limit");

    HMODULE dll = LoadLibraryA(dll_path);
    if (!dll) {
        fprintf(stderr, "host: cannot load %s (error %lu)\n", dll_path, (unsigned long)GetLastError());
        return kExitNoDll;
    }
    MainVorkFn main_vork = (MainVorkFn)(void (*)(void))GetProcAddress(dll, "main_vork");
    LastErrorFn last_error = (LastErrorFn)(void (*)(void))GetProcAddress(dll, "vork_last_error");
    if (!main_vork) {
        fprintf(stderr, "host: %s exports no main_vork\n", dll_path);
        FreeLibrary(dll);
        return kExitNoEntry;
    }
    int32_t result = 0;
    for (int call = 0; call < times; ++call) {
        int32_t this_result = main_vork(argv[first], argv[first + 1], argv[first + 2], class_count,
                                        class_count ? classes : NULL, cell_size, dz_limit);
        fflush(stdout);
        if (this_result != 1 && last_error)
            fprintf(stderr, "host: main_vork failed: %s\n", last_error());
        if (call > 0 && this_result != result) {
            fprintf(stderr, "host: call %d returned %d, the first %d\n", call + 1, (int)this_result,
                    (int)result);
            FreeLibrary(dll);
            return kExitResultsDiffer;
        }
        result = this_result;
    }
    FreeLibrary(dll);
    return result == 1 ? 1 : 0;
}
