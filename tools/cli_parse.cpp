// The argument scanner and strict number parsing for command-line options.
#include "cli_parse.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vork_tool {

namespace {

// The table entry that `arg` spells ("--name", "--name=VALUE" when it takes
// a value, or the exact short name), or null.
const CliOption* find_option(const CliScan* scan, const char* arg) {
    for (int k = 0; k < scan->option_count; ++k) {
        const CliOption* o = &scan->options[k];
        if (o->short_name && std::strcmp(arg, o->short_name) == 0) return o;
        size_t n = std::strlen(o->name);
        if (std::strncmp(arg, o->name, n) != 0) continue;
        if (arg[n] == '\0' || (arg[n] == '=' && o->takes_value)) return o;
    }
    return nullptr;
}

int is_help(const char* arg) { return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0; }

}  // namespace

void cli_scan_init(CliScan* scan, int argc, char** argv, const CliOption* options, int option_count,
                   int flags) {
    scan->argc = argc;
    scan->argv = argv;
    scan->options = options;
    scan->option_count = option_count;
    scan->flags = flags;
    scan->next = 1;
    scan->options_ended = 0;
    scan->arg = nullptr;
    scan->option = nullptr;
    scan->value = nullptr;
}

CliEvent cli_next(CliScan* scan) {
    if (scan->next >= scan->argc) return CliEvent::done;
    const char* arg = scan->argv[scan->next++];
    scan->arg = arg;
    scan->option = nullptr;
    scan->value = nullptr;
    if (scan->options_ended || arg[0] != '-' || arg[1] == '\0') return CliEvent::positional;
    if ((scan->flags & kCliDoubleDashEndsOptions) && std::strcmp(arg, "--") == 0) {
        scan->options_ended = 1;
        return cli_next(scan);
    }
    if (is_help(arg)) return CliEvent::help;
    const CliOption* o = find_option(scan, arg);
    if (!o) {
        if ((scan->flags & kCliDashWordsArePositional) && arg[1] != '-') return CliEvent::positional;
        return CliEvent::unknown_option;
    }
    scan->option = o;
    const char* eq = std::strchr(arg, '=');
    scan->spelled.assign(arg, eq && arg[1] == '-' ? static_cast<size_t>(eq - arg) : std::strlen(arg));
    if (!o->takes_value) return CliEvent::option;
    if (eq && arg[1] == '-') {
        scan->value = eq + 1;
        return CliEvent::option;
    }
    if (scan->next >= scan->argc) return CliEvent::missing_value;
    scan->value = scan->argv[scan->next++];
    return CliEvent::option;
}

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
    CliScan scan;
    cli_scan_init(&scan, argc, argv, nullptr, 0, kCliDoubleDashEndsOptions);
    for (;;) {
        switch (cli_next(&scan)) {
        case CliEvent::done: return -1;
        case CliEvent::positional: paths->push_back(scan.arg); break;
        case CliEvent::help: std::fputs(usage, stdout); return 0;
        default:
            std::fprintf(stderr, "vork %s: unknown option %s\n%s", command, scan.arg, usage);
            return 2;
        }
    }
}

}  // namespace vork_tool
