// `vork info FILE`: a short summary of a point file or a LAS file (format,
// points, units, extent in metres, points per flightline and per class).
// Every format streams through its point source in batches, with the header
// checks the loader makes.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli_parse.h"
#include "commands.h"
#include "points/las_crs.h"
#include "point_info.h"
#include "points/point_source.h"
#include "points/time_lines.h"

namespace vork_tool {

namespace {

// Opens one file as a point source, pulls its records through in batches, and prints what they add
// up to. Each batch goes into the point summary and, when a GPS gap was asked for, into a time
// summary that keeps one set of segments for the whole file and one per point source ID. Printing
// waits until the stream has ended and the source is closed, so a read error leaves no half
// summary on stdout. A file whose coordinates a run refuses is described from its header alone.
// Failures met while reading are noted on the source and come out as one line on stderr with exit
// status 1.
constexpr size_t kBatchRecords = 16384;

// The command as its usage errors name it.
const char kCommand[] = "vork info";

// The "thousand IDs" of the last sentence is kManyIds, so a change to that constant has to be made
// in this text too.
const char kInfoUsage[] =
    "usage: vork info [--gps-gap SECONDS] FILE\n"
    "Prints a summary of the point, LAS or LAZ file FILE: format, points, units per metre,\n"
    "extent in metres, points per flightline (in order of first appearance) and per class.\n"
    "With --gps-gap (LAS or LAZ files with GPS time), also the GPS-time span of the file and of\n"
    "every point source ID, and the time segments each holds (a gap longer than SECONDS\n"
    "starts a new segment), with a warning where the IDs do not look like flightline\n"
    "numbers: one ID in several segments, or a thousand IDs or more.\n";

// A survey has a handful of flightlines; this many IDs are something else.
constexpr size_t kManyIds = 1000;

// GPS-time segments of the whole file and of each point source ID.
struct TimeSummary {
    // In seconds; kept here because the segment list of an ID is set up only when that ID first
    // appears.
    double gap;
    // Takes the time of every point whatever its ID, so its segments are those of the file as a
    // whole.
    vork::TimeLines all;
    std::vector<int32_t> slot;            // per ID: index in `per_id`, -1 while unseen
    // Grows in order of first appearance and is reached through `slot`, so a file with five IDs
    // holds five lists and not 65536.
    std::vector<vork::TimeLines> per_id;
};

// The slot table gets an entry for each 16-bit ID, 0 to 65535, so a record's ID can index it
// without a search. Pair each call with time_summary_free.
void time_summary_init(TimeSummary* t, double gap) {
    t->gap = gap;
    vork::time_lines_init(&t->all, gap);
    t->slot.assign(65536, -1);
}

// The segment lists are released by hand through time_lines_free; the two vectors release only
// their own storage.
void time_summary_free(TimeSummary* t) {
    vork::time_lines_free(&t->all);
    for (vork::TimeLines& lines : t->per_id) vork::time_lines_free(&lines);
}

// Returns 1, or 0 with the reason in `source`'s error.
int time_summary_add(TimeSummary* t, vork::PointSource* source, const vork::PointRecord* records,
                     const vork::PointExtras* extras, size_t count) {
    // points_done already includes this batch, so the difference is the number of its first point,
    // counted from 0. In a second full batch points_done is 32768 and count 16384: first is 16384,
    // and a bad time at i = 5 is reported as point 16389.
    uint64_t first = source->points_done - count;
    for (size_t i = 0; i < count; ++i) {
        // Infinities and NaN are stopped here, before they reach the segment lists, where gaps
        // between times are compared.
        if (!std::isfinite(extras[i].gps_time))
            return vork::point_source_fail(source, VORK_ERROR_POINT_FILE,
                                           "point %llu has a GPS time that is not a number",
                                           static_cast<unsigned long long>(first + i));
        // This points into `slot`, which keeps its size, so it stays valid while `per_id` grows
        // below.
        int32_t* slot = &t->slot[records[i].line];
        if (*slot < 0) {
            *slot = static_cast<int32_t>(t->per_id.size());
            // The slot was set to the size before this append, which is the index the new list
            // gets: the third new ID finds two lists and takes slot 2.
            t->per_id.emplace_back();
            vork::time_lines_init(&t->per_id.back(), t->gap);
        }
        // Each time is added twice, to the file's list and to its ID's list; if either add fails,
        // the whole summary stops as out of memory.
        if (!vork::time_lines_add(&t->all, extras[i].gps_time) ||
            !vork::time_lines_add(&t->per_id[*slot], extras[i].gps_time))
            return vork::point_source_fail(source, VORK_ERROR_MEMORY, "out of memory");
    }
    return 1;
}

// Closes the file's list and each ID's list once the last point is in. The segment counts and
// spans are printed only after this has succeeded; 0 stops at the first list that fails, and the
// caller reports it as out of memory.
int time_summary_finish(TimeSummary* t) {
    if (!vork::time_lines_finish(&t->all)) return 0;
    for (vork::TimeLines& lines : t->per_id)
        if (!vork::time_lines_finish(&lines)) return 0;
    return 1;
}

// From the start of the first segment to the end of the last, gaps included. It reads segments[0]
// and segments[count - 1], so the list must hold at least one segment.
void print_span(FILE* out, const vork::TimeLines* lines) {
    std::fprintf(out, "%.6f to %.6f s", lines->segments[0].first, lines->segments[lines->count - 1].last);
}

// The IDs must be ones that time_summary_add has seen, since an unseen ID has slot -1 and no list.
// The caller passes the point summary's line order, which was built from the same batches.
void time_summary_print(FILE* out, const TimeSummary* t, const std::vector<uint16_t>& ids) {
    // Without a segment there is no span to print, so a file without points ends here.
    if (t->all.count == 0) {
        std::fprintf(out, "%-17snone\n", "GPS time");
        return;
    }
    std::fprintf(out, "%-17s", "GPS time");
    print_span(out, &t->all);
    std::fprintf(out, "\n%-17s%zu (gaps longer than %g s)\n", "time segments", t->all.count, t->gap);
    std::fprintf(out, "%-17s%zu\n", "point source IDs", ids.size());
    for (uint16_t id : ids) {
        const vork::TimeLines* lines = &t->per_id[t->slot[id]];
        std::fprintf(out, "  %-15u", static_cast<unsigned>(id));
        print_span(out, lines);
        std::fprintf(out, ", %zu segment%s\n", lines->count, lines->count == 1 ? "" : "s");
    }
    // A second pass over the IDs puts the warnings together below the table instead of between its
    // rows.
    for (uint16_t id : ids) {
        const vork::TimeLines* lines = &t->per_id[t->slot[id]];
        if (lines->count > 1)
            std::fprintf(out,
                         "warning: point source ID %u lies in %zu time segments more than %g s apart: "
                         "one ID for several flightlines? (vork run --recover-flightlines %g)\n",
                         static_cast<unsigned>(id), lines->count, t->gap, t->gap);
    }
    // The limit itself counts: 999 IDs pass silently and 1000 give the warning.
    if (ids.size() >= kManyIds)
        std::fprintf(out,
                     "warning: %zu point source IDs, where a survey has a handful of flightlines: the "
                     "IDs may not be flightline numbers (vork run --recover-flightlines %g)\n",
                     ids.size(), t->gap);
}

// Streams every point of the opened source into the summary, and into the
// time summary when there is one.
int summarise(vork::PointSource* source, PointSummary* summary, TimeSummary* times) {
    std::vector<vork::PointRecord> records(kBatchRecords);
    // Stays empty when no time summary is wanted; the source is then given a null pointer and no
    // GPS times are asked for.
    std::vector<vork::PointExtras> extras(times ? kBatchRecords : 0);
    for (;;) {
        size_t count = 0;
        if (!vork::point_source_fill_extras(source, records.data(), times ? extras.data() : nullptr,
                                            records.size(), &count))
            return 0;
        // A count of 0 marks the end of the points. The result is 1 without a time summary or when
        // its lists close, and otherwise the failure noted on the source.
        if (count == 0) return !times || time_summary_finish(times) ||
                               vork::point_source_fail(source, VORK_ERROR_MEMORY, "out of memory");
        point_summary_add(summary, records.data(), count);
        if (times && !time_summary_add(times, source, records.data(), extras.data(), count)) return 0;
    }
}

// Refuses a time summary of a file without GPS times.
int check_times(vork::PointSource* source) {
    // The header says which extras the records carry, so a file without GPS times is refused
    // before any point is read.
    if (source->header.extras & vork::kPointExtraGpsTime) return 1;
    return vork::point_source_fail(source, VORK_ERROR_POINT_FILE, "this file (%s) has no GPS times",
                                   source->header.description);
}

// The short name of a declared unit for the axis labels.
const char* unit_label(const vork::LinearUnit* unit) {
    // A unit that is not known to differ from the metre gets "m" as its label.
    if (!vork::unit_is_not_metre(unit)) return "m";
    // The US survey foot is 1200/3937 = 0.3048006096 m, about 6e-7 above the international foot of
    // 0.3048 m. The tolerance of 1e-9 is far below that difference, so the two feet are never
    // mistaken for each other.
    if (std::fabs(unit->metres - 1200.0 / 3937.0) < 1e-9) return "US ft";
    if (std::fabs(unit->metres - 0.3048) < 1e-9) return "ft";
    return unit->name;
}

// What the coordinate system in the file's header says of the units.
struct DeclaredUnits {
    // A metres value of 0 or less stands for an axis whose unit is not declared.
    vork::LinearUnit horizontal, vertical;
    int declares_system;
};

void take_declared_units(const vork::LasCrs* crs, DeclaredUnits* units) {
    units->horizontal = crs->horizontal;
    units->vertical = crs->vertical;
    // Either an EPSG code or a WKT text counts as a declared system, even if no unit could be
    // taken from it.
    units->declares_system = crs->epsg > 0 || crs->wkt != nullptr;
}

// Lines on the units: a system not in metres, which vork run refuses, and
// a file without any system whose coordinates look like geographic degrees.
void print_unit_notes(const DeclaredUnits* units, const vork::PointFileHeader* header, const PointSummary* summary) {
    // One axis in another unit is enough for the line, which then names both axes.
    if (vork::unit_is_not_metre(&units->horizontal) || vork::unit_is_not_metre(&units->vertical))
        std::printf("%-17shorizontal %s, vertical %s (vork run measures in metres and refuses this file)\n",
                    "units", units->horizontal.metres > 0 ? units->horizontal.name : "not declared",
                    units->vertical.metres > 0 ? units->vertical.name : "not declared");
    // The degree check needs a file that declares no system, at least one point for the minimum
    // and maximum to mean anything, and a positive scale to divide by.
    if (units->declares_system || summary->points == 0 || header->units_per_metre <= 0) return;
    double upm = header->units_per_metre;
    // The summary holds stored coordinates, so the offset comes off before the scale: a stored
    // 1250 with offset 250 and 100 units per metre is 10.
    double x0 = (summary->min[0] - header->x_offset) / upm, x1 = (summary->max[0] - header->x_offset) / upm;
    double y0 = (summary->min[1] - header->y_offset) / upm, y1 = (summary->max[1] - header->y_offset) / upm;
    if (x0 >= -180.0 && x1 <= 180.0 && y0 >= -90.0 && y1 <= 90.0)
        std::fprintf(stderr,
                     "vork: warning: the file declares no coordinate system and its x and y lie within "
                     "-180..180 and -90..90: they look like geographic degrees, not metres\n");
}

// Returns the exit status. The source, the file and the time summary are released on every path
// that follows a successful fopen.
int info_file(const char* path, double gps_gap) {
    FILE* in = std::fopen(path, "rb");
    if (!in) {
        std::fprintf(stderr, "vork: %s: %s\n", path, std::strerror(errno));
        return 1;
    }
    DeclaredUnits units;
    // Zeroed because the axis labels below are made even when the open fails and no units were
    // taken.
    std::memset(&units, 0, sizeof units);
    PointSummary summary;
    point_summary_init(&summary);
    TimeSummary times;
    time_summary_init(&times, gps_gap);
    // The time summary is set up in any case, so that it can be freed without a test; this pointer
    // is what tells the other functions whether it was asked for.
    TimeSummary* asked = gps_gap > 0.0 ? &times : nullptr;
    // The header checks are the loader's: the same source reads the file.
    // A file whose coordinates a run refuses is described from its header.
    vork::PointSource source;
    vork::RunError reason{};
    int ok = vork::point_source_open_any_units(&source, in, &reason);
    if (ok) take_declared_units(&source.header.crs, &units);
    // A label can be the unit's own name and not a copy, so `units` has to outlive `labels`.
    const AxisUnits labels = {unit_label(&units.horizontal), unit_label(&units.vertical)};
    // The file opened, but a run would refuse its coordinates; the refusal's text is what marks
    // this.
    bool refused = ok && source.header.run_refusal.text[0] != '\0';
    // GPS times are checked first, so a request that cannot be met fails before the points are
    // streamed.
    if (ok && !refused) ok = (!asked || check_times(&source)) && summarise(&source, &summary, asked);
    // A refused file has no points read, so --gps-gap has nothing to work on and the refusal
    // becomes an error.
    if (ok && refused && asked)
        ok = vork::point_source_fail(&source, VORK_ERROR_POINT_FILE, "%s", source.header.run_refusal.text);
    vork::point_source_close(&source);
    std::fclose(in);
    if (ok && refused) {
        std::printf("%-17s%s\n", "file", path);
        header_summary_print(stdout, &source.header);
    } else if (ok) {
        std::printf("%-17s%s\n", "file", path);
        point_summary_print(stdout, source.header.description, &source.header.point_header, &summary, &labels);
        print_unit_notes(&units, &source.header.point_header, &summary);
        // The line order gives the IDs in order of first appearance, the order the flightlines are
        // listed in.
        if (asked) time_summary_print(stdout, asked, summary.line_order);
    } else {
        std::fprintf(stderr, "vork: %s: %s\n", path, reason.text);
    }
    time_summary_free(&times);
    return ok ? 0 : 1;
}

// Name, short form (none here), and 1 for an option that takes a value.
const CliOption kInfoOptions[] = {{"--gps-gap", nullptr, 1}};

}  // namespace

// Scans the arguments and then hands one path to info_file. Usage errors return at once, before
// any file is opened; a gap of 0.0 means --gps-gap was not given.
int cmd_info(int argc, char** argv) {
    std::vector<const char*> paths;
    double gps_gap = 0.0;
    CliScan scan;
    // The 1 is the number of rows in kInfoOptions and has to grow with the table.
    cli_scan_init(&scan, argc, argv, kInfoOptions, 1, kCliDoubleDashEndsOptions);
    for (CliEvent event = cli_next(&scan); event != CliEvent::done; event = cli_next(&scan)) {
        switch (event) {
        case CliEvent::help: std::fputs(kInfoUsage, stdout); return 0;
        case CliEvent::positional: paths.push_back(scan.arg); break;
        case CliEvent::unknown_option: return usage_error(kCommand, unknown_option_text(&scan).c_str());
        case CliEvent::missing_value: return usage_error(kCommand, "--gps-gap needs a value");
        // With a single row in the table the option can only be --gps-gap, so its name is not
        // looked at. A second option would need a test here.
        case CliEvent::option:
            // The range test is written as a negated "is good", so NaN fails it as well as 0,
            // negative numbers and infinity. Since 0 is refused, it can stand for "not given".
            if (!parse_double(scan.value, &gps_gap) || !(gps_gap > 0.0 && std::isfinite(gps_gap)))
                return usage_error(kCommand, "--gps-gap takes a positive number of seconds");
            break;
        case CliEvent::done: break;
        }
    }
    if (paths.size() != 1) return usage_error(kCommand, "expected one point, LAS or LAZ file");
    return info_file(paths[0], gps_gap);
}

}  // namespace vork_tool
