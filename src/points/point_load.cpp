// Point-file loader: any format the point sources read (a point file, LAS, LAZ)
// becomes a header and its records, then extents, flightline tables and the
// square grid: in passes over a file that can be read again, straight into
// the squares; otherwise through a records array that lives only until the
// points are binned into their squares.
#include "points/point_load.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/file_io.h"

#include "base/cpu_count.h"
#include "base/fault.h"
#include "base/numeric.h"
#include "base/plain_paths.h"
#include "points/point_source.h"
#include "points/point_source_laz.h"

namespace vork {

namespace {

void update_extents(FileSettings* settings, const PointRecord* record, int first) {
    // v = -x wraps as in the strip TINs (-INT_MIN is INT_MIN), so a point
    // is binned where its TIN puts it.
    double u = static_cast<double>(record->y);
    double v = static_cast<double>(wrap_neg(record->x));
    if (first) {
        settings->file_min_u = settings->file_max_u = u;
        settings->file_min_v = settings->file_max_v = v;
        return;
    }
    if (u < settings->file_min_u) settings->file_min_u = u;
    if (u > settings->file_max_u) settings->file_max_u = u;
    if (v < settings->file_min_v) settings->file_min_v = v;
    if (v > settings->file_max_v) settings->file_max_v = v;
}

int register_line(FileSettings* settings, RunTotals* totals, int32_t line, RunError* error) {
    if (strip_index(settings, line) < 0 && add_strip(settings, line) < 0)
        return set_run_error(error, VORK_ERROR_MEMORY, "out of memory for the flightline table");
    if (line_index(totals, line) < 0 && add_line(totals, line) < 0)
        return set_run_error(error, VORK_ERROR_MEMORY, "out of memory for the flightline table");
    return 1;
}

// Enters every record's flightline in the strip and line tables, in order of
// first appearance. Consecutive points mostly share a flightline, so the
// last one is remembered; the tables come out as a scan per point gives.
int register_lines(const PointRecord* records, int32_t count, FileSettings* settings,
                   RunTotals* totals, RunError* error) {
    int32_t last_line = -1;
    for (int32_t i = 0; i < count; ++i) {
        int32_t line = records[i].line;
        if (line == last_line) continue;
        last_line = line;
        if (!register_line(settings, totals, line, error)) return 0;
    }
    return 1;
}

// What follows the records, for both ways of building the grid: extents,
// then the strip and line tables.
int scan_records(const PointRecord* records, int32_t count, FileSettings* settings, RunTotals* totals,
                 RunError* error) {
    for (int32_t i = 0; i < count; ++i) update_extents(settings, &records[i], i == 0);
    return register_lines(records, count, settings, totals, error);
}

int take_grid(SquareGridResult built, const SquareGrid* grid, int32_t* stepI, int32_t* stepJ, RunError* error) {
    if (built == SquareGridResult::too_many_squares)
        return set_run_error(error, VORK_ERROR_POINT_FILE,
                             "the points span a grid of more than %d squares of 100 m", INT32_MAX);
    if (built == SquareGridResult::out_of_memory)
        return set_run_error(error, VORK_ERROR_MEMORY, "out of memory building the square grid");
    *stepI = grid->rows;
    *stepJ = grid->columns;
    return 1;
}

}  // namespace

int load_point_records(const PointRecord* records, int32_t count, FileSettings* settings,
                       RunTotals* totals, SquareGrid* grid, int32_t* stepI, int32_t* stepJ,
                       RunError* error) {
    if (!scan_records(records, count, settings, totals, error)) return 0;
    return take_grid(build_square_grid(grid, settings, records, count), grid, stepI, stepJ, error);
}

namespace {

void convert_settings_to_file_units(FileSettings* settings) {
    settings->cell_size = settings->cell_size * settings->header.units_per_metre;
    settings->square_size = settings->square_size * settings->header.units_per_metre;
}

}  // namespace

namespace {

// Points per batch of a range's read: about 1 MiB of the file, at least one.
constexpr size_t kRangeBatchBytes = size_t{1} << 20;
constexpr int32_t kRangeBatchMost = 16384;
// Ranges of fewer points are not worth a thread.
constexpr int32_t kRangeLeast = 65536;
constexpr int32_t kRangesMost = 64;
// Ranges per thread of the load: its threads claim ranges as they come
// free, so that one started late, or sharing its core, takes fewer rather
// than holding the pass up.
constexpr int32_t kRangesPerThread = 4;
// Distinct flightlines a range keeps in order of first appearance; a range
// with more is entered in the tables by a second, serial read.
constexpr int32_t kRangeLines = 1024;

enum class Pass {
    scan,    // extents and the range's flightlines
    count,   // the squares' points
    place,   // each record into its square
};

struct RangeLines {
    int32_t used;
    int overflow;
    int32_t order[kRangeLines];       // in order of first appearance
    int32_t slot[2 * kRangeLines];    // hash of order's indices + 1; 0 is free
};

// One consecutive range of the file's points, read by whichever thread of
// the load claims it.
struct RangeRead {
    int64_t first;
    int32_t count;
    double min_u, max_u, min_v, max_v;
    int32_t last_line;
    RangeLines lines;
    RunError error;
    int ok;
};

// A thread's buffers for the batches it reads from the file.
struct ReadBuffers {
    PointRecord* batch;
    uint8_t* scratch;
};

struct RangeLoad {
    const PointSource* source;
    // The file's records decoded whole into memory (a format of compressed
    // blocks), or null: the passes read the file at its places.
    const PointRecord* records;
    FileSettings* settings;
    SquareGridRanges* grid;
    RangeRead* ranges;
    int32_t range_count;
    int32_t batch;          // points per read
    Pass pass;
    std::atomic<int32_t> next_range;   // the next range of the pass to claim
};

void note_line(RangeLines* lines, int32_t line) {
    if (lines->overflow) return;
    uint32_t mask = 2 * kRangeLines - 1;
    uint32_t i = (static_cast<uint32_t>(line) * 0x9E3779B1u) >> 21 & mask;
    for (; lines->slot[i] != 0; i = (i + 1) & mask)
        if (lines->order[lines->slot[i] - 1] == line) return;
    if (lines->used == kRangeLines) {
        lines->overflow = 1;
        return;
    }
    lines->order[lines->used++] = line;
    lines->slot[i] = lines->used;
}

void scan_batch(RangeRead* range, const PointRecord* records, int32_t n, int32_t done) {
    for (int32_t i = 0; i < n; ++i) {
        double u = static_cast<double>(records[i].y);
        double v = static_cast<double>(wrap_neg(records[i].x));
        if (done + i == 0) {
            range->min_u = range->max_u = u;
            range->min_v = range->max_v = v;
        }
        if (u < range->min_u) range->min_u = u;
        if (u > range->max_u) range->max_u = u;
        if (v < range->min_v) range->min_v = v;
        if (v > range->max_v) range->max_v = v;
        // Consecutive points mostly share a flightline.
        if (done + i == 0 || records[i].line != range->last_line) {
            note_line(&range->lines, records[i].line);
            range->last_line = records[i].line;
        }
    }
}

int file_changed(RunError* error) {
    return set_run_error(error, VORK_ERROR_POINT_FILE, "the file changed while it was read");
}

// Points first ... first + n - 1: in place in the decoded records, or read
// from the file into the range's buffer. Null, with the reason in `error`,
// when the read fails.
const PointRecord* batch_at(const RangeLoad* load, const ReadBuffers* buffers, int64_t first, int32_t n,
                            RunError* error) {
    if (load->records) return load->records + first;
    if (!load->source->ops->read_at(load->source, static_cast<uint64_t>(first), static_cast<size_t>(n),
                                    buffers->scratch, buffers->batch, error))
        return nullptr;
    return buffers->batch;
}

int take_range_batch(const RangeLoad* load, int32_t index, RangeRead* range, const PointRecord* batch, int32_t n,
                     int32_t done) {
    switch (load->pass) {
        case Pass::scan:
            scan_batch(range, batch, n, done);
            return 1;
        case Pass::count:
            return square_grid_ranges_count(load->grid, index, batch, n) || file_changed(&range->error);
        case Pass::place:
            return square_grid_ranges_place(load->grid, index, batch, n) || file_changed(&range->error);
    }
    return 0;
}

void read_range(const RangeLoad* load, const ReadBuffers* buffers, int32_t index) {
    RangeRead* range = &load->ranges[index];
    range->ok = 1;
    for (int32_t done = 0; done < range->count && range->ok;) {
        int32_t n = std::min(load->batch, range->count - done);
        const PointRecord* batch = batch_at(load, buffers, range->first + done, n, &range->error);
        range->ok = batch && take_range_batch(load, index, range, batch, n, done);
        done += n;
    }
}

// Reads ranges of the current pass until none is left to claim.
void read_claimed_ranges(RangeLoad* load, const ReadBuffers* buffers) {
    for (;;) {
        int32_t r = load->next_range.fetch_add(1, std::memory_order_relaxed);
        if (r >= load->range_count) return;
        read_range(load, buffers, r);
    }
}

// The threads that read the ranges beside the calling thread, started once
// for all passes of a load: a pass begins when the calling thread counts
// one more, and ends when every thread has left it.
struct LoadTeam {
    RangeLoad* load;
    ReadBuffers* buffers;       // entry 0 the calling thread's, i + 1 thread i's
    std::mutex lock;
    std::condition_variable begun;      // a pass began, or the team ends
    std::condition_variable left;       // the last thread left the pass
    int64_t passes;             // passes begun
    int32_t in_pass;            // threads not yet done with the pass
    int ending;
    int32_t started;
    std::thread threads[kRangesMost];
};

void team_member(LoadTeam* team, int32_t member) {
    int64_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(team->lock);
            team->begun.wait(hold, [team, seen] { return team->ending || team->passes != seen; });
            if (team->ending) return;
            seen = team->passes;
        }
        read_claimed_ranges(team->load, &team->buffers[member + 1]);
        std::lock_guard<std::mutex> hold(team->lock);
        if (--team->in_pass == 0) team->left.notify_one();
    }
}

