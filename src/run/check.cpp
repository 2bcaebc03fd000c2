// vork_check: the absolute vertical accuracy of the surface of the selected
// classes against surveyed checkpoints. The point files are read once, as
// one point set; only the selected points around the squares that hold
// checkpoints are kept, each such square is triangulated on a thread of
// its own, and the checkpoints' heights are taken on its TIN. The figures
// are then formed in the checkpoints' order on the calling thread, so every
// thread count gives the same bytes.
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "base/output_place.h"
#include "base/cpu_count.h"
#include "base/fault.h"
#include "base/file_identity.h"
#include "base/numeric.h"
#include "compare/check_squares.h"
#include "output/check_outputs.h"
#include "output/html_report.h"
#include "points/checkpoint_read.h"
#include "points/point_set.h"
#include "points/point_source.h"
#include "run/last_error.h"
#include "tin/tin.h"
#include "vork.h"

namespace vork {

namespace {

// Points are read in batches of this many records, so the memory used for reading does not grow
// with the size of the point files.
constexpr size_t kBatch = 65536;
constexpr double kSquareMetres = 100.0;
// With no max edge given, the band has this width. It has to be fixed before any point is read,
// when the spacing is still unknown, so choose_max_edge later holds the derived edge to half of
// it.
constexpr double kMinBandMetres = 10.0;
constexpr double kMaxEdgeLimitMetres = 25.0;   // the band (twice the edge) stays below half a square
// Turns the nominal spacing into the default max edge: points 0.5 m apart give an edge limit of
// 1.5 m.
constexpr double kSpacingsPerEdge = 3.0;
constexpr double kCellMetres = 5.0;             // the windows around checkpoints are whole cells

// Bounds of all points read from one file, in frame units. The four limits mean something only
// once has_points is 1; until then they are zero, which is also a valid coordinate.
struct FileExtent {
    int has_points;
    int32_t min_u, max_u, min_v, max_v;
};

// What the result's lists own until the next call.
struct CheckStore {
    // Holds the strings that the ids and groups in `checkpoints` point to, so it must live as long
    // as they do.
    CheckpointList list;
    VorkCheckpointResult* checkpoints;
    VorkCheckGroup* groups;
    char** group_names;
    // Names copied so far, counted up as each copy succeeds, so that release_store frees the right
    // number even after a build that stopped half-way.
    int32_t group_count;
};

// Everything one call works with. It is created zeroed, and free_run relies on that: a call may
// stop at any stage, and what was not reached is then still null or 0. It must stay where it is,
// as `classes` may point at its own default_class.
struct CheckRun {
    // A copy of the struct only: the paths and lists it points to remain the caller's and must
    // last for the whole call.
    VorkCheckOptions o;
    RunError error;
    CheckpointList list;
    int32_t class_count;
    const int32_t* classes;
    int32_t default_class;
    // Indexed by class code, 1 for a class whose points form the surface.
    uint8_t selected[256];
    int32_t source_count;
    FILE** streams;
    PointSource* sources;
    CheckFileEntry* files;
    FileExtent* extents;
    PointFileHeader frame;
    CheckPlace* places;        // the checkpoints inside the frame's range
    int32_t* place_of;         // per checkpoint: its index among places, -1 beyond the frame
    int32_t place_count;
    CheckSquares squares;
    int32_t* members;          // places sorted by square, in checkpoint order within one
    int32_t* member_first;     // per square, its first entry in members (count + 1 entries)
    CheckHeight* heights;      // per entry of members
    int32_t* member_slot;      // per place, its entry in members
    // All three are in metres. Each is multiplied by units_per_metre where it meets coordinates of
    // the frame.
    double max_edge_m, nominal_spacing_m, band_m;
    CheckpointRow* rows;
    int64_t points_read;
    // One warning a line, each ended by a newline.
    std::string warnings;
};

// The attribute lets the compiler check the arguments against the format: the format is parameter
// 2 and its arguments start at parameter 3.
void warn(CheckRun* run, const char* format, ...) __attribute__((format(printf, 2, 3)));
void warn(CheckRun* run, const char* format, ...) {
    // A longer message is cut to 399 characters; vsnprintf still ends it with a null.
    char text[400];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    run->warnings += text;
    run->warnings += '\n';
}

// Returns set_run_error's result, which callers pass on as their own 0. The text goes through
// "%s", so a percent sign in it is printed as it stands.
int fail_argument(CheckRun* run, const char* text) { return set_run_error(&run->error, VORK_ERROR_ARGUMENT, "%s", text); }

// Looks at the options alone, before any file is opened, so that a wrong argument is reported
// without reading a survey. Later steps lean on it: at least one point file, no null path, finite
// limits, and a quality level whose name is known.
int check_limits(CheckRun* run) {
    const VorkCheckOptions* o = &run->o;
    if (o->point_file_count < 1 || !o->point_files) return fail_argument(run, "no point file to check");
    for (int32_t k = 0; k < o->point_file_count; ++k)
        if (!o->point_files[k]) return fail_argument(run, "a point file path is null");
    // Both sides are 0 or 1, and equal sides mean an error. A path with a count of 0 gives 0 == 1
    // and passes; a path with 5 checkpoints gives 0 == 0, and neither of them gives 1 == 1, so
    // both of these are refused.
    if (!o->checkpoints_path == !(o->checkpoint_count > 0))
        return fail_argument(run, "give the checkpoints either as a file or as a list");
    if (o->checkpoint_count > 0 && !o->checkpoints) return fail_argument(run, "the checkpoint list is null");
    if (o->class_count < 0 || (o->class_count > 0 && !o->classes)) return fail_argument(run, "bad class list");
    if (o->thread_count < 0) return fail_argument(run, "the thread count is negative");
    // Written as a negated range so that NaN is refused too: every comparison with NaN is false.
    // The same form guards the RMSE and the limits below.
    if (!(o->max_edge >= 0.0 && o->max_edge <= kMaxEdgeLimitMetres))
        return fail_argument(run, "max edge must be a number from 0 (three times the nominal spacing) to 25 m");
    if (!(o->checkpoint_rmse >= 0.0 && std::isfinite(o->checkpoint_rmse)))
        return fail_argument(run, "the checkpoints' RMSEz must be a finite number of 0 or more");
    if (!(o->max_nva >= 0.0 && std::isfinite(o->max_nva)) || !(o->max_vva >= 0.0 && std::isfinite(o->max_vva)))
        return fail_argument(run, "the NVA and VVA limits must be finite numbers of 0 or more");
    if (o->require_class && (o->max_nva > 0.0 || o->max_vva > 0.0))
        return fail_argument(run, "give a quality level or explicit limits, not both");
    // Filled only to learn whether the name is known; judge looks the level up again when it needs
    // the limits.
    CheckRequirement level;
    if (o->require_class && !check_requirement_of_level(o->require_class, &level))
        return set_run_error(&run->error, VORK_ERROR_ARGUMENT, "unknown quality level '%s' (QL0, QL1, QL2 or QL3)",
                             o->require_class);
    if (o->summary_append && !o->summary_path) return fail_argument(run, "nothing to append to: no summary path");
    if (o->summary_path && !check_summary_available())
        return fail_argument(run, "this build of vork has no JSON support: it writes no summary");
    return 1;
}

// The table, the summary and the page may name neither an input nor each other (the
// summary added to a run's is that run's output, and is read back).
int check_outputs_are_not_inputs(CheckRun* run) {
    // Files are compared by identity rather than by path text, so two spellings of one path are
    // still found to be one file. An output whose identity is not known is passed over.
    const VorkCheckOptions* o = &run->o;
    const char* outputs[] = {o->csv_path, o->summary_path, o->html_path};
    FileIdentity out[3], in;
    int known[3] = {0, 0, 0};
    // Marks the entries of `out` that were filled; the comparisons between outputs read only
    // those.
    for (int k = 0; k < 3; ++k) {
        if (!outputs[k]) continue;
        if (file_identity(outputs[k], &out[k]) != IdentityResult::known) continue;
        known[k] = 1;
        // The outputs are taken in the order table, summary, page, and each is compared with the
        // ones before it. When k is 1 only the table can be known already.
        if (k == 1 && known[0] && same_file(&out[0], &out[1]))
            return set_run_error(&run->error, VORK_ERROR_ARGUMENT, "the table and the summary are one file: %s", outputs[k]);
        // The first part of the condition keeps this loop to the page (k is 2), which is compared
        // with the table and then with the summary.
        for (int j = 0; k == 2 && j < 2; ++j)
            if (known[j] && same_file(&out[j], &out[k]))
                return set_run_error(&run->error, VORK_ERROR_ARGUMENT, "the HTML page and the %s are one file: %s",
                                     j == 0 ? "table" : "summary", outputs[k]);
        if (o->checkpoints_path && file_identity(o->checkpoints_path, &in) == IdentityResult::known && same_file(&in, &out[k]))
            return set_run_error(&run->error, VORK_ERROR_ARGUMENT, "output %s is the checkpoint file", outputs[k]);
        // Every point file is looked up anew for each known output, so the cost is at most three
        // lookups per file.
        for (int32_t f = 0; f < o->point_file_count; ++f)
            if (file_identity(o->point_files[f], &in) == IdentityResult::known && same_file(&in, &out[k]))
                return set_run_error(&run->error, VORK_ERROR_ARGUMENT, "output %s is point file %s", outputs[k],
                                     o->point_files[f]);
    }
    return 1;
}

// Fills both forms of the choice: the list, which the report shows, and the table by class code,
// which the reading uses. A given list that is empty stays empty when classes_given is set; class
// 2 stands in only when no list was given at all.
void choose_classes(CheckRun* run) {
    run->default_class = 2;
    if (run->o.classes_given || run->o.class_count > 0) {
        run->class_count = run->o.class_count;
        run->classes = run->o.classes;
    } else {
        run->class_count = 1;
        run->classes = &run->default_class;
    }
    // A code outside 0 to 255 has no entry in the table, so it selects no points, though it stays
    // in the list that is reported.
    for (int32_t k = 0; k < run->class_count; ++k)
        if (run->classes[k] >= 0 && run->classes[k] <= 255) run->selected[run->classes[k]] = 1;
}

// Fills run->list from the file or from the caller's array; check_limits has made sure that just
// one of them is given. Entries of the array are checked here one by one, and their numbers in
// messages count from 1.
int load_checkpoints(CheckRun* run) {
    const VorkCheckOptions* o = &run->o;
    if (o->checkpoints_path) {
        FILE* f = vork_fopen(o->checkpoints_path, "rb");
        if (!f) return set_run_errno(&run->error, VORK_ERROR_ARGUMENT, "cannot open checkpoint file", o->checkpoints_path);
        int ok = read_checkpoints(f, o->checkpoints_path, &run->list, &run->error);
        std::fclose(f);
        return ok;
    }
    for (int32_t k = 0; k < o->checkpoint_count; ++k) {
        const VorkCheckpoint* c = &o->checkpoints[k];
        if (!c->id || !c->id[0])
            return set_run_error(&run->error, VORK_ERROR_ARGUMENT, "checkpoint %d has no id", k + 1);
        if (!std::isfinite(c->x) || !std::isfinite(c->y) || !std::isfinite(c->z))
            return set_run_error(&run->error, VORK_ERROR_ARGUMENT, "checkpoint '%s' has a coordinate that is not finite",
                                 c->id);
        if (!add_checkpoint(&run->list, c->id, c->x, c->y, c->z, c->group, 0))
            return set_run_error(&run->error, VORK_ERROR_MEMORY, "out of memory for %d checkpoints", o->checkpoint_count);
    }
    // Runs after the whole list is in, as an id can only be compared once the others are known.
    return check_unique_ids(&run->list, "", &run->error);
}

// Opens every point file and keeps all of them open together, because the sources are brought into
// one frame before the first point is read. On failure the arrays and open streams stay in the
// run, and close_sources releases them.
int open_sources(CheckRun* run) {
    int32_t n = run->o.point_file_count;
    run->streams = static_cast<FILE**>(vork_calloc(static_cast<size_t>(n), sizeof(FILE*)));
    run->sources = static_cast<PointSource*>(vork_calloc(static_cast<size_t>(n), sizeof(PointSource)));
    run->files = static_cast<CheckFileEntry*>(vork_calloc(static_cast<size_t>(n), sizeof(CheckFileEntry)));
    run->extents = static_cast<FileExtent*>(vork_calloc(static_cast<size_t>(n), sizeof(FileExtent)));
    if (!run->streams || !run->sources || !run->files || !run->extents)
        return set_run_error(&run->error, VORK_ERROR_MEMORY, "out of memory opening %d point files", n);
    for (int32_t k = 0; k < n; ++k) {
        const char* path = run->o.point_files[k];
        run->files[k].path = path;
        run->streams[k] = vork_fopen(path, "rb");
        if (!run->streams[k]) return set_run_errno(&run->error, VORK_ERROR_POINT_FILE, "cannot open point file", path);
        // Counted once the stream is open but before the source is, so that close_sources also
        // closes the stream of a file whose header could not be read. A file that could not be
        // opened is not counted.
        run->source_count = k + 1;
        if (!point_source_open(&run->sources[k], run->streams[k], &run->error))
            return prefix_run_error(&run->error, VORK_OK, "point file %s: ", path);
    }
    // Stays -1 when the failure belongs to no single file; the message then gets no file name in
    // front.
    int32_t failed = -1;
    if (!point_set_join_frames(run->sources, n, &failed, &run->error)) {
        if (failed >= 0) prefix_run_error(&run->error, VORK_OK, "point file %s: ", run->o.point_files[failed]);
        return 0;
    }
    // Once the frames are joined, the first file's header serves for all of them: checkpoints,
    // heights and distances are converted with its offsets and units.
    run->frame = run->sources[0].header.point_header;
    // Later steps divide by this value and scale lengths with it, so zero or a negative number has
    // to stop the run here.
    if (run->frame.units_per_metre <= 0)
        return set_run_error(&run->error, VORK_ERROR_POINT_FILE, "point file %s: units per metre %d is not positive",
                             run->o.point_files[0], run->frame.units_per_metre);
    return 1;
}

// Runs once the points are read and again from free_run. Clearing the pointers and the count makes
// the second call find no source left to close. The files and extents arrays are kept, as
// classifying and reporting still use them.
void close_sources(CheckRun* run) {
    for (int32_t k = 0; k < run->source_count; ++k) {
        point_source_close(&run->sources[k]);
        if (run->streams[k]) std::fclose(run->streams[k]);
    }
    vork_free(run->streams);
    vork_free(run->sources);
    run->streams = nullptr;
    run->sources = nullptr;
    run->source_count = 0;
}

// A coordinate in units of the frame, to the whole unit where it lies within
// a millionth of one (a checkpoint given to the files' resolution).
double frame_units(double metres, double offset, int32_t units_per_metre) {
    // With 100 units per metre and an offset of 0, 1234.56 m may come out a hair off 123456 in
    // floating point; it is then taken as exactly 123456. A value of 123456.3 is no whole unit and
    // is kept as it is. Without this, a checkpoint on a point's own coordinates could miss the
    // vertex.
    double units = metres * static_cast<double>(units_per_metre) + offset;
    double whole = std::floor(units + 0.5);
    return std::fabs(units - whole) < 1e-6 ? whole : units;
}

// Converts the checkpoints to the frame, fixes the band width and has the squares built around
// them. Only checkpoints within the frame's range get a place, so `places` can be shorter than the
// list, and place_of leads from one to the other.
int place_checkpoints(CheckRun* run) {
    int32_t n = run->list.count;
    run->places = static_cast<CheckPlace*>(vork_calloc(static_cast<size_t>(n), sizeof(CheckPlace)));
    run->place_of = static_cast<int32_t*>(vork_calloc(static_cast<size_t>(n), sizeof(int32_t)));
    if (!run->places || !run->place_of) return set_run_error(&run->error, VORK_ERROR_MEMORY, "out of memory placing checkpoints");
    for (int32_t k = 0; k < n; ++k) {
        const Checkpoint* c = &run->list.items[k];
        // The frame's u runs along y and its v along negated x, the same turn note_extent applies
        // to the points. Both must agree, or checkpoints and points would not meet.
        double u = frame_units(c->y, run->frame.y_offset, run->frame.units_per_metre);
        double v = -frame_units(c->x, run->frame.x_offset, run->frame.units_per_metre);
        run->place_of[k] = -1;
        // The limits lie just inside the int32 range of about 2.147e9. A checkpoint beyond them
        // keeps -1 in place_of and is classified as outside.
        if (!(u > -2.0e9 && u < 2.0e9 && v > -2.0e9 && v < 2.0e9)) continue;  // beyond any int32 point
        run->place_of[k] = run->place_count;
        run->places[run->place_count++] = CheckPlace{u, v, 0, 0, 0};
    }
    double upm = static_cast<double>(run->frame.units_per_metre);
    // Whole cells, so that the cells of neighbouring squares line up.
    double band = run->o.max_edge * 2.0 > kMinBandMetres ? run->o.max_edge * 2.0 : kMinBandMetres;
    // No max edge gives the least band, 10 m. A max edge of 6 m asks for 12 m, which is rounded up
    // to 15 m; the limit of 25 m gives 50 m.
    run->band_m = std::ceil(band / kCellMetres) * kCellMetres;
    // Lengths are handed over in frame units, hence the factor upm on each. The build must come
    // before sort_members, which reads the square of each place.
    return check_squares_build(&run->squares, run->places, run->place_count, kSquareMetres * upm, run->band_m * upm,
                               kCellMetres * upm, run->o.whole_squares, &run->error);
}

// Widens a file's extent by a batch. Points of every class count, not only the selected ones: a
// checkpoint over ground without selected points is then a gap in the surface and not outside the
// survey.
void note_extent(FileExtent* e, const PointRecord* records, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        int32_t u = records[i].y, v = wrap_neg(records[i].x);
        // The first point sets all four limits. Starting from the zeros instead would stretch the
        // extent to the frame's origin.
        if (!e->has_points) {
            e->has_points = 1;
            e->min_u = e->max_u = u;
            e->min_v = e->max_v = v;
        }
        if (u < e->min_u) e->min_u = u;
        if (u > e->max_u) e->max_u = u;
        if (v < e->min_v) e->min_v = v;
        if (v > e->max_v) e->max_v = v;
    }
}

// The single pass over the point files, one file after the other. Each batch goes to the extent of
// its file, to the counts and to the squares, which pick the selected points out of it.
int read_points(CheckRun* run) {
    PointRecord* batch = static_cast<PointRecord*>(vork_malloc(sizeof(PointRecord) * kBatch));
    if (!batch) return set_run_error(&run->error, VORK_ERROR_MEMORY, "out of memory for a batch of points");
    int ok = 1;
    for (int32_t k = 0; ok && k < run->source_count; ++k) {
        for (;;) {
            size_t got = 0;
            if (!point_source_fill(&run->sources[k], batch, kBatch, &got)) {
                ok = prefix_run_error(&run->error, VORK_OK, "point file %s: ", run->files[k].path);
                break;
            }
            // A successful fill of no records marks the end of this file.
            if (got == 0) break;
            note_extent(&run->extents[k], batch, got);
            run->files[k].points += static_cast<int64_t>(got);
            run->points_read += static_cast<int64_t>(got);
            if (!check_squares_add(&run->squares, batch, static_cast<int32_t>(got), run->selected, &run->error)) {
                ok = 0;
                break;
            }
        }
    }
    vork_free(batch);
    // A square that got too many points only carries a mark while reading goes on; it is turned
    // into an error here, after the pass. The first one found ends the loop.
    for (int32_t q = 0; ok && q < run->squares.count; ++q)
        if (run->squares.squares[q].overflow)
            ok = set_run_error(&run->error, VORK_ERROR_MEMORY, "more points around a checkpoint than one TIN holds");
    return ok;
}

// Nominal spacing of the selected points around the checkpoints: the root
// of the area per point, the area being that of the cells of the squares
// themselves (not their bands) that hold such points.
void choose_max_edge(CheckRun* run) {
    // A full square of 100 m has 400 cells of 25 m2, or 10000 m2. With 40000 selected points that
    // is 0.25 m2 a point, so the spacing is 0.5 m and the default max edge 1.5 m.
    double area = 0.0, points = 0.0;
    for (int32_t q = 0; q < run->squares.count; ++q) {
        const CheckSquare* s = &run->squares.squares[q];
        area += static_cast<double>(s->core_cells) * kCellMetres * kCellMetres;
        points += static_cast<double>(s->core_count);
    }
    // Without selected points there is no spacing. NAN marks that, and it is also what the report
    // and the result then carry.
    run->nominal_spacing_m = points > 0.0 && area > 0.0 ? std::sqrt(area / points) : NAN;
    // A given max edge is used as it is; place_checkpoints has already made the band at least
    // twice as wide. The spacing is still worked out above, for the report.
    if (run->o.max_edge > 0.0) {
        run->max_edge_m = run->o.max_edge;
        return;
    }
    // With no spacing to go by, 5 m is used, which is half of the least band and so passes the
    // check below without a warning. A spacing of 2 m asks for 6 m, more than the 5 m a 10 m band
    // allows, and is cut to 5 m with a warning.
    run->max_edge_m = std::isnan(run->nominal_spacing_m) ? 5.0 : kSpacingsPerEdge * run->nominal_spacing_m;
    if (run->max_edge_m > run->band_m / 2.0) {
        warn(run, "the nominal spacing (%.3f m) asks for a max edge of %.3f m; %.3f m is used, the most the band "
                  "around each square holds (give --max-edge to choose)",
             run->nominal_spacing_m, run->max_edge_m, run->band_m / 2.0);
        run->max_edge_m = run->band_m / 2.0;
    }
}

// A counting sort of the places by square, so that each square's checkpoints are one contiguous
// slice. For places in squares 1, 0, 1 it gives member_first = 0, 1, 3 and members = 1, 0, 2, with
// member_slot = 1, 0, 2 leading back from each place.
int sort_members(CheckRun* run) {
    int32_t n = run->place_count, squares = run->squares.count;
    // The extra entry keeps the request above zero bytes when no checkpoint lies in the frame's
    // range.
    run->members = static_cast<int32_t*>(vork_calloc(static_cast<size_t>(n) + 1, sizeof(int32_t)));
    run->member_first = static_cast<int32_t*>(vork_calloc(static_cast<size_t>(squares) + 1, sizeof(int32_t)));
    run->heights = static_cast<CheckHeight*>(vork_calloc(static_cast<size_t>(n) + 1, sizeof(CheckHeight)));
    run->member_slot = static_cast<int32_t*>(vork_calloc(static_cast<size_t>(n) + 1, sizeof(int32_t)));
    if (!run->members || !run->member_first || !run->heights || !run->member_slot)
        return set_run_error(&run->error, VORK_ERROR_MEMORY, "out of memory for %d checkpoints", n);
    // Counts are put one entry too far on, so that the running sum below turns them into the start
    // of each square, with the total in the last entry.
    for (int32_t k = 0; k < n; ++k) run->member_first[run->places[k].square + 1]++;
    for (int32_t q = 0; q < squares; ++q) run->member_first[q + 1] += run->member_first[q];
    std::vector<int32_t> fill;
    try {
        // A copy of the starts that moves forward as the squares fill; member_first itself has to
        // stay unchanged, as the measuring reads its slices from it.
        fill.assign(run->member_first, run->member_first + squares);
    } catch (const std::bad_alloc&) {
        return set_run_error(&run->error, VORK_ERROR_MEMORY, "out of memory for %d checkpoints", n);
    }
    // Going through the places in ascending order is what keeps checkpoint order within a square.
    for (int32_t k = 0; k < n; ++k) {
        run->member_slot[k] = fill[run->places[k].square]++;
        run->members[run->member_slot[k]] = k;
    }
    return 1;
}

// What the measuring threads have in common. `next` hands out the square numbers, each to one
// thread only.
struct MeasureShared {
    CheckRun* run;
    std::atomic<int32_t> next;
    std::atomic<int32_t> failed_square;  // the lowest square that failed, or count
    RunError* errors;                    // one per square that failed is not needed: per thread
};

// The work of one thread: take the next square, measure its checkpoints, and go on until the
// numbers run out. A failed square does not end the loop. All squares are tried whatever happens,
// so the failure reported is the one in the lowest square, however the threads happened to run.
void measure_squares_on(MeasureShared* shared, RunError* error, int32_t* first_failed) {
    CheckRun* run = shared->run;
    // Each thread has a context of its own, which it uses again for every square it takes.
    TinContext ctx;
    tin_context_init(&ctx);
    set_tin_units(&ctx, static_cast<double>(run->frame.units_per_metre));
    for (;;) {
        int32_t q = shared->next.fetch_add(1);
        if (q >= run->squares.count) return;
        // The slice of this square in members and heights. Slices of different squares do not
        // overlap, so threads write their heights without a lock.
        int32_t first = run->member_first[q], count = run->member_first[q + 1] - first;
        RunError mine{};
        if (!check_square_measure(&ctx, &run->squares, q, run->places, run->members + first, count,
                                  run->heights + first, &mine)) {
            if (q < *first_failed) {
                *first_failed = q;
                *error = mine;
            }
        }
    }
}

// Shares the squares out among threads, waits for them all and picks the error to report. The
// number of threads affects the time taken, not which error is chosen.
int measure_squares(CheckRun* run) {
    MeasureShared shared;
    shared.run = run;
    shared.next = 0;
    int32_t threads = threads_for_items(run->o.thread_count, run->squares.count);
    // Both lists get their full length before the first thread starts. The threads hold pointers
    // into them, so they must not be resized while one is running.
    std::vector<RunError> errors;
    std::vector<int32_t> first_failed;
    std::vector<std::thread> workers;
    try {
        errors.assign(static_cast<size_t>(threads), RunError{});
        first_failed.assign(static_cast<size_t>(threads), INT32_MAX);
        // Starts at 1 because the calling thread works too, as number 0.
        for (int32_t t = 1; t < threads; ++t)
            workers.emplace_back(measure_squares_on, &shared, &errors[t], &first_failed[t]);
    } catch (const std::exception&) {
        // Fewer threads than asked: the calling thread takes what is left.
        if (errors.empty()) return set_run_error(&run->error, VORK_ERROR_MEMORY, "out of memory starting threads");
    }
    measure_squares_on(&shared, &errors[0], &first_failed[0]);
    // Needed before anything below is read, and before `shared` and the lists go out of scope.
    for (auto& w : workers) w.join();
    // Each thread has kept its own lowest failed square; the lowest of these wins. Two threads
    // cannot tie, since a square goes to one thread only.
    int32_t worst = INT32_MAX, at = -1;
    for (size_t t = 0; t < first_failed.size(); ++t)
        if (first_failed[t] < worst) {
            worst = first_failed[t];
            at = static_cast<int32_t>(t);
        }
    if (at < 0) return 1;
    run->error = errors[static_cast<size_t>(at)];
    return 0;
}

// Each file's extent is taken a max edge wider, so that a checkpoint on the
// seam between two tiles lies in both, not outside.
int inside_some_file(const CheckRun* run, const CheckPlace* p) {
    // The margin is in frame units: a max edge of 1.5 m at 100 units per metre widens each side by
    // 150. A file without points contains no checkpoint.
    double m = run->max_edge_m * static_cast<double>(run->frame.units_per_metre);
    for (int32_t k = 0; k < run->o.point_file_count; ++k) {
        const FileExtent* e = &run->extents[k];
        if (e->has_points && p->u >= e->min_u - m && p->u <= e->max_u + m && p->v >= e->min_v - m &&
            p->v <= e->max_v + m)
            return 1;
    }
    return 0;
}

// Turns one measured checkpoint into its row of the table. The flag begins as outside and is moved
// on as each test is passed, so every early return leaves the right one. The row borrows the id
// and group strings of the list.
void classify(CheckRun* run, int32_t k, CheckpointRow* row) {
    const Checkpoint* c = &run->list.items[k];
    *row = CheckpointRow{c->id, c->x, c->y, c->z, c->group, CheckFlag::outside, 0, 0.0, 0.0};
    int32_t p = run->place_of[k];
    // The test for -1 must come first, as the place is looked up with the same index.
    if (p < 0 || !inside_some_file(run, &run->places[p])) return;
    // From here on the checkpoint is within the survey, so a missing height means a hole in the
    // surface.
    row->flag = CheckFlag::gap;
    const CheckHeight* h = &run->heights[run->member_slot[p]];
    // Leaves has_lidar_z at 0, so the zeros in lidar_z and dz are not to be read as a height and a
    // difference.
    if (!h->located || h->height.frame_corner || h->height.flat) return;
    double upm = static_cast<double>(run->frame.units_per_metre);
    row->has_lidar_z = 1;
    // Back from frame units to metres. A height of 12345 with an offset of 0 and 100 units per
    // metre is 123.45 m; against a checkpoint at 123.40 m, dz is 0.05 m, positive where the
    // surface lies above the checkpoint.
    row->lidar_z = (h->height.z - run->frame.z_offset) / upm;
    row->dz = row->lidar_z - c->z;
    // Compared as squares, which spares the root; an edge of exactly the limit is still accepted.
    // This test comes before those for vertex and edge, so a long edge decides the flag wherever
    // the checkpoint lies in the triangle. Its height and dz stay in the row.
    double limit = run->max_edge_m * upm;
    if (h->height.longest_edge_sq > limit * limit) row->flag = CheckFlag::long_edge;
    else if (h->height.place == TinPlace::on_vertex) row->flag = CheckFlag::vertex;
    else if (h->height.place == TinPlace::on_edge) row->flag = CheckFlag::edge;
    else row->flag = CheckFlag::ok;
}

// All that is computed from the rows. Groups stand in the order in which they first appear,
// group_of gives each checkpoint's index among them, and outliers holds checkpoint indices. Group
// names are borrowed from the checkpoint list.
struct Figures {
    std::vector<CheckGroupFigures> groups;
    std::vector<int32_t> group_of;
    DzFigures nva, vva, overall;
    int32_t flag_counts[6];
    std::vector<int32_t> outliers;
    CheckRequirement requirement;
    CheckVerdict nva_verdict, vva_verdict, verdict;
};

// Forms the figures per group, per kind of cover and overall. Each time dz_figures gets the whole
// table and a mask, `take`, that says which rows belong, so one routine serves all of them.
void form_figures(CheckRun* run, Figures* f) {
    int32_t n = run->list.count;
    std::vector<double> scratch(static_cast<size_t>(n) + 1);
    std::vector<int> take(static_cast<size_t>(n) + 1);
    f->group_of.assign(static_cast<size_t>(n), 0);
    std::memset(f->flag_counts, 0, sizeof f->flag_counts);
    for (int32_t k = 0; k < n; ++k) {
        // The flag's number is the index, so the six counts must match the order of CheckFlag;
        // warn_rules relies on the same numbers.
        f->flag_counts[static_cast<int>(run->rows[k].flag)]++;
        int32_t g = 0;
        while (g < static_cast<int32_t>(f->groups.size()) && std::strcmp(f->groups[g].name, run->rows[k].group) != 0) ++g;
        // The search ran off the end, so g is already the index the new group will have.
        if (g == static_cast<int32_t>(f->groups.size()))
            f->groups.push_back(CheckGroupFigures{run->rows[k].group, cover_kind_of(run->rows[k].group), 0, {}});
        f->groups[g].checkpoints++;
        f->group_of[k] = g;
    }
    double cp = run->o.checkpoint_rmse;
    for (size_t g = 0; g < f->groups.size(); ++g) {
        for (int32_t k = 0; k < n; ++k) take[k] = f->group_of[k] == static_cast<int32_t>(g);
        dz_figures(run->rows, n, take.data(), cp, scratch.data(), &f->groups[g].figures);
    }
    // Kind 0 goes to the NVA figures and kind 1 to the VVA figures, matched by the number of the
    // CoverKind. A group of unknown kind is in neither, only in its own figures and the overall
    // ones.
    for (int kind = 0; kind < 2; ++kind) {
        for (int32_t k = 0; k < n; ++k) take[k] = static_cast<int>(f->groups[f->group_of[k]].kind) == kind;
        dz_figures(run->rows, n, take.data(), cp, scratch.data(), kind == 0 ? &f->nva : &f->vva);
    }
    for (int32_t k = 0; k < n; ++k) take[k] = 1;
    dz_figures(run->rows, n, take.data(), cp, scratch.data(), &f->overall);
    // Runs after the group figures, as each dz is held against the mean and deviation of its own
    // group. Groups with fewer than three counted checkpoints give no outliers. An outlier is only
    // listed; the figures above still include it.
    for (int32_t k = 0; k < n; ++k) {
        const DzFigures* g = &f->groups[f->group_of[k]].figures;
        if (check_flag_counts(run->rows[k].flag) && g->count >= 3 && std::isfinite(g->std_dev) &&
            std::fabs(run->rows[k].dz - g->mean) > kOutlierSigmas * g->std_dev)
            f->outliers.push_back(k);
    }
}

// Sets the limits from the quality level or from the explicit values, judges NVA and VVA
// separately and joins the two verdicts. check_limits has already refused an unknown level, so the
// lookup needs no check here.
void judge(CheckRun* run, Figures* f) {
    f->requirement = CheckRequirement{};
    if (run->o.require_class) check_requirement_of_level(run->o.require_class, &f->requirement);
    else {
        f->requirement.max_nva_rmse = run->o.max_nva;
        f->requirement.max_vva_p95 = run->o.max_vva;
    }
    // How the two are joined: a fail in either is a fail. NVA passed with no data for VVA is a
    // pass, while VVA passed with no data for NVA is no_data. With NVA not judged, missing VVA
    // data gives no_data as well.
    f->nva_verdict = judge_limit(f->nva.rmse_combined, f->nva.count, f->requirement.max_nva_rmse);
    f->vva_verdict = judge_limit(f->vva.percentile_95, f->vva.count, f->requirement.max_vva_p95);
    // No vegetated checkpoints is common and says nothing against the
    // surface; no non-vegetated ones leaves the requirement unmet.
    if (f->nva_verdict == CheckVerdict::not_judged && f->vva_verdict == CheckVerdict::not_judged)
        f->verdict = CheckVerdict::not_judged;
    else if (f->nva_verdict == CheckVerdict::fail || f->vva_verdict == CheckVerdict::fail)
        f->verdict = CheckVerdict::fail;
    else if (f->nva_verdict == CheckVerdict::no_data ||
             (f->nva_verdict == CheckVerdict::not_judged && f->vva_verdict == CheckVerdict::no_data))
        f->verdict = CheckVerdict::no_data;
    else
        f->verdict = CheckVerdict::pass;
}

// Adds the warnings that depend on the figures and the requirement, so it runs after judge. It has
// to come before report_of, which takes a pointer to the warning text.
void warn_rules(CheckRun* run, const Figures* f) {
    if (f->nva.count < kMinNvaCheckpoints)
        warn(run, "%d non-vegetated checkpoints measured, fewer than the %d the ASPRS standards want for an NVA test",
             f->nva.count, kMinNvaCheckpoints);
    if (run->o.checkpoint_rmse <= 0.0)
        warn(run, "the checkpoints' own RMSEz is not combined into the result (give --checkpoint-rmse)");
    if (f->requirement.max_vva_p95 > 0.0 && f->vva.count == 0) warn(run, "no vegetated checkpoint: VVA not tested");
    // Entries 3, 4 and 5 are outside, gap and long edge. With 2, 1 and 4 of them the warning
    // speaks of 7 checkpoints not measured.
    if (f->flag_counts[3] + f->flag_counts[4] + f->flag_counts[5] > 0)
        warn(run, "%d checkpoints not measured: %d outside, %d in a gap, %d under a long edge",
             f->flag_counts[3] + f->flag_counts[4] + f->flag_counts[5], f->flag_counts[3], f->flag_counts[4],
             f->flag_counts[5]);
    for (const auto& g : f->groups)
        if (g.kind == CoverKind::unknown)
            warn(run, "group '%s' is neither non-vegetated nor vegetated: in the overall figures only", g.name);
}

// The report copies the figures but only points to the rows, files, groups, outliers and warnings.
// It is valid as long as run and f live and stay unchanged; another warn after this could move the
// text it points to.
CheckReport report_of(const CheckRun* run, const Figures* f) {
    CheckReport r{};
    r.version = VORK_VERSION;
    r.checkpoints_path = run->o.checkpoints_path;
    r.file_count = run->o.point_file_count;
    r.files = run->files;
    r.class_count = run->class_count;
    r.classes = run->classes;
    r.max_edge_m = run->max_edge_m;
    r.max_edge_given = run->o.max_edge > 0.0;
    r.nominal_spacing_m = run->nominal_spacing_m;
    r.band_m = run->band_m;
    r.checkpoint_rmse_m = run->o.checkpoint_rmse;
    r.rows = run->rows;
    r.row_count = run->list.count;
    r.groups = f->groups.data();
    r.group_count = static_cast<int32_t>(f->groups.size());
    r.nva = f->nva;
    r.vva = f->vva;
    r.overall = f->overall;
    std::memcpy(r.flag_counts, f->flag_counts, sizeof r.flag_counts);
    r.requirement = &f->requirement;
    r.nva_verdict = f->nva_verdict;
    r.vva_verdict = f->vva_verdict;
    r.verdict = f->verdict;
    r.outliers = f->outliers.data();
    r.outlier_count = static_cast<int32_t>(f->outliers.size());
    r.warnings = run->warnings.c_str();
    return r;
}

// Values are matched to the fields of VorkCheckStats by position, so the order here has to follow
// the public struct.
VorkCheckStats stats_of(const DzFigures* f) {
    return VorkCheckStats{f->count, f->mean, f->std_dev, f->rmse, f->min, f->max, f->accuracy_95, f->percentile_95,
                          f->rmse_combined};
}

// Frees what an earlier call left in the result and clears its lists. The internal pointer is
// taken as it is, so a caller's first result must come with it set to null.
void release_store(VorkCheckResult* result) {
    CheckStore* store = static_cast<CheckStore*>(result->internal);
    if (store) {
        free_checkpoints(&store->list);
        for (int32_t g = 0; g < store->group_count; ++g) vork_free(store->group_names[g]);
        vork_free(store->group_names);
        vork_free(store->checkpoints);
        vork_free(store->groups);
        vork_free(store);
    }
    result->internal = nullptr;
    result->checkpoints = nullptr;
    result->checkpoint_count = 0;
    result->groups = nullptr;
    result->group_count = 0;
}

// The caller owns the copy; null when memory runs out.
char* copy_name(const char* text) {
    size_t n = std::strlen(text);
    char* copy = static_cast<char*>(vork_malloc(n + 1));
    if (copy) std::memcpy(copy, text, n + 1);
    return copy;
}

// Hands the lists to the result; the checkpoint list moves into the store.
int fill_lists(CheckRun* run, const Figures* f, VorkCheckResult* result) {
    // Attached to the result at once, so that if a later allocation fails, the next release_store
    // frees what was made. The result's own list pointers are set only at the end and stay null in
    // that case.
    CheckStore* store = static_cast<CheckStore*>(vork_calloc(1, sizeof(CheckStore)));
    if (!store) return 0;
    result->internal = store;
    int32_t n = run->list.count, groups = static_cast<int32_t>(f->groups.size());
    store->checkpoints = static_cast<VorkCheckpointResult*>(vork_calloc(static_cast<size_t>(n) + 1, sizeof(VorkCheckpointResult)));
    store->groups = static_cast<VorkCheckGroup*>(vork_calloc(static_cast<size_t>(groups) + 1, sizeof(VorkCheckGroup)));
    store->group_names = static_cast<char**>(vork_calloc(static_cast<size_t>(groups) + 1, sizeof(char*)));
    if (!store->checkpoints || !store->groups || !store->group_names) return 0;
    for (int32_t g = 0; g < groups; ++g) {
        store->group_names[g] = copy_name(f->groups[g].name);
        if (!store->group_names[g]) return 0;
        // Raised only after the name is stored, which keeps the count true when the next copy
        // fails.
        store->group_count = g + 1;
        store->groups[g] = VorkCheckGroup{store->group_names[g], static_cast<int32_t>(f->groups[g].kind),
                                          f->groups[g].checkpoints, stats_of(&f->groups[g].figures)};
    }
    for (int32_t k = 0; k < n; ++k) {
        // The result's ids and groups are pointers into the list's strings and not copies, which
        // is why the list itself has to move into the store.
        const CheckpointRow* r = &run->rows[k];
        store->checkpoints[k] = VorkCheckpointResult{r->id, r->x, r->y, r->z, r->group, static_cast<int32_t>(r->flag),
                                                     r->has_lidar_z, r->lidar_z, r->dz};
    }
    store->list = run->list;
    // Leaves the run an empty list. Without this, free_run would free the strings the result still
    // points to.
    run->list = CheckpointList{};
    result->checkpoints = store->checkpoints;
    result->checkpoint_count = n;
    result->groups = store->groups;
    result->group_count = groups;
    return 1;
}

// Builds a complete result and then copies no more bytes than the caller's struct has, by its
// `size`. A caller built with a shorter struct gets the fields it knows, and no write goes past
// its end.
void fill_result(CheckRun* run, const Figures* f, VorkCheckResult* out) {
    VorkCheckResult r{};
    // Both are carried over because the copy below overwrites the whole of the caller's struct.
    r.size = out->size;
    r.internal = out->internal;
    r.nva = stats_of(&f->nva);
    r.vva = stats_of(&f->vva);
    r.overall = stats_of(&f->overall);
    std::memcpy(r.flag_counts, f->flag_counts, sizeof r.flag_counts);
    r.points_read = run->points_read;
    r.max_edge = run->max_edge_m;
    r.nominal_spacing = run->nominal_spacing_m;
    r.nva_verdict = static_cast<int32_t>(f->nva_verdict);
    r.vva_verdict = static_cast<int32_t>(f->vva_verdict);
    r.verdict = static_cast<int32_t>(f->verdict);
    r.required_nva = f->requirement.max_nva_rmse;
    r.required_vva = f->requirement.max_vva_p95;
    r.outlier_count = static_cast<int32_t>(f->outliers.size());
    // Cut to fit the fixed array when the warnings are longer.
    std::snprintf(r.warnings, sizeof r.warnings, "%s", run->warnings.c_str());
    size_t bytes = out->size < sizeof(VorkCheckResult) ? out->size : sizeof(VorkCheckResult);
    std::memcpy(out, &r, bytes);
    // Comes after the copy, which would otherwise wipe the list pointers. A struct that ends
    // before `internal` gets no lists, as it has no place to keep their owner.
    if (bytes >= offsetof(VorkCheckResult, internal) + sizeof(void*)) fill_lists(run, f, out);
}

// Titles the page with the caller's title, or else with a name drawn from the first point file.
// The strings are held in local variables because the page inputs only point to them.
int write_check_page(const CheckRun* run, const CheckReport* report, RunError* error) {
    const char* first_file = run->o.point_file_count > 0 ? run->o.point_files[0] : nullptr;
    std::string title = run->o.html_title ? std::string(run->o.html_title) : survey_name_of(nullptr, first_file);
    std::string date = html_date_text(static_cast<int64_t>(std::time(nullptr)));
    CheckHtmlInputs page = {report, title.c_str(), date.c_str(), run->o.command_line};
    return write_check_html(&page, run->o.html_path, error);
}

// Writes table, summary and page in that order, and when one fails removes those written before
// it, so a failed call does not leave half a set.
int write_outputs(CheckRun* run, const CheckReport* report) {
    RunError* error = &run->error;
    if (run->o.csv_path && !write_check_csv(report, run->o.csv_path, error)) return 0;
    if (run->o.summary_path && !write_check_summary(report, run->o.summary_path, run->o.summary_append, error)) {
        // A failed call leaves no table of its own behind.
        if (run->o.csv_path) remove_output(run->o.csv_path);
        return 0;
    }
    // The page comes last, so its failure has to undo both others.
    if (run->o.html_path && !write_check_page(run, report, error)) {
        if (run->o.csv_path) remove_output(run->o.csv_path);
        // An appended summary stays: it held the run's figures before.
        if (run->o.summary_path && !run->o.summary_append) remove_output(run->o.summary_path);
        return 0;
    }
    return 1;
}

// Without a progress callback the report goes to stdout in one piece, flushed at once.
void print_report(const CheckRun* run, const CheckReport* report) {
    std::string text;
    print_check_report(report, &text);
    if (!run->o.progress) {
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
        return;
    }
    // One call a line, as the run's progress lines are given.
    for (size_t at = 0; at < text.size();) {
        // Each piece keeps its newline, and a last line without one is still given: "a\nb" makes
        // two calls, "a\n" and "b". The text is a temporary, so a callback that wants to keep it
        // must copy it.
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        run->o.progress(run->o.progress_user, text.substr(at, end - at).c_str());
        at = end;
    }
}

// The whole check in order, stopping at the first step that returns 0 with the reason in
// run->error. The order matters: placing needs the joined frame, reading needs the squares, the
// max edge needs the point counts, and classifying needs both the max edge and the heights.
int run_check(CheckRun* run, VorkCheckResult* result) {
    if (!check_limits(run) || !check_outputs_are_not_inputs(run)) return 0;
    choose_classes(run);
    if (!load_checkpoints(run)) return 0;
    if (run->list.count > kMaxCheckpoints)
        return set_run_error(&run->error, VORK_ERROR_ARGUMENT, "more than %d checkpoints", kMaxCheckpoints);
    if (!open_sources(run) || !place_checkpoints(run) || !read_points(run)) return 0;
    // The points are all in the squares by now, so files and streams are given back before the
    // triangulation starts.
    close_sources(run);
    choose_max_edge(run);
    if (!sort_members(run) || !measure_squares(run)) return 0;
    run->rows = static_cast<CheckpointRow*>(vork_calloc(static_cast<size_t>(run->list.count) + 1, sizeof(CheckpointRow)));
    if (!run->rows) return set_run_error(&run->error, VORK_ERROR_MEMORY, "out of memory for the checkpoint table");
    // Done on the calling thread in list order, after every measuring thread has been joined.
    for (int32_t k = 0; k < run->list.count; ++k) classify(run, k, &run->rows[k]);
    Figures f;
    form_figures(run, &f);
    judge(run, &f);
    warn_rules(run, &f);
    CheckReport report = report_of(run, &f);
    // The outputs come before the printed report, so a call that fails to write them prints no
    // figures.
    if (!write_outputs(run, &report)) return 0;
    print_report(run, &report);
    // Last of all, because it moves the checkpoint list out of the run, and the rows and the
    // report point to its strings.
    if (result) fill_result(run, &f, result);
    return 1;
}

// Called once whichever step the run ended at. Fields that were not reached are still null from
// the zeroed CheckRun, and the sources may have been closed already.
void free_run(CheckRun* run) {
    close_sources(run);
    free_checkpoints(&run->list);
    check_squares_free(&run->squares);
    vork_free(run->files);
    vork_free(run->extents);
    vork_free(run->places);
    vork_free(run->place_of);
    vork_free(run->members);
    vork_free(run->member_first);
    vork_free(run->heights);
    vork_free(run->member_slot);
    vork_free(run->rows);
}

// Gives the caller the code and text of the error, the text cut to fit. A null result, or one
// whose size ends too early, is left alone.
void fail_result(const CheckRun* run, VorkCheckResult* result) {
    if (!result || result->size < offsetof(VorkCheckResult, checkpoint_count)) return;
    result->error_code = run->error.code;
    std::snprintf(result->error, sizeof result->error, "%s", run->error.text);
}

}  // namespace

}  // namespace vork

