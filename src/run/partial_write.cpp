// Writing a partial: the run's commit hands each point file and square here
// instead of to the totals and the grid file. Bytes go through one buffer
// whose flushes feed the CRC, so the checksum covers exactly what reached
// the file; the file carries a temporary name until its trailer is written.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/checksum.h"
#include "base/fault.h"
#include "base/output_place.h"
#include "base/temp_registry.h"
#include "compare/compare.h"
#include "run/partial.h"
#include "run/partial_bytes.h"
#include "run/run_state.h"

namespace vork {

constexpr size_t kWriteBufferSize = 1 << 16;

struct PartialWriter {
    OutputTemp temp;            // the partial until its trailer is written
    int temp_slot;              // removed from the signal handler's table when done
    const char* final_path;     // the host's
    uint32_t crc;
    uint32_t list_digest;       // over every entry's path
    int64_t entry_from, entry_to;
    int32_t* run_to_strip;      // run line index -> strip of the current file
    int32_t map_capacity;
    int32_t crs_epsg;           // the current file's coordinate system
    char* crs_wkt;              // "" when it declares none
    size_t crs_wkt_capacity;
    char crs_note[200];
    size_t used;
    unsigned char buffer[kWriteBufferSize];
};

namespace {

int flush_writer(PartialWriter* w) {
    if (w->used == 0) return 1;
    w->crc = crc32_update(w->crc, w->buffer, w->used);
    size_t n = std::fwrite(w->buffer, 1, w->used, w->temp.file);
    int ok = n == w->used;
    w->used = 0;
    return ok;
}

// Appends bytes; a failed write shows in the stream's error flag, which
// partial_writer_finish checks.
void put_bytes(PartialWriter* w, const void* data, size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        if (w->used == kWriteBufferSize) flush_writer(w);
        size_t room = kWriteBufferSize - w->used;
        size_t n = size < room ? size : room;
        std::memcpy(w->buffer + w->used, p, n);
        w->used += n;
        p += n;
        size -= n;
    }
}

void put_u8(PartialWriter* w, uint8_t v) { put_bytes(w, &v, 1); }
void put_u32(PartialWriter* w, uint32_t v) {
    unsigned char b[4];
    encode_u32(b, v);
    put_bytes(w, b, 4);
}
void put_i32(PartialWriter* w, int32_t v) { put_u32(w, static_cast<uint32_t>(v)); }
void put_u64(PartialWriter* w, uint64_t v) {
    unsigned char b[8];
    encode_u64(b, v);
    put_bytes(w, b, 8);
}
void put_i64(PartialWriter* w, int64_t v) { put_u64(w, static_cast<uint64_t>(v)); }
void put_f64(PartialWriter* w, double v) { put_u64(w, double_bits(v)); }

void put_string(PartialWriter* w, const char* text) {
    size_t length = std::strlen(text);
    put_u32(w, static_cast<uint32_t>(length));
    put_bytes(w, text, length);
}

void put_point_header(PartialWriter* w, const PointFileHeader* h) {
    put_bytes(w, h->reserved0, sizeof h->reserved0);
    put_i32(w, h->record_count);
    put_i32(w, h->units_per_metre);
    put_f64(w, h->x_offset);
    put_f64(w, h->y_offset);
    put_f64(w, h->z_offset);
    put_i32(w, h->tag_flag);
    put_bytes(w, h->reserved1, sizeof h->reserved1);
}

void put_run_settings(PartialWriter* w, const VorkRunOptions* o) {
    put_bytes(w, kPartialMagic, sizeof kPartialMagic);
    put_u32(w, kPartialVersion);
    put_i32(w, o->class_count);
    for (int32_t i = 0; i < o->class_count; ++i) put_i32(w, o->classes[i]);
    put_u32(w, float_bits(o->cell_size));
    put_u32(w, float_bits(o->dz_limit));
    // The job list as the run named it, for the merge's summary.
    put_string(w, o->joblist_path ? o->joblist_path : "");
}

void free_writer(PartialWriter* w) {
    vork_free(w->crs_wkt);
    vork_free(w->run_to_strip);
    vork_free(w);
}

}  // namespace