// Starts up to `members` threads; fewer when the system gives no more (the
// calling thread reads what they would have).
void start_team(LoadTeam* team, int32_t members) {
    team->passes = 0;
    team->in_pass = 0;
    team->ending = 0;
    for (team->started = 0; team->started < members; ++team->started) {
        try {
            team->threads[team->started] = std::thread(team_member, team, team->started);
        } catch (...) {
            break;
        }
    }
}

void end_team(LoadTeam* team) {
    {
        std::lock_guard<std::mutex> hold(team->lock);
        team->ending = 1;
    }
    team->begun.notify_all();
    for (int32_t i = 0; i < team->started; ++i) team->threads[i].join();
    team->started = 0;
}

// Runs the pass over every range on the team and the calling thread.
// Returns 1 when every range was read, else 0 with the reason of the first
// failing range in file order, which is where one reading in order stops.
int run_pass(LoadTeam* team, Pass pass, RunError* error) {
    RangeLoad* load = team->load;
    load->pass = pass;
    load->next_range.store(0, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> hold(team->lock);
        team->passes += 1;
        team->in_pass = team->started;
    }
    team->begun.notify_all();
    read_claimed_ranges(load, &team->buffers[0]);
    {
        std::unique_lock<std::mutex> hold(team->lock);
        team->left.wait(hold, [team] { return team->in_pass == 0; });
    }
    for (int32_t r = 0; r < load->range_count; ++r) {
        if (load->ranges[r].ok) continue;
        *error = load->ranges[r].error;
        return 0;
    }
    return 1;
}

