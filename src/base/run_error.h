// The failure reason of a run: one code and one text, kept on the run's
// context and set where the failure is seen. A caller that knows more (which
// file, which square) puts its words in front of the text already there, so
// the reason reaches the host once, in one buffer.
#pragma once
#include <cstdint>

#include "vork.h"

namespace vork {

constexpr int kRunErrorSize = 512;

struct RunError {
    VorkErrorCode code;      // VORK_OK while nothing failed
    char text[kRunErrorSize];
};

// Sets the code and the formatted text (cut to the buffer). Returns 0, so a
// failing function can end with `return set_run_error(...)`.
int set_run_error(RunError* error, VorkErrorCode code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Sets the text with the reason of errno appended: "<what> <path>: <strerror>".
int set_run_errno(RunError* error, VorkErrorCode code, const char* what, const char* path);

// Puts the formatted words in front of the text; the code stays unless
// `code` is not VORK_OK. Returns 0.
int prefix_run_error(RunError* error, VorkErrorCode code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

void clear_run_error(RunError* error);

}  // namespace vork