int partial_writer_open(RunState* state, const VorkRunOptions* o) {
    PartialWriter* w = static_cast<PartialWriter*>(vork_calloc(1, sizeof(PartialWriter)));
    if (!w) return set_run_error(&state->error, VORK_ERROR_MEMORY, "out of memory for the partial");
    w->final_path = o->partial_path;
    if (!open_output_temp(o->partial_path, &w->temp)) {
        int saved = errno;
        free_writer(w);
        errno = saved;
        return set_run_errno(&state->error, VORK_ERROR_OUTPUT, "cannot create partial", o->partial_path);
    }
    w->temp_slot = temp_register(w->temp.path);
    w->crc = kCrc32Start;
    w->list_digest = kCrc32Start;
    w->entry_from = o->entry_slice ? o->entry_from : 0;
    w->entry_to = o->entry_slice ? o->entry_to : INT64_MAX;
    put_run_settings(w, o);
    state->partial_out = w;
    return 1;
}

void partial_note_entry(PartialWriter* w, const char* path) {
    w->list_digest = crc32_update(w->list_digest, path, std::strlen(path) + 1);
}

int partial_write_missing(RunState* state, const char* path) {
    PartialWriter* w = state->partial_out;
    put_u8(w, kTagMissing);
    put_string(w, path);
    return 1;
}

// Differences name flightlines by their index in the run's line table; the
// partial names them by strip of the file, which a merge maps to its own
// table (the run's table of a slice differs from that of the whole list).
int map_lines_to_strips(RunState* state) {
    PartialWriter* w = state->partial_out;
    const RunTotals* totals = &state->totals;
    if (totals->line_count > w->map_capacity) {
        void* grown = vork_realloc(w->run_to_strip, sizeof(int32_t) * static_cast<size_t>(totals->line_capacity));
        if (!grown) return set_run_error(&state->error, VORK_ERROR_MEMORY, "out of memory writing the partial");
        w->run_to_strip = static_cast<int32_t*>(grown);
        w->map_capacity = totals->line_capacity;
    }
    for (int32_t i = 0; i < totals->line_count; ++i)
        w->run_to_strip[i] = strip_index(&state->settings, totals->line_ids[i]);
    return 1;
}

int partial_write_file(RunState* state, const char* path, int32_t stepI) {
    PartialWriter* w = state->partial_out;
    const FileSettings* s = &state->settings;
    if (!map_lines_to_strips(state)) return 0;
    put_u8(w, kTagFile);
    put_string(w, path);
    put_point_header(w, &s->header);
    put_f64(w, s->cell_size);
    put_f64(w, s->square_size);
    put_i32(w, s->max_edge_m);
    put_i32(w, s->strip_count);
    for (int32_t i = 0; i < s->strip_count; ++i) put_i32(w, s->strip_ids[i]);
    put_i32(w, stepI);
    put_i32(w, state->grid.square_count);
    put_i32(w, w->crs_epsg);
    put_string(w, w->crs_wkt ? w->crs_wkt : "");
    put_string(w, w->crs_note);
    return 1;
}

int partial_note_file_crs(PartialWriter* w, int32_t epsg, const char* wkt, const char* note) {
    size_t length = wkt ? std::strlen(wkt) : 0;
    if (length + 1 > w->crs_wkt_capacity) {
        char* grown = static_cast<char*>(vork_realloc(w->crs_wkt, length + 1));
        if (!grown) return 0;
        w->crs_wkt = grown;
        w->crs_wkt_capacity = length + 1;
    }
    if (length) std::memcpy(w->crs_wkt, wkt, length);
    w->crs_wkt[length] = '\0';
    w->crs_epsg = epsg;
    std::snprintf(w->crs_note, sizeof w->crs_note, "%s", note ? note : "");
    return 1;
}

