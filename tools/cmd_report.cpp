// "vork report": the HTML report of a finished run, from its summary file and
// its grid file, for runs that wrote none (a cluster run merged elsewhere).
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cli_parse.h"
#include "commands.h"
#include "output/html_report.h"
#include "output/raster_grid.h"
#include "output/summary_read.h"

namespace vork_tool {

namespace {

// The command as its usage errors name it.
const char kCommand[] = "vork report";

// Printed by fputs for --help, so it is plain text and never a format. The defaults it promises
// are carried out elsewhere: the grid file in cmd_report, the survey's name in
// write_html_of_summary and report_of_check. A change there has to be repeated here.
const char kReportUsage[] =
    "usage: vork report SUMMARY.json -o FILE.html [--grid GRID] [--title TEXT]\n"
    "\n"
    "Writes the QC report of a finished run as one self-contained HTML file\n"
    "(CSS and images inline, no script, nothing fetched from elsewhere), from\n"
    "the run's summary file (vork run --summary, vork merge --summary) and its\n"
    "grid file, which gives the map. The figures are the summary's, so they are\n"
    "those of the run's report. The summary of vork check (--summary) gives the\n"
    "check's page; it needs no grid file.\n"
    "\n"
    "options:\n"
    "  -o, --output FILE  the HTML file to write\n"
    "  --grid GRID        the run's grid file (default: the one the summary names)\n"
    "  --title TEXT       the survey's name (default: the job list's or the first\n"
    "                     file's name)\n"
    "  --help             this text\n"
    "\n"
    "Exit status: 0 written, 1 failed (the reason on standard error), 2 usage error.\n";

// parse_report_options tells these apart by their long names and puts whatever is neither --output
// nor --grid into the title, so a fourth entry needs a branch of its own there.
const CliOption kReportOptions[] = {
    {"--output", "-o", 1},
    {"--grid", nullptr, 1},
    {"--title", nullptr, 1},
};

// An empty grid or title means not given and takes its default later on; an empty output is
// refused while parsing.
struct ReportOptions {
    std::string summary, output, grid, title;
};

// Returns -1 to go on, or an exit status.
int parse_report_options(int argc, char** argv, ReportOptions* o) {
    CliScan scan;
    cli_scan_init(&scan, argc, argv, kReportOptions, sizeof kReportOptions / sizeof kReportOptions[0],
                  kCliDoubleDashEndsOptions);
    // Files are counted as they come and judged only when the arguments end: "a.json b.json"
    // counts 2 and is refused, although summary then holds b.json.
    int positional = 0;
    for (;;) {
        switch (cli_next(&scan)) {
        case CliEvent::done:
            if (positional != 1) return usage_errorf(kCommand, "%s", "expected one summary file");
            if (o->output.empty()) return usage_errorf(kCommand, "%s", "-o FILE.html is needed");
            return -1;
        case CliEvent::help: std::fputs(kReportUsage, stdout); return 0;
        case CliEvent::positional:
            ++positional;
            o->summary = scan.arg;
            break;
        case CliEvent::unknown_option: return usage_error(kCommand, unknown_option_text(&scan));
        case CliEvent::missing_value: return usage_errorf(kCommand, "%s needs a value", scan.option->name);
        case CliEvent::option:
            if (!std::strcmp(scan.option->name, "--output")) o->output = scan.value;
            else if (!std::strcmp(scan.option->name, "--grid")) o->grid = scan.value;
            else o->title = scan.value;
            break;
        }
    }
}

// The report would overwrite one of its inputs.
int check_report_output(const ReportOptions* o, const std::string& grid) {
    std::string reason;
    if (!check_output_path(o->output, &reason)) return usage_errorf(kCommand, "%s", reason.c_str());
    if (same_existing_or_new_file(o->output, o->summary))
        return usage_errorf(kCommand, "the HTML report would overwrite the summary file %s", o->summary.c_str());
    // The grid name is the one cmd_report has settled, so a grid file named only inside the
    // summary is protected as well.
    if (same_existing_or_new_file(o->output, grid))
        return usage_errorf(kCommand, "the HTML report would overwrite the grid file %s", grid.c_str());
    return -1;
}

// When the run ended: the summary file was written then.
int64_t summary_time(const char* path) {
    struct stat st;
    // This is the modification time, so rewriting the summary moves the date of the page; 0 stands
    // for a file that stat cannot reach.
    return stat(path, &st) == 0 ? static_cast<int64_t>(st.st_mtime) : 0;
}

int fail(const char* reason) {
    std::fprintf(stderr, "vork report: %s\n", reason);
    return 1;
}

// The page of a check's summary; -1 when `path` holds none (the run's
// reason stands), else the exit status.
int report_of_check(const ReportOptions* o, const std::string& command) {
    // A separate error, so that a failed attempt here leaves the caller's reason from reading the
    // file as a run's summary untouched.
    vork::RunError error = {VORK_OK, ""};
    vork::SavedCheck saved;
    if (!vork::read_saved_check(o->summary.c_str(), &saved, &error)) return -1;
    std::string reason;
    if (!check_output_path(o->output, &reason)) return usage_errorf(kCommand, "%s", reason.c_str());
    if (same_existing_or_new_file(o->output, o->summary))
        return usage_errorf(kCommand, "the HTML report would overwrite the summary file %s", o->summary.c_str());
    // A check that names no file gives null here, and the survey's name then has no file to go by.
    const char* first_file = saved.file_paths.empty() ? nullptr : saved.file_paths[0].c_str();
    std::string title = o->title.empty() ? vork::survey_name_of(nullptr, first_file) : o->title;
    std::string date = vork::html_date_text(summary_time(o->summary.c_str()));
    // The page only points at the report and the strings, so saved, title and date have to live
    // until write_check_html returns.
    vork::CheckHtmlInputs page = {&saved.report, title.c_str(), date.c_str(), command.c_str()};
    return vork::write_check_html(&page, o->output.c_str(), &error) ? 0 : fail(error.text);
}

}  // namespace

// Shared by vork report and by vork run, which writes its page again after a checkpoint test.
// Returns 1, or 0 with the reason in *reason; it prints nothing, so each caller words its own
// message.
int write_html_of_summary(const HtmlOfSummary* request, std::string* reason) {
    vork::RunError error = {VORK_OK, ""};
    vork::SavedSummary saved;
    if (!vork::read_saved_summary(request->summary, &saved, &error)) {
        *reason = error.text;
        return 0;
    }
    // A grid file given by the caller wins; null and the empty string both mean the one named in
    // the summary.
    std::string grid = request->grid && *request->grid ? request->grid : saved.grid;
    if (grid.empty()) {
        *reason = "the summary names no grid file; give it with --grid";
        return 0;
    }
    vork::RasterAccumulator raster;
    // The accumulator needs the run's cell size before the grid file is read into it. The returns
    // above come before this point and so have nothing to free.
    vork::raster_accumulator_init(&raster, saved.cell_size_m);
    int ok = vork::read_grid_file_map(grid.c_str(), &raster, &error);
    if (ok) {
        vork::SummaryInputs inputs;
        vork::saved_summary_inputs(&saved, &inputs);
        const char* first_file = saved.file_paths.empty() ? nullptr : saved.file_paths[0].c_str();
        std::string title = request->title && *request->title ? std::string(request->title)
                                                              : vork::survey_name_of(inputs.job_list, first_file);
        std::string date = vork::html_date_text(summary_time(request->summary));
        std::string source = "the summary file " + std::string(request->summary) + " and the grid file " + grid;
        vork::HtmlInputs html;
        // Fields not set below stay null or zero.
        std::memset(&html, 0, sizeof html);
        html.run = &inputs;
        html.title = title.c_str();
        html.date = date.c_str();
        html.command_line = request->command_line;
        html.source_note = request->name_source ? source.c_str() : nullptr;
        html.map = &raster;
        html.map_from_grid_file = 1;
        html.separation_limit_m = saved.separation_limit_m;
        html.crs = saved.crs.empty() ? nullptr : saved.crs.c_str();
        html.crs_note = saved.crs_note.c_str();
        // The checkpoint section is handed over only when the summary holds a check.
        html.checks = saved.has_check ? &saved.check.report : nullptr;
        ok = vork::write_html_report(&html, request->output, &error);
    }
    // Reached whether the grid file was read or not and whether the page was written or not, so
    // the accumulator is freed once on each path.
    vork::free_raster_accumulator(&raster);
    if (!ok) *reason = error.text;
    return ok;
}

int cmd_report(int argc, char** argv) {
    ReportOptions o;
    int status = parse_report_options(argc, argv, &o);
    if (status >= 0) return status;
    // Asked after the options, so --help and usage errors answer the same in a build that cannot
    // write the page.
    if (!vork::can_write_html()) return fail("this build of vork cannot write the HTML report (its map needs cairo)");
    vork::RunError error = {VORK_OK, ""};
    std::string command = command_line_text(argc, argv);
    vork::SavedSummary saved;
    // The file is tried as a run's summary first and as a check's second. If it is neither, the
    // reason told is the one from this first reading.
    if (!vork::read_saved_summary(o.summary.c_str(), &saved, &error)) {
        status = report_of_check(&o, command);
        return status >= 0 ? status : fail(error.text);
    }
    std::string grid = o.grid.empty() ? saved.grid : o.grid;
    if (grid.empty()) return fail("the summary names no grid file; give it with --grid");
    status = check_report_output(&o, grid);
    if (status >= 0) return status;
    // The summary is read again in there; the reading above served to find the grid name for the
    // overwrite check. The closing 1 asks for the note that names the source files.
    HtmlOfSummary request = {o.summary.c_str(), grid.c_str(), o.output.c_str(), o.title.c_str(), command.c_str(), 1};
    std::string reason;
    return write_html_of_summary(&request, &reason) ? 0 : fail(reason.c_str());
}

}  // namespace vork_tool
