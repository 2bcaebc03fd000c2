// Strict number parsing for command-line options.
#include "cli_parse.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vork_tool {

int parse_int_list(const char* text, std::vector<int32_t>* values) {
    values->clear();
    if (*text == '\0') return 1;
    const char* p = text;
    for (;;) {
        int64_t v;
        char* end;
        errno = 0;
        long long parsed = std::strtoll(p, &end, 10);
        if (end == p || errno != 0 || parsed < INT32_MIN || parsed > INT32_MAX) return 0;
        v = parsed;
        values->push_back(static_cast<int32_t>(v));
        if (*end == '\0') return 1;
        if (*end != ',') return 0;
        p = end + 1;
    }
}

int parse_float(const char* text, float* value) {
    char* end;
    errno = 0;
    float v = std::strtof(text, &end);
    if (end == text || *end != '\0' || errno == ERANGE) return 0;
    *value = v;
    return 1;
}

int parse_double(const char* text, double* value) {
    char* end;
    errno = 0;
    double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || errno == ERANGE) return 0;
    *value = v;
    return 1;
}

int parse_int64(const char* text, int64_t* value) {
    char* end;
    errno = 0;
    long long v = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0) return 0;
    *value = v;
    return 1;
}

int parse_paths_only(int argc, char** argv, const char* command, const char* usage,
                     std::vector<const char*>* paths) {
    int options_done = 0;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!options_done && (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0)) {
            std::fputs(usage, stdout);
            return 0;
        }
        if (!options_done && std::strcmp(arg, "--") == 0) {
            options_done = 1;
            continue;
        }
        if (!options_done && arg[0] == '-' && arg[1] != '\0') {
            std::fprintf(stderr, "vork %s: unknown option %s\n%s", command, arg, usage);
            return 2;
        }
        paths->push_back(arg);
    }
    return -1;
}

}  // namespace vork_tool