// The ranges' extents joined, and their flightlines entered in the tables
// in file order; a range that met too many flightlines to keep is read
// again here.
int join_scans(const LoadTeam* team, RunTotals* totals, RunError* error) {
    const RangeLoad* load = team->load;
    FileSettings* settings = load->settings;
    for (int32_t r = 0; r < load->range_count; ++r) {
        RangeRead* range = &load->ranges[r];
        if (r == 0) {
            settings->file_min_u = range->min_u;
            settings->file_max_u = range->max_u;
            settings->file_min_v = range->min_v;
            settings->file_max_v = range->max_v;
        }
        if (range->min_u < settings->file_min_u) settings->file_min_u = range->min_u;
        if (range->max_u > settings->file_max_u) settings->file_max_u = range->max_u;
        if (range->min_v < settings->file_min_v) settings->file_min_v = range->min_v;
        if (range->max_v > settings->file_max_v) settings->file_max_v = range->max_v;
        if (!range->lines.overflow) {
            for (int32_t i = 0; i < range->lines.used; ++i)
                if (!register_line(settings, totals, range->lines.order[i], error)) return 0;
            continue;
        }
        for (int32_t done = 0; done < range->count;) {
            int32_t n = std::min(load->batch, range->count - done);
            const PointRecord* batch = batch_at(load, &team->buffers[0], range->first + done, n, error);
            if (!batch || !register_lines(batch, n, settings, totals, error)) return 0;
            done += n;
        }
    }
    return 1;
}

