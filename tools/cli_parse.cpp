// Strict number parsing for command-line options.
#include "cli_parse.h"

#include <cerrno>
#include <cstdlib>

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

}  // namespace vork_tool
