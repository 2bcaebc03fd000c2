// An output written whole from a text: into a temporary file beside it,
// then moved onto its name (base/output_place.h), so that a failure never
// leaves a partial output and no file of the user's is overwritten on the way.
#pragma once
#include <string>

#include "base/run_error.h"

namespace vork {

// Writes `text` as the output `path`: into a fresh temporary file beside it
// (beside the target of a symbolic link), then committed as commit_output
// does (renamed over a regular file or a missing name, copied into a device
// or FIFO). On failure nothing is left and `error` reads "cannot write
// <what> '<path>': <reason>". Returns 1 or 0.
int write_text_output(const std::string& text, const char* path, const char* what, RunError* error);

}  // namespace vork
