// The loader thread of the read-ahead and the checks before its load is
// taken. The loader writes only its FilePrefetch record; the run reads it
// after joining the loader. Its counted calls (fault-injection builds) are
// counted apart: those of finding and opening the file are never taken,
// those of the load are taken when the load is, where the one-thread run
// makes them.
#include "run/file_prefetch.h"

#include <cstring>

#include "base/fault.h"
#include "base/file_io.h"
#include "points/point_load.h"
#include "run/run_state.h"
#include "run/square_engine.h"
#include "tin/tin.h"

namespace vork {

namespace {

char* copy_text(const char* text) {
    size_t length = std::strlen(text);
    char* copy = static_cast<char*>(vork_malloc(length + 1));
    if (copy) std::memcpy(copy, text, length + 1);
    return copy;
}

FILE* open_next(FilePrefetch* p) {
    FILE* stream = vork_fopen(p->path, "rb");
    if (stream && file_is_directory(stream)) {
        std::fclose(stream);
        stream = nullptr;
    }
    return stream;
}

void load_ahead(FilePrefetch* p) {
    FaultScope apart = {0, 0, 0};
    fault_scope_enter(&apart);
    p->stream = open_next(p);
    fault_scope_leave();
    if (!p->stream) return;
    const VorkRunOptions* o = p->options;
    FileState before, after;
    if (!file_state(p->stream, &before)) return;
    FaultScope load = {0, 0, 0};
    fault_scope_enter(&load);
    reset_file_settings(&p->settings, kMaxEdgeMetres, static_cast<double>(o->cell_size), o->dz_limit);
    int loaded = load_point_file_plain(p->stream, p->load_threads, p->plain_paths, &p->settings, &p->lines,
                                       &p->grid, &p->stepI, &p->stepJ, &p->error);
    fault_scope_leave();
    p->load_calls = load.calls;
    // A file that changed while it was read was read in no one state.
    p->loaded = loaded && file_state(p->stream, &after) && file_state_equal(&before, &after);
    p->read_state = before;
}

void join_loader(FilePrefetch* p) {
    if (!p->running) return;
    p->loader.join();
    p->running = 0;
}

// The run's flightline table gets the lines the file added, in order; 1, or
// 0 when it cannot grow.
int take_lines(RunState* state, const RunTotals* lines) {
    FaultScope apart = {0, 0, 0};
    fault_scope_enter(&apart);
    int ok = 1;
    for (int32_t i = state->totals.line_count; ok && i < lines->line_count; ++i)
        ok = add_line(&state->totals, lines->line_ids[i]) >= 0;
    fault_scope_leave();
    return ok;
}

}  // namespace

void start_prefetch(FilePrefetch* p, const RunState* state, const VorkRunOptions* o, int32_t next_file) {
    end_prefetch(p);
    if (run_thread_count(state->asked->thread_count) < 2 || (state->tin->plain_paths & kPlainLoad)) return;
    p->options = o;
    p->load_threads = state->asked->thread_count;
    // The next entry's path, from the host's list or the job list's kept
    // entries.
    p->plain_paths = state->tin->plain_paths;
    const char* known = nullptr;
    if (!o->joblist_path) {
        if (next_file >= o->point_file_count) return;
        known = o->point_files[next_file];
    } else {
        if (next_file >= state->jobs.count || !state->jobs.entries[next_file].names_file) return;
        known = state->jobs.entries[next_file].text;
    }
    // The tables start at the capacities the run's have when the file is
    // loaded, so the load makes the calls it would make then.
    FaultScope apart = {0, 0, 0};
    fault_scope_enter(&apart);
    p->path = copy_text(known);
    int mirrored = p->path && mirror_strip_table(&p->settings, &state->settings) &&
                   mirror_line_table(&p->lines, &state->totals);
    fault_scope_leave();
    if (!mirrored) {
        end_prefetch(p);
        return;
    }
    try {
        // A closure, so that no thread type naming the record is exported.
        p->loader = std::thread([p] { load_ahead(p); });
        p->running = 1;
    } catch (...) {
        end_prefetch(p);
    }
}

int take_prefetch(FilePrefetch* p, RunState* state, const char* path, FILE* stream, int32_t* stepI,
                  int32_t* stepJ) {
    join_loader(p);
    FileState now;
    int same = p->loaded && std::strcmp(p->path, path) == 0 && file_state(stream, &now) &&
               file_state_equal(&p->read_state, &now);
    // A failure armed in the load's calls is the one-thread run's: the
    // caller's own load then meets it.
    if (!same || fault_claim_calls(p->load_calls) != 0 || !take_lines(state, &p->lines)) {
        end_prefetch(p);
        return 0;
    }
    free_file_settings(&state->settings);
    state->settings = p->settings;
    std::memset(&p->settings, 0, sizeof p->settings);
    state->grid = p->grid;
    std::memset(&p->grid, 0, sizeof p->grid);
    *stepI = p->stepI;
    *stepJ = p->stepJ;
    end_prefetch(p);
    return 1;
}

void end_prefetch(FilePrefetch* p) {
    join_loader(p);
    if (p->stream) std::fclose(p->stream);
    vork_free(p->path);
    free_file_settings(&p->settings);
    free_run_totals(&p->lines);
    free_square_grid(&p->grid);
    p->stream = nullptr;
    p->path = nullptr;
    p->loaded = 0;
    p->load_calls = 0;
}

}  // namespace vork
