// The machine-readable summary of a run: one JSON document printed from the
// same records as the report (the summary, the pair table, the verdicts), so
// every number in it is the one the report rounds.
#pragma once
#include <cstddef>
#include <cstdint>

#include "output/raster_write.h"
#include "output/run_log.h"
#include "output/verdict.h"
#include "stats/density.h"
#include "stats/line_bias.h"
#include "stats/pair_table.h"
#include "stats/precision.h"
#include "stats/run_summary.h"
#include "stats/run_totals.h"
#include "stats/scan_fit.h"

namespace vork {

struct SummaryInputs {
    const char* version;
    const char* outcome;            // "completed" or "completed with gaps"
    const char* job_list;           // null when the files were given directly
    const char* report;
    const char* grid;
    int32_t class_count;
    const int32_t* classes;
    double cell_size_m;
    double dz_limit_m;
    const RunFileLog* files;
    const RunSummary* summary;
    const PairTable* pairs;
    const Requirement* requirement;
    const RunVerdicts* verdicts;
    int32_t dropped_count;
    const SquarePlace* dropped;
    const char* geotiff;            // null when not written
    const char* separation;         // null when not written
    double separation_limit_m;
    const RasterCrs* crs;           // of the rasters; null when none were asked for
    int32_t one_point_set;          // 1: the point files were read as one point set (the key "merge")
    const char* returns;            // the returns compared: "all", "last", "single"; null: all
    double max_slope_deg;           // the slope limit; 0: none
    double recover_flightlines_s;   // the GPS-time gap that numbered the flightlines; 0: IDs kept
    const LineBias* line_bias;      // null when not asked for (no "line_bias" field)
    const DensityTotals* density;   // null when not asked for (no "density" field)
    const PrecisionTotals* precision;   // null when not asked for (no "precision" field)
    const ScanFit* scan_fit;        // null when not asked for (no "scan_angle_fit" field)
    const RunTotals* totals;        // the line table the scan fit is indexed by
};

// Writes the document to `path` (under a temporary name, renamed when
// complete). Returns 1, or 0 with the reason in `error` and no file written.
int write_summary_json(const SummaryInputs* inputs, const char* path, RunError* error);

}  // namespace vork
