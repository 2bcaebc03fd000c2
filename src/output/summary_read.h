// A saved summary file read back into the records it was printed from
// (summary, pair table, file log, requirement, verdicts), so that the HTML
// report of a run can be written later, e.g. after a cluster run. Its
// numbers were printed as the shortest text of each double, so they read
// back to the very doubles of the run.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "output/check_outputs.h"
#include "output/raster_grid.h"
#include "output/run_log.h"
#include "output/summary_json.h"
#include "output/verdict.h"
#include "stats/line_bias.h"
#include "stats/pair_table.h"
#include "stats/run_summary.h"

namespace vork {

// A check against checkpoints read back: a run's "checkpoints" or the
// document of vork check. `report` points into the vectors.
struct SavedCheck {
    std::string version, checkpoints_path, warnings;
    int has_checkpoints_path;
    std::vector<std::string> file_paths, ids, groups, group_names;
    std::vector<CheckFileEntry> files;
    std::vector<int32_t> classes, outliers;
    std::vector<CheckpointRow> rows;
    std::vector<CheckGroupFigures> group_figures;
    CheckRequirement requirement;
    CheckReport report;
};

struct SavedSummary {
    std::string version, outcome, job_list, report, grid, returns;
    int has_job_list;
    std::vector<int32_t> classes;
    double cell_size_m, dz_limit_m, max_slope_deg, recover_flightlines_s;
    int one_point_set;
    std::vector<LineSummary> lines;
    RunSummary summary;               // lines point into `lines`
    std::vector<PairEntry> pair_entries;
    PairTable pairs;                  // entries point into `pair_entries`; no index
    std::vector<std::string> file_paths;
    std::vector<FileRecord> file_records;
    RunFileLog files;                 // files point into `file_records`
    std::vector<SquarePlace> dropped;
    Requirement requirement;
    std::vector<Verdict> line_verdicts, pair_verdicts;
    RunVerdicts verdicts;             // arrays point into the vectors above
    int has_rasters;
    std::string crs, crs_note;
    double separation_limit_m;
    int has_line_bias;                // the run estimated the line bias
    std::vector<LineBiasLine> bias_lines;
    std::vector<double> bias_residuals;
    LineBias line_bias;               // points into the two above
    int has_check;                    // the run tested checkpoints
    SavedCheck check;
};

// Reads the summary file at `path`. Returns 1, or 0 with the reason (naming
// the file) in `error`.
int read_saved_summary(const char* path, SavedSummary* saved, RunError* error);

// Reads the summary of vork check (--summary) at `path`. Returns 1, or 0
// with the reason in `error`.
int read_saved_check(const char* path, SavedCheck* saved, RunError* error);

// The summary's fields as the writers take them; valid while `saved` lives.
void saved_summary_inputs(const SavedSummary* saved, SummaryInputs* inputs);

// Adds the sub-areas of a grid file ("x y rms" per line) to `raster`, each
// as its rounded RMS squared with a count of 1. Returns 1, or 0 with the
// reason (naming the file and line) in `error`.
int read_grid_file_map(const char* path, RasterAccumulator* raster, RunError* error);

}  // namespace vork