// A grid whose squares' tables would outweigh the points (points spread
// thinly over a large area) is built in two serial passes through the
// calling thread's buffers, as a hash of the occupied squares.
int build_sparse(const LoadTeam* team, SquareGrid* grid, int32_t count, RunError* error) {
    const RangeLoad* load = team->load;
    SquareGridPasses* passes = nullptr;
    SquareGridResult started = square_grid_passes_start(&passes, grid, load->settings, count);
    int ok = started == SquareGridResult::built;
    if (!ok) set_run_error(error, VORK_ERROR_MEMORY, "out of memory building the square grid");
    for (int pass = 0; ok && pass < 2; ++pass) {
        if (pass == 1 && !square_grid_passes_allocate(passes)) {
            ok = set_run_error(error, VORK_ERROR_MEMORY, "out of memory building the square grid");
            break;
        }
        for (int32_t done = 0; ok && done < count;) {
            int32_t n = std::min(load->batch, count - done);
            const PointRecord* batch = batch_at(load, &team->buffers[0], done, n, error);
            ok = batch != nullptr;
            if (ok && pass == 0 && !square_grid_passes_count(passes, batch, n))
                ok = set_run_error(error, VORK_ERROR_MEMORY, "out of memory building the square grid");
            if (ok && pass == 1 && !square_grid_passes_place(passes, batch, n)) ok = file_changed(error);
            done += n;
        }
    }
    if (!square_grid_passes_end(passes, ok) && ok) ok = file_changed(error);
    return ok;
}

// The squares' counts per range, then every record copied into its
// range's place in its square, on the team's threads.
int build_dense(LoadTeam* team, SquareGridRanges* build, RunError* error) {
    team->load->grid = build;
    int ok = run_pass(team, Pass::count, error);
    if (ok && !square_grid_ranges_allocate(build))
        ok = set_run_error(error, VORK_ERROR_MEMORY, "out of memory building the square grid");
    ok = ok && run_pass(team, Pass::place, error);
    if (!square_grid_ranges_end(build, ok) && ok) ok = file_changed(error);
    return ok;
}

void split_ranges(RangeLoad* load, int32_t count, int32_t ranges) {
    load->range_count = ranges;
    for (int32_t r = 0; r < ranges; ++r) {
        int64_t first = static_cast<int64_t>(count) * r / ranges;
        int64_t next = static_cast<int64_t>(count) * (r + 1) / ranges;
        load->ranges[r].first = first;
        load->ranges[r].count = static_cast<int32_t>(next - first);
    }
}

// Three passes over a file whose records can be read at their place: the
// extents and flightlines, the squares' points, each record straight into
// its square, each pass over consecutive ranges of the file (the grid's
// tables may take fewer for the last two) on the team's threads. The grid's
// block is the only copy of the points, and the result is the same for
// every number of ranges and threads. Records decoded into memory have no
// stream (null) to watch for changes.
int passes_in_ranges(LoadTeam* team, FILE* stream, RunTotals* totals, SquareGrid* grid, int32_t count,
                     int32_t ranges, int32_t* stepI, int32_t* stepJ, RunError* error) {
    RangeLoad* load = team->load;
    FileState before{}, after{};
    if (stream && !file_state(stream, &before)) return file_changed(error);
    split_ranges(load, count, ranges);
    if (!run_pass(team, Pass::scan, error) || !join_scans(team, totals, error)) return 0;
    SquareGridRanges* build = nullptr;
    int32_t taken = ranges;
    SquareGridResult started = square_grid_ranges_start(&build, grid, load->settings, count, &taken);
    int ok;
    if (started == SquareGridResult::too_sparse) {
        ok = take_grid(SquareGridResult::built, grid, stepI, stepJ, error) && build_sparse(team, grid, count, error);
    } else {
        ok = take_grid(started, grid, stepI, stepJ, error);
        if (ok && taken != ranges) split_ranges(load, count, taken);
        if (ok)
            ok = build_dense(team, build, error);
        else
            square_grid_ranges_end(build, 0);
    }
    if (ok && stream && (!file_state(stream, &after) || !file_state_equal(&before, &after))) {
        free_square_grid(grid);
        ok = file_changed(error);
    }
    return ok;
}

// Ranges of a load on `threads` threads: one for a thread alone, else
// several a thread, each of at least kRangeLeast points.
int32_t ranges_for(int32_t threads, int32_t count) {
    int64_t wanted = threads <= 1 ? 1 : int64_t{threads} * kRangesPerThread;
    return static_cast<int32_t>(std::max<int64_t>(1, std::min<int64_t>({wanted, kRangesMost, count / kRangeLeast})));
}

