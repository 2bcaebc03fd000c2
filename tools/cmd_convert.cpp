// Placeholder for the "convert" sub-command until it is built.
#include <cstdio>
#include "commands.h"

namespace vork_tool {
int cmd_convert(int, char**) {
    std::fprintf(stderr, "vork: convert is not available yet\n");
    return 2;
}
}  // namespace vork_tool
