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
int cmd_report(int argc, char** argv);


int cmd_tile(int argc, char** argv);

// Names every point file passed over and every square dropped by a run, on
// standard error (vork run and vork merge).
void warn_gaps(const VorkRunResult* result);

// The exit status of a finished vork_run call, whose result it releases: 1
// when it failed (the reason on standard error after "`program`: "), else
// 3 when it passed point files over or dropped squares (each named), else 0.
int finish_run(const char* program, int32_t ok, VorkRunResult* result);

}  // namespace vork_tool
