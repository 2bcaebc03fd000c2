// Output of a run: the grid-file line of each sub-area and the final report,
// both printed from values the statistics layer computed.
#pragma once
#include <cstdint>
#include <cstdio>

#include "stats/run_summary.h"
#include "stats/run_totals.h"
#include "stats/sub_area_rms.h"

namespace vork {

// Prints the grid-file line of one sub-area: its centre and its RMS, in
// metres. Write errors show when the stream is closed.
void write_grid_line(FILE* grid_stream, const SubAreaRms* cell);

// Prints the whole report from the run's summary. Always returns 1.
int write_report_summary(FILE* report_stream, const RunSummary* summary);

// Summarizes the totals and prints the report. Returns 1, or 0 (nothing
// written) when memory for the summary is exhausted.
int write_report(FILE* report_stream, const RunTotals* totals);

}  // namespace vork
