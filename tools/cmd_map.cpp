// Placeholder for the "map" sub-command until it is built.
#include <cstdio>
#include "commands.h"

namespace vork_tool {
int cmd_map(int, char**) {
    std::fprintf(stderr, "vork: map is not available yet\n");
    return 2;
}
}  // namespace vork_tool
