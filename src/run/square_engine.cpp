// The squares of one point file, compared in any order on several threads
// and committed strictly in visit order on the calling thread, which
// compares none itself while workers run: a result waiting for its commit
// holds back the claims once the window is full, and a commit waiting
// behind a square the calling thread compares left the run's end to one
// thread committing what the others had finished. Comparing
// fills a square's result and touches nothing shared; the commit is the
// only writer of progress lines, run totals, gap lists and the grid file,
// so the output is that of the one-thread visit whatever the scheduling.
// At most `window` results exist at a time, so a slow square holds back
// the claims, not the memory.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "base/cpu_count.h"
#include "base/fault.h"
#include "compare/compare.h"
#include "output/output.h"
#include "run/claim_order.h"
#include "run/partial.h"
#include "run/point_pages.h"
#include "run/run_state.h"
#include "run/sub_area_commit.h"
#include "run/square_engine.h"
#include "tin/tin.h"

namespace vork {

namespace {

// Results in flight per thread. Squares differ fifty-fold in work (edge
// squares against those where three flightlines overlap), so the next square
// to commit can be a big one while a run of small ones finishes behind it; at
// two per thread the claims stopped for a fifth of a 14-thread run, at four
// they hardly do, and eight gains nothing more.
constexpr int32_t kWindowPerThread = 4;

struct SquareSlot {
    SquareResult result;
    long fault_calls;   // counted calls the comparison made (fault-injection builds)
    int ready;          // the result waits for its commit
    // Neighbouring slots are filled on different threads at once; a cache
    // line of padding keeps one's counts, written with every difference,
    // off the lines of the next.
    char apart[64];
};

// A worker's TIN context, whose flip stack and counters change with every
// insertion, on cache lines of its own in the array of all workers'.
struct WorkerTin {
    TinContext tin;
    char apart[64];
};

// The worker threads' own memory: a TIN context and a thread each.
struct Workers {
    int32_t count;      // threads started
    WorkerTin* tins;
    std::thread* threads;
};

struct SquareEngine {
    RunState* state;            // workers read settings, line table and grid only
    const VorkRunOptions* options;
    SquareSlot* slots;          // square k uses slot k % window
    int32_t window;
    int32_t square_count;
    int32_t thread_count;
    std::mutex lock;
    std::condition_variable claimable;   // room in the window, alone, or stop
    std::condition_variable finished;    // a result is ready
    int32_t next;               // the next square to claim
    int32_t committed;          // squares committed so far
    int32_t in_flight;          // claimed, result not ready yet
    int stop;                   // the run failed: no claims
    int alone;                  // memory ran out: the workers are gone, the calling thread goes on
    // The workers are being started: none claims yet. A thread's start maps
    // its stack, which waits for the process's memory map while running
    // workers fault in their first squares' memory; so the later threads
    // of a visit started a few milliseconds after the first.
    int starting;
    struct Workers* workers;
    ClaimOrder order;           // which square each claim takes
    // The points of committed squares are not read again once the run has
    // observations (a run without any looks at every point's class at the
    // end): a worker between squares gives their pages back, a stretch at
    // a time, rather than the end of the set on all threads at once.
    const char* committed_end;  // the points of the squares committed
    const char* dropped_end;    // the pages given back so far end here
    ptrdiff_t drop_stretch;     // the least a worker gives back at a time
};

// A stretch is a 64th of the block, so that a worker pauses rarely, and no
// less than a few pages.
constexpr ptrdiff_t kDropStretches = 64;
constexpr ptrdiff_t kDropStretchLeast = ptrdiff_t{64} << 10;

// Compares one square into `result`, touching nothing of the run.
void compare_one_square(const RunState* state, TinContext* tin, const VorkRunOptions* o,
                        const Square* square, SquareResult* result) {
    init_square_result(result);
    CompareEnv env = compare_env(&state->settings, &state->totals, tin, result);
    // A triangle of slope θ has the unit normal's upward component cos θ,
    // so "not steeper than the limit" is C >= cos(limit).
    if (o->max_slope > 0.0) set_slope_limit(&env, o->max_slope);
    compare_square(&env, square->points, square->count, o->class_count, o->classes);
}

// Compares one square into `result` in a fault scope that fails its
// `fail_at`-th counted call (0: none); returns the counted calls it made.
long compare_in_scope(const RunState* state, TinContext* tin, const VorkRunOptions* o, const Square* square,
                      SquareResult* result, long fail_at, int beside_others) {
    FaultScope scope = {0, fail_at, beside_others};
    fault_scope_enter(&scope);
    compare_one_square(state, tin, o, square, result);
    fault_scope_leave();
    return scope.calls;
}

// The square's calls up to its pair reservation: all of them when it did
// not get that far.
long calls_before_pairs(const SquareResult* result, long calls) {
    return result->reached_measuring ? result->calls_before_measuring : calls;
}

// Takes a square's counted calls into the run's count in the order of the
// one-thread run, which reserves the square's pairs between building its
// TINs and measuring: the calls before, then the reservation made here (the
// pair table is shared, so it is reserved in visit order), then the rest.
// Where the armed call is one of the square's own, the square is compared
// again failing that call. A reservation that fails drops the square.
void take_square_calls(RunState* state, const VorkRunOptions* o, const Square* square, SquareResult* result,
                       long calls) {
    long before = calls_before_pairs(result, calls);
    long fail_at = fault_claim_calls(before);
    if (fail_at > 0) {
        release_square_result(result);
        calls = compare_in_scope(state, state->tin, o, square, result, fail_at, 0);
        before = calls_before_pairs(result, calls);
        fault_add_calls(before);
    }
    if (!result->reached_measuring) return;
    if (!reserve_square_pairs(&state->totals, &state->settings, result)) {
        drop_measured(result);
        return;
    }
    fail_at = fault_claim_calls(calls - before);
    if (fail_at > 0) {
        release_square_result(result);
        calls = compare_in_scope(state, state->tin, o, square, result, before + fail_at, 0);
        fault_add_calls(calls - calls_before_pairs(result, calls));
    }
}

}  // namespace

namespace {

// Counts the square's points per density cell, on the committing thread:
// the counts are integers, so one pass per square in visit order gives
// every thread count the same totals.
int count_square_density(RunState* state, const Square* square) {
    const FileSettings* f = &state->settings;
    DensitySquare geometry = {f->file_min_u + square->row * f->square_size,
                              f->file_min_v + square->column * f->square_size,
                              static_cast<double>(f->header.units_per_metre)};
    if (count_density_square(&state->density, &geometry, square->points, square->count)) return 1;
    return set_run_error(&state->error, VORK_ERROR_MEMORY, "out of memory counting the point density of a square");
}

// The square's precision cells, on the committing thread: the sums are
// taken square after square in visit order.
int assess_square_precision(RunState* state, const Square* square) {
    const FileSettings* f = &state->settings;
    PrecisionSquare geometry = {f->file_min_u + square->row * f->square_size,
                                f->file_min_v + square->column * f->square_size,
                                static_cast<double>(f->header.units_per_metre), state->precision.class_count,
                                state->precision.classes};
    if (assess_precision_square(&state->precision, &geometry, square->points, square->count)) return 1;
    return set_run_error(&state->error, VORK_ERROR_MEMORY, "out of memory assessing the precision of a square");
}

}  // namespace

// A square dropped for lack of memory is recorded and still written (it
// has no sub-area with data then), as the run goes on.
int commit_square(RunState* state, FILE* grid_stream, const Square* square, SquareResult* result) {
    if (result->outcome == SquareOutcome::failed) {
        state->error = result->error;
        return prefix_run_error(&state->error, VORK_ERROR_COMPARISON,
                                "failed comparing a square (row %d, column %d): ", square->row,
                                square->column);
    }
    if (state->asked->density && !count_square_density(state, square)) return 0;
    if (state->asked->precision && !assess_square_precision(state, square)) return 0;
    emit_square_lines(result, &state->settings, &state->progress);
    replay_differences(&result->differences, &state->totals);
    if (state->asked->scan_fit && !add_scan_fit_differences(&state->scan_fit, &result->differences))
        return set_run_error(&state->error, VORK_ERROR_MEMORY, "out of memory fitting dz on scan angle");
    if (result->outcome == SquareOutcome::dropped && !record_dropped(state, square)) return 0;
    count_square(state, result->outcome);
    if (state->partial_out) {
        if (!partial_write_square(state, square, result)) return 0;
    } else {
        RasterAccumulator* raster = state->extras.want_raster ? &state->extras.raster : nullptr;
        commit_sub_areas(grid_stream, square->count, &result->square, &state->settings, &state->totals, raster);
    }
    report_square_committed(state, square);
    return run_goes_on(state);
}

namespace {

int visit_squares_in_turn(RunState* state, const VorkRunOptions* o, FILE* grid_stream, int32_t stepI,
                          SquareResult* result) {
    int32_t k = 0;
    for (int32_t row = 0; row < stepI; ++row) {
        emit_progress(&state->progress, "  Square row %d\n", row);
        for (; k < state->grid.square_count && state->grid.squares[k].row == row; ++k) {
            const Square* square = &state->grid.squares[k];
            long calls = compare_in_scope(state, state->tin, o, square, result, 0, 0);
            take_square_calls(state, o, square, result, calls);
            int committed = commit_square(state, grid_stream, square, result);
            release_square_result(result);
            if (!committed) return 0;
        }
    }
    return 1;
}

// ---- Claims and results -------------------------------------------------------

// 1 when a square may be claimed now; the caller holds the lock.
int can_claim(const SquareEngine* e) {
    return !e->stop && e->next < e->square_count && e->next < e->committed + e->window;
}

// 1 when a worker may claim a square now: none do once the run goes on alone.
int worker_can_claim(const SquareEngine* e) { return !e->alone && can_claim(e); }

// Compares square k into its slot. Its counted calls are kept apart, to be
// claimed when it is committed. `beside_others`: claimed while workers may
// run (read under the lock when it was claimed).
void compare_claimed(SquareEngine* e, TinContext* tin, int32_t k, int beside_others) {
    SquareSlot* slot = &e->slots[k % e->window];
    slot->fault_calls =
        compare_in_scope(e->state, tin, e->options, &e->state->grid.squares[k], &slot->result, 0, beside_others);
    {
        std::lock_guard<std::mutex> hold(e->lock);
        slot->ready = 1;
        e->in_flight -= 1;
    }
    e->finished.notify_all();
}

// Claims the next square; the caller holds the lock and has seen can_claim.
int32_t claim(SquareEngine* e) {
    e->in_flight += 1;
    return claim_order_square(&e->order, e->next++, e->committed);
}

void drop_committed_points(SquareEngine* e);

void claim_and_compare(SquareEngine* e, TinContext* tin) {
    for (;;) {
        int32_t k;
        {
            std::unique_lock<std::mutex> hold(e->lock);
            e->claimable.wait(hold, [e] {
                return !e->starting && (worker_can_claim(e) || e->stop || e->alone || e->next >= e->square_count);
            });
            if (!worker_can_claim(e)) return;
            k = claim(e);
        }
        compare_claimed(e, tin, k, 1);
        drop_committed_points(e);
    }
}

// Gives back the pages of the committed squares' points not given back
// yet, when they make a stretch worth it.
void drop_committed_points(SquareEngine* e) {
    const char* from;
    const char* to;
    {
        std::lock_guard<std::mutex> hold(e->lock);
        if (e->committed_end - e->dropped_end < e->drop_stretch) return;
        from = e->dropped_end;
        to = e->committed_end;
        // Claimed whole before the drop, so that no other worker takes it.
        e->dropped_end = to;
    }
    const char* reached = drop_point_range(from, to);
    // The page the stretch ends in is still held: the next stretch starts
    // there, unless another worker has taken one meanwhile.
    std::lock_guard<std::mutex> hold(e->lock);
    if (e->dropped_end == to) e->dropped_end = reached;
}

// A worker gives its kept blocks back itself once it has nothing more to
// claim, beside the others and the last squares still in flight.
void work(SquareEngine* e, TinContext* tin) {
    claim_and_compare(e, tin);
    if (e->state->last_set || !e->state->worker_blocks) tin_blocks_release(&tin->blocks);
}

// Waits for square k's result. The calling thread compares claimable
// squares itself only once the run goes on alone or when no worker could
// be started.
void wait_for_result(SquareEngine* e, int32_t k) {
    SquareSlot* slot = &e->slots[k % e->window];
    std::unique_lock<std::mutex> hold(e->lock);
    while (!slot->ready) {
        if (can_claim(e) && (e->alone || e->workers->count == 0)) {
            int32_t mine = claim(e);
            int beside_others = !e->alone;
            hold.unlock();
            compare_claimed(e, e->state->tin, mine, beside_others);
            hold.lock();
            continue;
        }
        e->finished.wait(hold);
    }
}

void join_workers(SquareEngine* e);

// A square that ran out of memory beside the others in flight is compared
// again alone, so that whether it is dropped does not depend on the thread
// count. Alone means with nothing else holding memory: the workers are
// stopped and their threads ended, the results of the squares after it
// released (they are compared again in turn), and the rest of the file is
// compared on the calling thread, as a one-thread run on a machine this
// short of memory would. Squares failing for other reasons fail again the
// same way.
void retry_alone(SquareEngine* e, int32_t k) {
    {
        std::lock_guard<std::mutex> hold(e->lock);
        e->alone = 1;
    }
    e->claimable.notify_all();
    join_workers(e);
    // Nothing is in flight now: every claimed square has its result, and
    // every claimed square lies within the window after square k.
    int32_t window_end = e->square_count - k > e->window ? k + e->window : e->square_count;
    for (int32_t later = k + 1; later < window_end; ++later) {
        SquareSlot* slot = &e->slots[later % e->window];
        release_square_result(&slot->result);
        slot->ready = 0;
    }
    e->next = k + 1;
    claim_order_in_turn(&e->order);
    SquareSlot* slot = &e->slots[k % e->window];
    release_square_result(&slot->result);
    slot->fault_calls = compare_in_scope(e->state, e->state->tin, e->options, &e->state->grid.squares[k],
                                         &slot->result, 0, 0);
}

// The result of square k as the one-thread visit would have it: compared
// alone when it failed beside others, its calls taken in sequence.
void settle_result(SquareEngine* e, int32_t k) {
    SquareSlot* slot = &e->slots[k % e->window];
    SquareOutcome outcome = slot->result.outcome;
    // Once the workers are gone every square is compared alone already.
    if ((outcome == SquareOutcome::failed || outcome == SquareOutcome::dropped) && !e->alone) retry_alone(e, k);
    take_square_calls(e->state, e->options, &e->state->grid.squares[k], &slot->result, slot->fault_calls);
}

void release_slot(SquareEngine* e, int32_t k) {
    release_square_result(&e->slots[k % e->window].result);
    const SquareGrid* grid = &e->state->grid;
    // Squares lie in the block in visit order: the next one's points start
    // where the committed ones' end.
    const char* end = k + 1 < e->square_count ? reinterpret_cast<const char*>(grid->squares[k + 1].points)
                                              : e->committed_end;
    int droppable = e->state->totals.observations > 0;
    {
        std::lock_guard<std::mutex> hold(e->lock);
        e->slots[k % e->window].ready = 0;
        e->committed += 1;
        if (droppable) e->committed_end = end;
    }
    e->claimable.notify_all();
}

int commit_in_order(SquareEngine* e, FILE* grid_stream, int32_t stepI) {
    RunState* state = e->state;
    int32_t k = 0;
    for (int32_t row = 0; row < stepI; ++row) {
        emit_progress(&state->progress, "  Square row %d\n", row);
        for (; k < e->square_count && state->grid.squares[k].row == row; ++k) {
            wait_for_result(e, k);
            settle_result(e, k);
            int ok = commit_square(state, grid_stream, &state->grid.squares[k], &e->slots[k % e->window].result);
            release_slot(e, k);
            if (!ok) return 0;
        }
    }
    return 1;
}

// ---- Threads -------------------------------------------------------------------

// Starts up to `wanted` workers; fewer when the system gives no more (the
// calling thread does the rest of the work).
void start_workers(SquareEngine* e, Workers* w, int32_t wanted) {
    for (w->count = 0; w->count < wanted; ++w->count) {
        TinContext* tin = &w->tins[w->count].tin;
        tin_context_init(tin);
        tin->plain_paths = e->state->tin->plain_paths;
        RunState* state = e->state;
        if (w->count < state->worker_blocks_count) tin->blocks = state->worker_blocks[w->count];
        tin_blocks_enable(tin);
        try {
            new (&w->threads[w->count]) std::thread(work, e, tin);
        } catch (...) {
            break;
        }
    }
}

void join_workers(SquareEngine* e) {
    Workers* w = e->workers;
    RunState* state = e->state;
    for (int32_t i = 0; i < w->count; ++i) {
        w->threads[i].join();
        w->threads[i].~thread();
        // What the worker kept waits for the next set's worker of its place.
        if (i < state->worker_blocks_count) state->worker_blocks[i] = w->tins[i].tin.blocks;
    }
    w->count = 0;
}

void stop_workers(SquareEngine* e) {
    {
        std::lock_guard<std::mutex> hold(e->lock);
        e->stop = 1;
    }
    e->claimable.notify_all();
    join_workers(e);
}

int run_engine(SquareEngine* e, Workers* w, FILE* grid_stream, int32_t stepI) {
    e->workers = w;
    e->starting = 1;
    start_workers(e, w, e->thread_count);
    {
        std::lock_guard<std::mutex> hold(e->lock);
        e->starting = 0;
    }
    e->claimable.notify_all();
    int ok = commit_in_order(e, grid_stream, stepI);
    stop_workers(e);
    for (int32_t i = 0; i < e->window; ++i) release_square_result(&e->slots[i].result);
    return ok;
}

// The memory of the squares in flight and of the workers, in one block
// whatever the thread count, so that a run makes the same counted calls on
// one thread as on many.
struct EngineMemory {
    SquareSlot* slots;
    WorkerTin* tins;
    std::thread* threads;
    int32_t* tail;      // the claim order's room for the last squares
    void* block;
};

int alloc_engine_memory(EngineMemory* m, int32_t window, int32_t threads) {
    size_t slot_bytes = sizeof(SquareSlot) * static_cast<size_t>(window);
    size_t tin_bytes = sizeof(WorkerTin) * static_cast<size_t>(threads);
    size_t thread_bytes = sizeof(std::thread) * static_cast<size_t>(threads);
    size_t tail_bytes = sizeof(int32_t) * static_cast<size_t>(window);
    static_assert(sizeof(SquareSlot) % alignof(std::thread) == 0 && sizeof(WorkerTin) % alignof(std::thread) == 0 &&
                      sizeof(std::thread) % alignof(int32_t) == 0,
                  "the parts of the block stay aligned");
    char* block = static_cast<char*>(vork_calloc(1, slot_bytes + tin_bytes + thread_bytes + tail_bytes));
    m->block = block;
    if (!block) return 0;
    m->slots = reinterpret_cast<SquareSlot*>(block);
    m->tins = reinterpret_cast<WorkerTin*>(block + slot_bytes);
    m->threads = reinterpret_cast<std::thread*>(block + slot_bytes + tin_bytes);
    m->tail = reinterpret_cast<int32_t*>(block + slot_bytes + tin_bytes + thread_bytes);
    for (int32_t i = 0; i < window; ++i) init_square_result(&m->slots[i].result);
    return 1;
}

// The bytes of the grid's points: its squares' points lie in its block one
// after the other.
ptrdiff_t points_bytes(const SquareGrid* grid) {
    if (grid->square_count == 0) return 0;
    const Square* last = &grid->squares[grid->square_count - 1];
    return reinterpret_cast<const char*>(last->points + last->count) - reinterpret_cast<const char*>(grid->storage);
}

int run_on_threads(RunState* state, const VorkRunOptions* o, FILE* grid_stream, int32_t stepI,
                   const EngineMemory* m, int32_t window, int32_t threads) {
    SquareEngine e;
    e.state = state;
    e.options = o;
    e.slots = m->slots;
    e.window = window;
    e.square_count = state->grid.square_count;
    e.thread_count = threads;
    e.next = e.committed = e.in_flight = 0;
    e.stop = e.alone = e.starting = 0;
    e.committed_end = e.dropped_end = reinterpret_cast<const char*>(state->grid.storage);
    e.drop_stretch = std::max(kDropStretchLeast, points_bytes(&state->grid) / kDropStretches);
    claim_order_init(&e.order, state->grid.squares, e.square_count, window,
                     (state->tin->plain_paths & kPlainClaims) == 0, m->tail);
    Workers w = {0, m->tins, m->threads};
    return run_engine(&e, &w, grid_stream, stepI);
}

}  // namespace

int32_t run_thread_count(int32_t requested) { return threads_to_use(requested); }

namespace {

// Room for the workers' kept blocks between sets, for as many workers as
// the run may start. Its call is counted apart (a one-thread run makes
// none), and a run without the room starts each set's workers afresh.
void keep_worker_blocks(RunState* state) {
    if (state->worker_blocks) return;
    int32_t workers = run_thread_count(state->asked->thread_count);
    FaultScope apart = {0, 0, 0};
    fault_scope_enter(&apart);
    state->worker_blocks = static_cast<TinBlocks*>(vork_calloc(static_cast<size_t>(workers), sizeof(TinBlocks)));
    fault_scope_leave();
    if (state->worker_blocks) state->worker_blocks_count = workers;
}

}  // namespace

void release_kept_blocks(RunState* state) {
    // On the calling thread only what the workers could not give back
    // themselves: a run that ended before its last set.
    for (int32_t i = 0; i < state->worker_blocks_count; ++i) tin_blocks_release(&state->worker_blocks[i]);
    vork_free(state->worker_blocks);
    state->worker_blocks = nullptr;
    state->worker_blocks_count = 0;
    if (!state->tin) return;
    tin_blocks_release(&state->tin->blocks);
    state->tin->blocks.enabled = 0;
}

int visit_squares(RunState* state, const VorkRunOptions* o, FILE* grid_stream, int32_t stepI) {
    int32_t threads = threads_for_items(state->asked->thread_count, state->grid.square_count);
    int32_t window = threads == 1 ? 1 : threads * kWindowPerThread;
    EngineMemory m;
    if (!alloc_engine_memory(&m, window, threads))
        return set_run_error(&state->error, VORK_ERROR_MEMORY, "out of memory for the squares in flight");
    // The calling thread keeps blocks for the squares it compares (on one
    // thread, or once the run goes on alone), given back after the last set.
    if (threads > 1) keep_worker_blocks(state);
    tin_blocks_enable(state->tin);
    int ok = threads == 1 ? visit_squares_in_turn(state, o, grid_stream, stepI, &m.slots[0].result)
                          : run_on_threads(state, o, grid_stream, stepI, &m, window, threads);
    if (state->last_set) release_kept_blocks(state);
    vork_free(m.block);
    return ok;
}

}  // namespace vork
