// The sub-commands of the vork command-line program. Each takes the
// arguments after its own name and returns the process exit status.
#pragma once

#include "vork.h"

namespace vork_tool {

int cmd_run(int argc, char** argv);
int cmd_synth(int argc, char** argv);
int cmd_convert(int argc, char** argv);
int cmd_info(int argc, char** argv);
int cmd_map(int argc, char** argv);
int cmd_merge(int argc, char** argv);


// Names every point file passed over and every square dropped by a run, on
// standard error (vork run and vork merge).
void warn_gaps(const VorkRunResult* result);
int cmd_tile(int argc, char** argv);

}  // namespace vork_tool