namespace {

void put_differences(PartialWriter* w, const DifferenceLog* log) {
    for (int64_t i = 0; i < log->count; ++i) {
        const Difference* d = &log->entries[i];
        put_f64(w, d->dz);
        put_i32(w, w->run_to_strip[d->point_line]);
        put_i32(w, w->run_to_strip[d->target_line]);
        put_u8(w, static_cast<uint8_t>(d->accepted));
    }
}

// The bounds and the sub-areas with observations, in row, column order;
// a merge rebuilds the square's sub-areas from them in either form.
void put_square_state(PartialWriter* w, SquareState* sq) {
    put_f64(w, sq->square_min_u);
    put_f64(w, sq->square_max_u);
    put_f64(w, sq->square_min_v);
    put_f64(w, sq->square_max_v);
    put_i32(w, sq->cell_rows);
    put_i32(w, sq->cell_columns);
    put_u8(w, has_sub_areas(sq) ? 1 : 0);
    if (!has_sub_areas(sq)) return;
    SubAreaCursor cursor;
    SubAreaValue cell;
    int64_t cells = 0;
    begin_sub_areas(sq, &cursor);
    while (next_sub_area(sq, &cursor, &cell)) cells += 1;
    put_i64(w, cells);
    begin_sub_areas(sq, &cursor);
    while (next_sub_area(sq, &cursor, &cell)) {
        put_i32(w, cell.row);
        put_i32(w, cell.column);
        put_f64(w, cell.sum_dz2);
        put_f64(w, cell.obs);
    }
}

}  // namespace

int partial_write_square(RunState* state, const Square* square, SquareResult* result) {
    PartialWriter* w = state->partial_out;
    put_u8(w, kTagSquare);
    put_i32(w, square->row);
    put_i32(w, square->column);
    put_i32(w, square->count);
    put_u8(w, static_cast<uint8_t>(result->outcome));
    // Which strips measured, for the pairs the merge reserves before it
    // replays the differences.
    int reached = result->reached_measuring && result->measured_strips;
    put_u8(w, reached ? 1 : 0);
    for (int32_t s = 0; reached && s < state->settings.strip_count; ++s) put_u8(w, result->measured_strips[s] ? 1 : 0);
    put_i32(w, result->strip_lines);
    put_i64(w, result->differences.count);
    for (int32_t s = 0; s < result->strip_lines; ++s) put_i64(w, result->outside_matrix[s]);
    put_differences(w, &result->differences);
    put_square_state(w, &result->square);
    return 1;
}

int partial_writer_finish(RunState* state, int64_t entry_count) {
    PartialWriter* w = state->partial_out;
    int64_t from = w->entry_from < entry_count ? w->entry_from : entry_count;
    int64_t to = w->entry_to < entry_count ? w->entry_to : entry_count;
    put_u8(w, kTagEnd);
    put_i64(w, from);
    put_i64(w, to);
    put_i64(w, entry_count);
    put_u32(w, w->list_digest);
    put_bytes(w, kPartialEndMagic, sizeof kPartialEndMagic);
    int ok = flush_writer(w);
    unsigned char crc[4];
    encode_u32(crc, w->crc);
    ok = ok && std::fwrite(crc, 1, 4, w->temp.file) == 4;
    ok = !std::ferror(w->temp.file) && ok;
    ok = close_output_temp(&w->temp) && ok;
    if (!ok) {
        set_run_errno(&state->error, VORK_ERROR_OUTPUT, "cannot write partial", w->final_path);
        partial_writer_discard(state);
        return 0;
    }
    if (!commit_output_temp(&w->temp, w->final_path)) {
        set_run_errno(&state->error, VORK_ERROR_OUTPUT, "cannot rename the partial to", w->final_path);
        partial_writer_discard(state);
        return 0;
    }
    temp_release(w->temp_slot);
    free_writer(w);
    state->partial_out = nullptr;
    return 1;
}

void partial_writer_discard(RunState* state) {
    PartialWriter* w = state->partial_out;
    if (!w) return;
    discard_output_temp(&w->temp);
    temp_release(w->temp_slot);
    free_writer(w);
    state->partial_out = nullptr;
}

}  // namespace vork
