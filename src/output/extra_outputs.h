// The outputs a run writes beyond the report and the grid file, when asked:
// the summary file, the GeoTIFF, the separation image and the HTML report. They are written
// after the report from the same summary, with the verdicts of the run's
// requirement; none of them changes the report, the grid file or the
// progress lines.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/run_error.h"
#include "output/raster_grid.h"
#include "output/run_log.h"
#include "output/summary_json.h"
#include "output/verdict.h"
#include "stats/pair_table.h"
#include "stats/run_summary.h"

namespace vork {

// What was asked for.
struct ExtraRequest {
    const char* summary_path;      // null: none
    const char* geotiff_path;      // null: none
    const char* separation_path;   // null: none
    int32_t crs_epsg;              // > 0: the rasters' system, whatever the files say
    Requirement requirement;
    int keep_raster;               // the host takes the raster's values
    const char* html_path;         // null: none
    const char* html_title;        // null: the survey's name from the job list or the files
    const char* command_line;      // null: not known
    const char* first_point_file;  // names the survey when there is no job list
    int64_t end_time;              // seconds since 1970, the HTML report's date
    char survey[256];              // the survey's name for the images' titles; "" when none
};

// The coordinate system of the rasters as the run finds it: the first LAS
// file's, unless the request names one.
struct RasterCrsState {
    int found;            // a point file has been looked at
    int32_t epsg;
    char* wkt;            // vork_malloc'ed
    char note[200];
    int differs;          // a later file declares another system
};

// The state the extra outputs collect during a run.
struct ExtraState {
    RunFileLog files;
    RasterAccumulator raster;   // filled only when a raster is asked for
    int want_raster;            // a raster is written or kept for the host
    RasterCrsState crs;
};

// Reads "EPSG:n" (the prefix in any case, n from 1 to 999999) into *epsg.
// Returns 1, or 0 for any other text: a coordinate system given by the user
// is only ever an EPSG code, never a file name or an address to fetch.
int parse_epsg(const char* text, int32_t* epsg);

// 1 when a raster output is asked for.
int wants_raster(const ExtraRequest* request);

// 1 when the run collects its sub-areas on the regular grid: for a raster
// or for the HTML report's map.
int wants_sub_areas(const ExtraRequest* request);

// Prepares the state for a run with the given cell size (metres).
void init_extra_state(ExtraState* state, const ExtraRequest* request, double cell_size_m);

// Records the system a point file declares (epsg > 0, or wkt, or neither
// with a note). The first file's stays; a later different one is noted.
// Returns 1, or 0 when memory for the WKT copy is exhausted.
int note_file_crs(RasterCrsState* crs, int32_t epsg, const char* wkt, const char* note);

void free_extra_state(ExtraState* state);

// The system the rasters carry: the request's, else the first file's.
void raster_crs_of(const ExtraRequest* request, const RasterCrsState* state, RasterCrs* crs);

// The separation image's RMS limit: the requirement's, else 0.08 m.
double separation_limit(const Requirement* requirement);

// Judges the run and writes every extra output asked for. `inputs` carries
// the run's settings (its summary, pairs, verdicts and raster fields are
// filled here). On success returns 1 with the verdicts in *verdicts (to be
// released by the caller) and, when the rasters have no coordinate system,
// a warning in `warning`. On failure returns 0 with the reason in `error`;
// nothing is left in *verdicts.
int write_extra_outputs(const ExtraRequest* request, ExtraState* state, SummaryInputs* inputs,
                        const RunSummary* summary, const PairTable* pairs, RunVerdicts* verdicts,
                        char* warning, size_t warning_size, RunError* error);

}  // namespace vork