// The ranges, and the buffers of `readers` threads (none for `record_bytes`
// 0: records already in memory), in one block.
struct LoadMemory {
    RangeRead* ranges;
    ReadBuffers* buffers;
    void* block;
};

int make_load_memory(LoadMemory* m, int32_t ranges, int32_t readers, int32_t batch, uint32_t record_bytes) {
    uint64_t scratch = 0, records = 0, per_reader = 0, reader_bytes = 0, range_bytes = 0;
    if (!mul_size(static_cast<uint64_t>(batch), record_bytes, &scratch) ||
        !mul_size(static_cast<uint64_t>(batch), record_bytes ? sizeof(PointRecord) : 0, &records))
        return 0;
    per_reader = sizeof(ReadBuffers) + records + scratch;
    if (!mul_size(per_reader, static_cast<uint64_t>(readers), &reader_bytes) ||
        !mul_size(sizeof(RangeRead), static_cast<uint64_t>(ranges), &range_bytes) ||
        reader_bytes > SIZE_MAX - range_bytes)
        return 0;
    uint8_t* block = static_cast<uint8_t*>(vork_malloc(static_cast<size_t>(range_bytes + reader_bytes)));
    if (!block) return 0;
    m->block = block;
    m->ranges = reinterpret_cast<RangeRead*>(block);
    std::memset(m->ranges, 0, static_cast<size_t>(range_bytes));
    m->buffers = reinterpret_cast<ReadBuffers*>(block + range_bytes);
    uint8_t* at = block + range_bytes + sizeof(ReadBuffers) * static_cast<size_t>(readers);
    for (int32_t i = 0; i < readers; ++i) {
        m->buffers[i].batch = reinterpret_cast<PointRecord*>(at);
        at += records;
        m->buffers[i].scratch = at;
        at += scratch;
    }
    return 1;
}

// The passes over `count` records of `source` (or of `records` in memory)
// on up to `threads` threads.
int load_in_ranges(PointSource* source, const PointRecord* records, FILE* stream, int32_t threads, int32_t batch,
                   FileSettings* settings, RunTotals* totals, SquareGrid* grid, int32_t* stepI, int32_t* stepJ,
                   RunError* error) {
    int32_t count = settings->header.record_count;
    int32_t ranges = ranges_for(threads, count);
    int32_t readers = std::min(threads, ranges);
    LoadMemory m;
    if (!make_load_memory(&m, ranges, readers, batch, records ? 0 : source->header.record_bytes))
        return set_run_error(error, VORK_ERROR_MEMORY, "out of memory reading the points");
    RangeLoad load = {source, records, settings, nullptr, m.ranges, ranges, batch, Pass::scan, {0}};
    LoadTeam team;
    team.load = &load;
    team.buffers = m.buffers;
    start_team(&team, readers - 1);
    int ok = passes_in_ranges(&team, stream, totals, grid, count, ranges, stepI, stepJ, error);
    end_team(&team);
    vork_free(m.block);
    return ok;
}

int load_from_ranges(PointSource* source, FILE* stream, int32_t threads, FileSettings* settings, RunTotals* totals,
                     SquareGrid* grid, int32_t* stepI, int32_t* stepJ, RunError* error) {
    uint32_t record_bytes = source->header.record_bytes;
    int32_t batch = static_cast<int32_t>(std::min<size_t>(kRangeBatchMost, std::max<size_t>(1, kRangeBatchBytes / record_bytes)));
    return load_in_ranges(source, nullptr, stream, threads, batch, settings, totals, grid, stepI, stepJ, error);
}

// A format of compressed blocks that decode independently (LAZ chunks): the
// records decoded whole on `threads` threads, then the passes of a file read
// in place, over the records in memory on as many threads. The records and
// the grid's block are held at once, as through a sorted copy.
int load_decoded(PointSource* source, int32_t threads, FileSettings* settings, RunTotals* totals,
                 SquareGrid* grid, int32_t* stepI, int32_t* stepJ, RunError* error) {
    PointRecord* records = nullptr;
    if (!point_source_read_all(source, &records, threads)) return 0;
    int ok = load_in_ranges(source, records, nullptr, threads, kRangeBatchMost, settings, totals, grid, stepI, stepJ,
                            error);
    vork_free(records);
    return ok;
}

