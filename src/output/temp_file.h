// The temporary file an output is written into before it takes the output's
// name, so that a failure never leaves a partial output and no file of the
// user's is overwritten on the way.
#pragma once
#include <cstdio>
#include <string>

namespace vork {

#ifndef _WIN32
// Replaces the trailing "XXXXXX" of *name with a tail no file has, creates
// that file (mode 0644, as a new output would get) and opens it for writing.
// Null when it cannot be made; nothing is left behind then.
FILE* open_unique_temp(std::string* name);
#endif

}  // namespace vork
