// Moving a finished temporary file onto its final name.
#pragma once

namespace vork_tool {

// Renames `from` to `to`, replacing a file of that name: what rename does on
// POSIX systems, while Windows' rename refuses an existing target. Returns
// 0 on success, -1 with errno set otherwise (as rename).
int replace_file(const char* from, const char* to);

}  // namespace vork_tool
