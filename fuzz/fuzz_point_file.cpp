// Fuzz target: the point-file loader (point files and, through their
// signature, LAS files) read from memory. On success the square grid must
// hold every point once, in squares sorted by row and column inside the
// grid's dimensions; on failure nothing may stay allocated and a reason
// must be given. Every file is loaded a second time from a stream that
// cannot seek (as from a pipe), where the loader cannot check the count
// against the size, and a third time from a file on disk, which is read in
// ranges at its records' places on several threads: all loads must succeed
// or fail together and build the same grid.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "stats/run_totals.h"
#include "stats/file_settings.h"
#include "points/point_load.h"
#include "points/square_grid.h"

namespace {

struct Load {
    vork::FileSettings settings;
    vork::RunTotals totals;
    vork::SquareGrid grid;
    int32_t stepI, stepJ;
    int ok;
    vork::RunError error;
};

void check_grid(const Load* load) {
    const vork::SquareGrid* grid = &load->grid;
    if (grid->rows != load->stepI || grid->columns != load->stepJ) std::abort();
    int64_t total = 0;
    for (int32_t k = 0; k < grid->square_count; ++k) {
        const vork::Square* s = &grid->squares[k];
        if (s->count <= 0 || s->row < 0 || s->row >= grid->rows || s->column < 0 || s->column >= grid->columns)
            std::abort();
        if (k > 0) {
            const vork::Square* p = &grid->squares[k - 1];
            if (p->row > s->row || (p->row == s->row && p->column >= s->column)) std::abort();
        }
        total += s->count;
    }
    if (total != load->settings.header.record_count) std::abort();
}

void load_from(FILE* stream, Load* load, int32_t threads) {
    std::memset(load, 0, sizeof *load);
    vork::reset_run_totals(&load->totals);
    vork::reset_file_settings(&load->settings, 5, 1.0, 0.5f);
    load->stepI = load->stepJ = -1;
    load->ok = vork::load_point_file_threads(stream, threads, &load->settings, &load->totals, &load->grid,
                                             &load->stepI, &load->stepJ, &load->error);
    if (load->ok) {
        check_grid(load);
        if (load->totals.line_count != load->settings.strip_count) std::abort();
    } else if (load->error.text[0] == '\0' || load->grid.squares || load->grid.storage) {
        std::abort();
    }
}

void free_load(Load* load) {
    vork::free_square_grid(&load->grid);
    vork::free_file_settings(&load->settings);
    vork::free_run_totals(&load->totals);
}

void same_grids(const Load* a, const Load* b) {
    if (a->ok != b->ok) std::abort();
    if (!a->ok) return;
    if (a->stepI != b->stepI || a->stepJ != b->stepJ || a->grid.square_count != b->grid.square_count)
        std::abort();
    for (int32_t k = 0; k < a->grid.square_count; ++k) {
        const vork::Square* s = &a->grid.squares[k];
        const vork::Square* t = &b->grid.squares[k];
        if (s->count != t->count || s->row != t->row || s->column != t->column ||
            std::memcmp(s->points, t->points, sizeof(vork::PointRecord) * static_cast<size_t>(s->count)) != 0)
            std::abort();
    }
}

// A read-only stream over memory without a seek function.
struct Cursor {
    const uint8_t* data;
    size_t size;
    size_t at;
};

ssize_t cursor_read(void* cookie, char* buffer, size_t size) {
    Cursor* c = static_cast<Cursor*>(cookie);
    size_t n = c->size - c->at < size ? c->size - c->at : size;
    std::memcpy(buffer, c->data + c->at, n);
    c->at += n;
    return static_cast<ssize_t>(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;  // fmemopen refuses an empty buffer
    FILE* stream = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!stream) return 0;
    static Load seekable, unseekable, on_disk;
    load_from(stream, &seekable, 1);
    std::fclose(stream);

    // The format is found from the first bytes without seeking back, so
    // LAS files and point files alike compare.
    Cursor cursor = {data, size, 0};
    cookie_io_functions_t io = {cursor_read, nullptr, nullptr, nullptr};
    FILE* pipe_like = fopencookie(&cursor, "rb", io);
    if (!pipe_like) std::abort();
    load_from(pipe_like, &unseekable, 1);
    std::fclose(pipe_like);
    same_grids(&seekable, &unseekable);

    FILE* file = std::tmpfile();
    if (!file) std::abort();
    if (std::fwrite(data, 1, size, file) != size || std::fflush(file) != 0 || std::fseek(file, 0, SEEK_SET) != 0)
        std::abort();
    load_from(file, &on_disk, 3);
    std::fclose(file);
    same_grids(&seekable, &on_disk);
    free_load(&on_disk);
    free_load(&unseekable);
    free_load(&seekable);
    return 0;
}
