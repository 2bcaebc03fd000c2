// The outputs of an accuracy check: the table of checkpoints (CSV), the
// summary (JSON, alone or added to a run's summary) and the printed table,
// all printed from one record of the check's figures.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/run_error.h"
#include "stats/checkpoint_stats.h"

namespace vork {

struct CheckGroupFigures {
    const char* name;
    CoverKind kind;
    int32_t checkpoints;
    DzFigures figures;
};

struct CheckFileEntry {
    const char* path;
    int64_t points;
};

struct CheckReport {
    const char* version;
    const char* checkpoints_path;     // null for checkpoints given as a list
    int32_t file_count;
    const CheckFileEntry* files;
    int32_t class_count;
    const int32_t* classes;
    double max_edge_m;
    int max_edge_given;               // 0: derived from the nominal spacing
    double nominal_spacing_m;         // NaN when no square had points
    double band_m;
    double checkpoint_rmse_m;
    const CheckpointRow* rows;
    int32_t row_count;
    const CheckGroupFigures* groups;
    int32_t group_count;
    DzFigures nva, vva, overall;
    int32_t flag_counts[6];
    const CheckRequirement* requirement;
    CheckVerdict nva_verdict, vva_verdict, verdict;
    const int32_t* outliers;          // indices into rows
    int32_t outlier_count;
    const char* warnings;             // one a line, "" for none
};

// Writes the table, one line a checkpoint, under a temporary name renamed
// into place when complete. 1, or 0 with the reason.
int write_check_csv(const CheckReport* report, const char* path, RunError* error);

// Writes the summary document; with `append` the file holds a summary
// already and gets the check under "checkpoints". 1, or 0 with the reason
// and the file as it was.
int write_check_summary(const CheckReport* report, const char* path, int append, RunError* error);

// 1 when this build writes summaries (it has JSON support).
int check_summary_available();

// The figures as the command prints them.
void print_check_report(const CheckReport* report, std::string* out);

}  // namespace vork