// Entry point for C callers: 1 on success, 0 on failure with the reason in the last error text
// and, where there is room, in the result. Lists from an earlier call are freed first, so pointers
// taken from that result end here. A call with null options does only that and returns 1, which is
// how a caller releases a result.
extern "C" VORK_API int32_t vork_check(const VorkCheckOptions* options, VorkCheckResult* result) {
    using namespace vork;
    if (result && result->size >= offsetof(VorkCheckResult, internal) + sizeof(void*)) release_store(result);
    if (!options) {
        set_last_error_text("");
        return 1;
    }
    CheckRun* run = nullptr;
    try {
        run = new CheckRun{};
    } catch (const std::bad_alloc&) {
        set_last_error_text("out of memory starting the check");
        return 0;
    }
    // Only the bytes the caller's struct has are copied. Options beyond its size stay zero, which
    // stands for not given.
    size_t bytes = options->size < sizeof(VorkCheckOptions) ? options->size : sizeof(VorkCheckOptions);
    std::memcpy(&run->o, options, bytes);
    int ok = 0;
    // Running out of memory in a string or vector ends up here and becomes an ordinary error, as
    // an exception must not cross into a C caller.
    try {
        if (bytes < offsetof(VorkCheckOptions, checkpoints_path))
            set_run_error(&run->error, VORK_ERROR_ARGUMENT, "the options' size (%u) is too small", options->size);
        else
            ok = run_check(run, result);
    } catch (const std::bad_alloc&) {
        ok = set_run_error(&run->error, VORK_ERROR_MEMORY, "out of memory checking the checkpoints");
    }
    if (!ok) {
        // Makes sure that a failed call has a reason to show even if the step that failed set no
        // text.
        if (!run->error.text[0]) set_run_error(&run->error, VORK_ERROR_INTERNAL, "the check failed");
        fail_result(run, result);
    } else if (result && result->size >= offsetof(VorkCheckResult, error_code) + sizeof(int32_t)) {
        result->error_code = VORK_OK;
    }
    // Comes before the run is deleted, because the error text lives inside it. Success clears the
    // text of an earlier failure.
    set_last_error_text(ok ? "" : run->error.text);
    free_run(run);
    delete run;
    return ok;
}
