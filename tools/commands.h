// The sub-commands of the vork command-line program. Each takes the
// arguments after its own name and returns the process exit status.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
int cmd_check(int argc, char** argv);

// Names every point file passed over and every square dropped by a run, on
// standard error (vork run and vork merge).
void warn_gaps(const VorkRunResult* result);

// Says on standard error why a completed run measured nothing, when it did.
void warn_nothing_measured(const VorkRunResult* result);

// The exit status of a finished vork_run call, whose result it releases: 1
// when it failed (the reason on standard error after "`program`: "), else
// 3 when it passed point files over or dropped squares (each named), else 0.
int finish_run(const char* program, int32_t ok, VorkRunResult* result);

// The checkpoints' test after a completed run on the files (vork run
// --checkpoints), added to the run's summary when there is one: the exit
// status 0, 1 or 4 (the requirement not met).
int check_after_run(const char* checkpoints, const std::vector<const char*>& files, const std::vector<int32_t>& classes,
                    int32_t threads, const char* require, const char* summary, int quiet);

// The HTML report of a run from its summary file and grid file (vork report,
// and vork run --checkpoints once the check is in the summary).
struct HtmlOfSummary {
    const char* summary;
    const char* grid;            // null or "": the one the summary names
    const char* output;
    const char* title;           // null or "": the survey's name
    const char* command_line;
    int name_source;             // say on the page that the figures come from these files
};

// Writes it; 1, or 0 with the reason.
int write_html_of_summary(const HtmlOfSummary* request, std::string* reason);

}  // namespace vork_tool
