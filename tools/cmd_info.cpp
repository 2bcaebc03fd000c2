// Placeholder for the "info" sub-command until it is built.
#include <cstdio>
#include "commands.h"

namespace vork_tool {
int cmd_info(int, char**) {
    std::fprintf(stderr, "vork: info is not available yet\n");
    return 2;
}
}  // namespace vork_tool
