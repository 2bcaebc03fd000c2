// Progress lines of a run. Every line the library prints goes through
// emit_progress: to the host's callback when it gave one, else to standard
// output with plain printf, byte for byte as the line is formatted.
#pragma once

#include "vork.h"

namespace vork {

struct ProgressSink {
    VorkProgressFn line;   // null: standard output
    void* user;
};

void emit_progress(const ProgressSink* sink, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace vork
