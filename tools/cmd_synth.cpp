// Placeholder for the "synth" sub-command until it is built.
#include <cstdio>
#include "commands.h"

namespace vork_tool {
int cmd_synth(int, char**) {
    std::fprintf(stderr, "vork: synth is not available yet\n");
    return 2;
}
}  // namespace vork_tool
