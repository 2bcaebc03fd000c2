// Moving a finished temporary file onto its final name.
#pragma once

namespace vork_tool {

// Moves `from` to the output `to`: renamed over a regular file or a name not
// there yet (symbolic links followed to their target), copied into a device
// or FIFO (and `from` removed). Returns 0 on success, -1 with errno set
// otherwise (as rename); `from` is then left for the caller to remove.
int replace_file(const char* from, const char* to);

}  // namespace vork_tool
