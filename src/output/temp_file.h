// The temporary file an output is written into before it takes the output's
// name, so that a failure never leaves a partial output and no file of the
// user's is overwritten on the way.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>

#include "base/run_error.h"

namespace vork {

#ifndef _WIN32
// Replaces the trailing "XXXXXX" of *name with a tail no file has, creates
// that file (mode 0644, as a new output would get) and opens it for writing.
// Null when it cannot be made; nothing is left behind then.
FILE* open_unique_temp(std::string* name);
#endif

// Writes `text` as the output `path`: into a fresh temporary file beside it
// (beside the target of a symbolic link), then committed as commit_output
// does (renamed over a regular file or a missing name, copied into a device
// or FIFO). On failure nothing is left and `error` reads "cannot write
// <what> '<path>': <reason>". Returns 1 or 0.
int write_text_output(const std::string& text, const char* path, const char* what, RunError* error);

}  // namespace vork
