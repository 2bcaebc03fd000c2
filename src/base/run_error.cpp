// Setting and extending the failure reason of a run.
#include "base/run_error.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace vork {

// No argument may point into error->text, which is overwritten while the arguments are still being
// read.
int set_run_error(RunError* error, VorkErrorCode code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(error->text, sizeof error->text, format, args);
    va_end(args);
    error->code = code;
    return 0;
}

int set_run_errno(RunError* error, VorkErrorCode code, const char* what, const char* path) {
    // Read before any other call here can change errno; callers must likewise come straight from
    // the failing call.
    const char* reason = std::strerror(errno);
    return set_run_error(error, code, "%s %s: %s", what, path, reason);
}

int prefix_run_error(RunError* error, VorkErrorCode code, const char* format, ...) {
    char prefix[kRunErrorSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(prefix, sizeof prefix, format, args);
    va_end(args);
    // The old text moves right to make room, cut at the buffer's end.
    size_t room = sizeof error->text - 1;
    size_t head = std::strlen(prefix);
    if (head > room) head = room;
    // The prefix wins over the old text: of 511 characters of room, a prefix of 500 leaves 11, and
    // the rest of the old text is lost.
    size_t tail = std::strlen(error->text);
    if (tail > room - head) tail = room - head;
    // The ranges can overlap, and the old text must move before the prefix is copied over its
    // start.
    std::memmove(error->text + head, error->text, tail);
    std::memcpy(error->text, prefix, head);
    error->text[head + tail] = '\0';
    if (code != VORK_OK) error->code = code;
    return 0;
}

void clear_run_error(RunError* error) {
    error->code = VORK_OK;
    error->text[0] = '\0';
}

}  // namespace vork
