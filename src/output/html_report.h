// The QC report as one self-contained HTML document: the run's summary
// record (the numbers the report prints, in the report's formats), the pair
// table, the verdicts and a downsampled separation map, with CSS and images
// inline, no script and no reference outside the file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/run_error.h"
#include "output/check_outputs.h"
#include "output/raster_grid.h"
#include "output/summary_json.h"

namespace vork {

struct HtmlInputs {
    const SummaryInputs* run;       // what the summary file prints (summary, pairs, verdicts, files)
    const char* title;              // the survey's name
    const char* date;               // when the run ended, as text
    const char* command_line;       // null when not known
    const char* source_note;        // null, or where the figures come from (a saved summary)
    const RasterAccumulator* map;   // the run's sub-areas; null: no map
    int map_from_grid_file;         // the map's values are the grid file's rounded RMS values
    double separation_limit_m;
    const char* crs;                // "EPSG:n" or WKT; null when none is known
    const char* crs_note;           // why there is none
    const CheckReport* checks;      // the test against checkpoints; null: none was run
};

// The page of an accuracy check alone (vork check --html).
struct CheckHtmlInputs {
    const CheckReport* report;
    const char* title;              // the survey's name
    const char* date;
    const char* command_line;       // null when not known
};

// The document's text. Returns 1, or 0 with the reason in `error` (memory,
// or a map that cannot be drawn).
int render_html_report(const HtmlInputs* in, std::string* html, RunError* error);

// Writes the document to `path` (under a temporary name beside it, renamed
// when complete). Returns 1, or 0 with the reason in `error` and no file.
int write_html_report(const HtmlInputs* in, const char* path, RunError* error);

// The check's page: title, verdicts, survey, the checkpoint section and the
// settings; written as write_html_report writes. Returns 1, or 0 with the
// reason in `error` and no file.
int render_check_html(const CheckHtmlInputs* in, std::string* html, RunError* error);
int write_check_html(const CheckHtmlInputs* in, const char* path, RunError* error);

// 1 when this build can write the HTML report (its map needs cairo's PNG
// encoder).
int can_write_html();

// The survey's name as the title shows it: the job list's file name, else
// the first point file's, without folder and extension.
std::string survey_name_of(const char* job_list, const char* first_file);

// "YYYY-MM-DD HH:MM UTC" of `seconds` since 1970; the time of
// SOURCE_DATE_EPOCH when that is set (reproducible documents).
std::string html_date_text(int64_t seconds);

}  // namespace vork