// The records read whole, then binned through a sorted copy: a stream that
// cannot be read twice (a pipe) or a count the file's size does not vouch for.
int load_whole(PointSource* source, FileSettings* settings, RunTotals* totals, SquareGrid* grid, int32_t* stepI,
               int32_t* stepJ, RunError* error, int32_t threads) {
    PointRecord* records = nullptr;
    if (!point_source_read_all(source, &records, threads)) return 0;
    int ok = load_point_records(records, settings->header.record_count, settings, totals, grid, stepI, stepJ, error);
    vork_free(records);
    return ok;
}

}  // namespace

int load_point_set(PointSource* sources, int32_t count, const PointSelection* selection,
                   FileSettings* settings, RunTotals* totals, SquareGrid* grid, int32_t* stepI,
                   int32_t* stepJ, int32_t* failed, RunError* error) {
    if (!point_set_join_frames(sources, count, failed, error)) return 0;
    settings->header = sources[0].header.point_header;
    convert_settings_to_file_units(settings);
    PointRecord* records = nullptr;
    int32_t kept = 0;
    if (!point_set_read(sources, count, selection, &records, &kept, failed, error)) return 0;
    settings->header.record_count = kept;
    int ok = load_point_records(records, kept, settings, totals, grid, stepI, stepJ, error);
    vork_free(records);
    return ok;
}

int load_point_file(FILE* stream, FileSettings* settings, RunTotals* totals, SquareGrid* grid,
                    int32_t* stepI, int32_t* stepJ, RunError* error) {
    return load_point_file_threads(stream, 1, settings, totals, grid, stepI, stepJ, error);
}

int load_point_file_threads(FILE* stream, int32_t threads, FileSettings* settings, RunTotals* totals,
                            SquareGrid* grid, int32_t* stepI, int32_t* stepJ, RunError* error, LasCrs* crs) {
    return load_point_file_plain(stream, threads, 0, settings, totals, grid, stepI, stepJ, error, crs);
}

int load_point_file_plain(FILE* stream, int32_t threads, uint32_t plain_paths, FileSettings* settings,
                          RunTotals* totals, SquareGrid* grid, int32_t* stepI, int32_t* stepJ, RunError* error,
                          LasCrs* crs) {
    threads = threads_to_use(threads);
    // Every format arrives as the header a point file of its points has and
    // its records in file order; from there on loading is the same.
    PointSource source;
    int ok = point_source_open(&source, stream, error);
    if (ok && (plain_paths & kPlainLayers) && source.ops == &kLazSourceOps)
        ok = laz_source_decode_every_field(&source);
    if (ok) {
        settings->header = source.header.point_header;
        convert_settings_to_file_units(settings);
        int32_t count = settings->header.record_count;
        // Records read at their place, again for each pass, where a file on
        // disk vouches for its count; a pipe, a stream over memory, and a
        // format that decodes compressed blocks are read once whole.
        int in_place = source.file.seekable && file_is_regular(stream) && source.header.count_checked &&
                       source.ops->read_at && count > 0 &&
                       source.header.record_bytes > 0 && source.header.point_count == static_cast<uint64_t>(count);
        // A format that decodes its blocks on several threads, with a count
        // its block table vouches for, is decoded whole, then binned in the
        // same passes over the records in memory.
        int decoded = !in_place && source.ops->fill_all && source.header.count_checked && count > 0 &&
                      source.header.point_count == static_cast<uint64_t>(count);
        if (in_place)
            ok = load_from_ranges(&source, stream, threads, settings, totals, grid, stepI, stepJ, error);
        else if (decoded)
            ok = load_decoded(&source, threads, settings, totals, grid, stepI, stepJ, error);
        else
            ok = load_whole(&source, settings, totals, grid, stepI, stepJ, error, threads);
    }
    if (ok) point_source_take_crs(&source, crs);
    point_source_close(&source);
    return ok;
}

int load_point_file_whole(FILE* stream, FileSettings* settings, RunTotals* totals, SquareGrid* grid,
                          int32_t* stepI, int32_t* stepJ, RunError* error, LasCrs* crs) {
    PointSource source;
    int ok = point_source_open(&source, stream, error);
    if (ok && source.ops == &kLazSourceOps) ok = laz_source_decode_every_field(&source);
    if (ok) {
        settings->header = source.header.point_header;
        convert_settings_to_file_units(settings);
        ok = load_whole(&source, settings, totals, grid, stepI, stepJ, error, 1);
    }
    if (ok) point_source_take_crs(&source, crs);
    point_source_close(&source);
    return ok;
}

}  // namespace vork
