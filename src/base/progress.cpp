// Progress lines to the host's callback or to standard output.
#include "base/progress.h"

#include <cstdarg>
#include <cstdio>

#include "base/fault.h"

namespace vork {

namespace {

// Formats into `small` when the line fits, else into a heap block; a line
// whose block cannot be had reaches the callback cut to `small`.
void emit_to_callback(const ProgressSink* sink, const char* format, va_list args) {
    char small[512];
    va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(small, sizeof small, format, args);
    if (length < 0) {
        va_end(again);
        return;
    }
    if (static_cast<size_t>(length) < sizeof small) {
        va_end(again);
        sink->line(sink->user, small);
        return;
    }
    char* big = static_cast<char*>(vork_malloc(static_cast<size_t>(length) + 1));
    if (big) std::vsnprintf(big, static_cast<size_t>(length) + 1, format, again);
    va_end(again);
    sink->line(sink->user, big ? big : small);
    vork_free(big);
}

}  // namespace

void emit_progress(const ProgressSink* sink, const char* format, ...) {
    va_list args;
    va_start(args, format);
    if (sink && sink->line) emit_to_callback(sink, format, args);
    else std::vprintf(format, args);
    va_end(args);
}

}  // namespace vork
