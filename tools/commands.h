// The sub-commands of the vork command-line program. Each takes the
// arguments after its own name and returns the process exit status.
#pragma once

namespace vork_tool {

int cmd_run(int argc, char** argv);
int cmd_synth(int argc, char** argv);
int cmd_convert(int argc, char** argv);
int cmd_info(int argc, char** argv);
int cmd_map(int argc, char** argv);
int cmd_tile(int argc, char** argv);

}  // namespace vork_tool
