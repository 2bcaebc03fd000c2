// Moving a finished temporary file onto its output's name (see replace_file.h).
#include "replace_file.h"

#include "base/output_place.h"

namespace vork_tool {

int replace_file(const char* from, const char* to) { return vork::commit_output(from, to) ? 0 : -1; }

}  // namespace vork_tool
