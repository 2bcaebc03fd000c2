// Fuzz target: the point-file loader (point files and, through their
// signature, LAS files) read from memory. On success the square grid must
// hold every point once, in squares sorted by row and column inside the
// grid's dimensions; on failure nothing may stay allocated and a reason
// must be given.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/run_totals.h"
#include "points/file_settings.h"
#include "points/point_load.h"
#include "points/square_grid.h"

namespace {

void check_grid(const vork::SquareGrid* grid, int32_t stepI, int32_t stepJ, int32_t record_count) {
    if (grid->rows != stepI || grid->columns != stepJ) std::abort();
    int64_t total = 0;
    for (int32_t k = 0; k < grid->square_count; ++k) {
        const vork::Square* s = &grid->squares[k];
        if (s->count <= 0 || s->row < 0 || s->row >= stepI || s->column < 0 || s->column >= stepJ)
            std::abort();
        if (k > 0) {
            const vork::Square* p = &grid->squares[k - 1];
            if (p->row > s->row || (p->row == s->row && p->column >= s->column)) std::abort();
        }
        total += s->count;
    }
    if (total != record_count) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;  // fmemopen refuses an empty buffer
    FILE* stream = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!stream) return 0;
    vork::FileSettings settings;
    vork::RunTotals totals;
    vork::SquareGrid grid;
    std::memset(&settings, 0, sizeof settings);
    std::memset(&totals, 0, sizeof totals);
    std::memset(&grid, 0, sizeof grid);
    vork::reset_run_totals(&totals);
    vork::reset_file_settings(&settings, 5, 1.0, 0.5f);
    int32_t stepI = -1, stepJ = -1;
    char error[400] = "";
    int ok = vork::load_point_file(stream, &settings, &totals, &grid, &stepI, &stepJ, error,
                                   sizeof error);
    if (ok) {
        check_grid(&grid, stepI, stepJ, settings.header.record_count);
        if (settings.strip_count > 65536 || totals.line_count != settings.strip_count) std::abort();
    } else if (error[0] == '\0' || grid.squares || grid.storage) {
        std::abort();
    }
    vork::free_square_grid(&grid);
    vork::free_file_settings(&settings);
    vork::free_run_totals(&totals);
    std::fclose(stream);
    return 0;
}
