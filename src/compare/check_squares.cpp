// Collecting and triangulating the squares of an accuracy check. A point
// reaches a square when it lies in the square or in its band; its own
// square's entry in the reach table lists every such square, so a point
// costs one division and, for points in scan order, no search. It is kept
// when its cell of that square lies within a window of a checkpoint.
#include "compare/check_squares.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/fault.h"
#include "base/numeric.h"

namespace vork {

namespace {

// Conversions between int64 and double go through int32 halves (numeric.h):
// the direct ones are x87 instructions on 32-bit x86.
int64_t floor_div(double x, double side) { return whole_double_to_int64(std::floor(x / side)); }

int compare_keys(int64_t ar, int64_t ac, int64_t br, int64_t bc) {
    if (ar != br) return ar < br ? -1 : 1;
    if (ac != bc) return ac < bc ? -1 : 1;
    return 0;
}

struct Key { int64_t row, column; int32_t square; };

int compare_key_entries(const void* a, const void* b) {
    const Key* p = static_cast<const Key*>(a);
    const Key* q = static_cast<const Key*>(b);
    int c = compare_keys(p->row, p->column, q->row, q->column);
    if (c) return c;
    return p->square < q->square ? -1 : p->square > q->square ? 1 : 0;
}

int fail_memory(RunError* error, const char* what) {
    return set_run_error(error, VORK_ERROR_MEMORY, "out of memory for the checkpoint squares' %s", what);
}

// The squares: one for each distinct square of the checkpoints, sorted.
int build_squares(CheckSquares* s, CheckPlace* places, int32_t count, RunError* error) {
    Key* keys = static_cast<Key*>(vork_calloc(static_cast<size_t>(count), sizeof(Key)));
    if (!keys) return fail_memory(error, "table");
    for (int32_t k = 0; k < count; ++k) {
        places[k].row = floor_div(places[k].u, s->side);
        places[k].column = floor_div(places[k].v, s->side);
        keys[k] = Key{places[k].row, places[k].column, k};
    }
    std::qsort(keys, static_cast<size_t>(count), sizeof(Key), compare_key_entries);
    s->squares = static_cast<CheckSquare*>(vork_calloc(static_cast<size_t>(count), sizeof(CheckSquare)));
    if (!s->squares) {
        vork_free(keys);
        return fail_memory(error, "table");
    }
    for (int32_t k = 0; k < count; ++k) {
        if (k == 0 || compare_keys(keys[k].row, keys[k].column, keys[k - 1].row, keys[k - 1].column) != 0) {
            CheckSquare* q = &s->squares[s->count++];
            q->row = keys[k].row;
            q->column = keys[k].column;
        }
        places[keys[k].square].square = s->count - 1;
    }
    vork_free(keys);
    return 1;
}

// The reach table: each square of the checkpoints' squares and their eight
// neighbours, with the squares a point there may belong to.
int build_reach(CheckSquares* s, RunError* error) {
    size_t entries = static_cast<size_t>(s->count) * 9;
    Key* keys = static_cast<Key*>(vork_calloc(entries, sizeof(Key)));
    if (!keys) return fail_memory(error, "reach table");
    size_t n = 0;
    for (int32_t q = 0; q < s->count; ++q)
        for (int dr = -1; dr <= 1; ++dr)
            for (int dc = -1; dc <= 1; ++dc) keys[n++] = Key{s->squares[q].row + dr, s->squares[q].column + dc, q};
    std::qsort(keys, n, sizeof(Key), compare_key_entries);
    s->reach = static_cast<CheckSquares::Reach*>(vork_calloc(n, sizeof(CheckSquares::Reach)));
    s->reach_squares = static_cast<int32_t*>(vork_calloc(n, sizeof(int32_t)));
    if (!s->reach || !s->reach_squares) {
        vork_free(keys);
        return fail_memory(error, "reach table");
    }
    for (size_t k = 0; k < n; ++k) {
        if (k == 0 || compare_keys(keys[k].row, keys[k].column, keys[k - 1].row, keys[k - 1].column) != 0)
            s->reach[s->reach_count++] = CheckSquares::Reach{keys[k].row, keys[k].column, static_cast<int32_t>(k), 0};
        s->reach[s->reach_count - 1].count++;
        s->reach_squares[k] = keys[k].square;
    }
    vork_free(keys);
    return 1;
}

int32_t find_reach(const CheckSquares* s, int64_t row, int64_t column) {
    int32_t low = 0, high = s->reach_count - 1;
    while (low <= high) {
        int32_t mid = low + (high - low) / 2;
        int c = compare_keys(s->reach[mid].row, s->reach[mid].column, row, column);
        if (c == 0) return mid;
        if (c < 0) low = mid + 1;
        else high = mid - 1;
    }
    return -1;
}

constexpr uint8_t kCellKept = 1;
constexpr uint8_t kCellHoldsCore = 2;

// Marks the cells that meet the window reaching the band's width on every
// side of each checkpoint of the square.
int mark_windows(CheckSquares* s, const CheckPlace* places, int32_t count, int whole_squares, RunError* error) {
    size_t cells = static_cast<size_t>(s->cells_per_side) * static_cast<size_t>(s->cells_per_side);
    for (int32_t q = 0; q < s->count; ++q) {
        s->squares[q].cells = static_cast<uint8_t*>(vork_calloc(cells, 1));
        if (!s->squares[q].cells) return fail_memory(error, "cells");
        if (whole_squares) std::memset(s->squares[q].cells, kCellKept, cells);
    }
    for (int32_t k = 0; k < count; ++k) {
        CheckSquare* q = &s->squares[places[k].square];
        double u0 = int64_to_double(q->row) * s->side - s->band;
        double v0 = int64_to_double(q->column) * s->side - s->band;
        int32_t n = s->cells_per_side;
        auto clamp = [n](double x) { return x < 0.0 ? 0 : x > n - 1 ? n - 1 : static_cast<int32_t>(x); };
        int32_t u_from = clamp(std::floor((places[k].u - s->band - u0) / s->cell));
        int32_t u_to = clamp(std::floor((places[k].u + s->band - u0) / s->cell));
        int32_t v_from = clamp(std::floor((places[k].v - s->band - v0) / s->cell));
        int32_t v_to = clamp(std::floor((places[k].v + s->band - v0) / s->cell));
        for (int32_t cu = u_from; cu <= u_to; ++cu)
            for (int32_t cv = v_from; cv <= v_to; ++cv) q->cells[cu * n + cv] |= kCellKept;
    }
    return 1;
}

// The targets of every cell of every reach entry: the squares whose kept
// cells hold it. Cells of neighbouring squares line up, side and band being
// whole cells, so a point's cell in its own square says its cell in each.
int build_targets(CheckSquares* s, RunError* error) {
    int32_t m = s->cells_in_square = trunc_to_int32(std::floor(s->side / s->cell + 0.5));
    int32_t b = trunc_to_int32(std::floor(s->band / s->cell + 0.5)), n = s->cells_per_side;
    uint64_t slots = 0, pairs = 0;
    if (!mul_size(static_cast<uint64_t>(s->reach_count), static_cast<uint64_t>(m) * static_cast<uint64_t>(m), &slots) ||
        slots >= INT32_MAX / 16)  // each cell has at most 9 targets: every count fits int32
        return fail_memory(error, "cell table");
    s->target_first = static_cast<int32_t*>(vork_calloc(static_cast<size_t>(slots) + 1, sizeof(int32_t)));
    if (!s->target_first) return fail_memory(error, "cell table");
    for (int pass = 0; pass < 2; ++pass) {
        int32_t at = 0;
        for (int32_t r = 0; r < s->reach_count; ++r) {
            const CheckSquares::Reach* reach = &s->reach[r];
            for (int32_t c = 0; c < m * m; ++c) {
                if (pass == 0) s->target_first[static_cast<int64_t>(r) * m * m + c] = at;
                for (int32_t k = 0; k < reach->count; ++k) {
                    int32_t q = s->reach_squares[reach->first + k];
                    const CheckSquare* square = &s->squares[q];
                    int64_t cu = c / m + (reach->row - square->row) * m + b;
                    int64_t cv = c % m + (reach->column - square->column) * m + b;
                    if (cu < 0 || cu >= n || cv < 0 || cv >= n) continue;
                    int32_t cell = static_cast<int32_t>(cu * n + cv);
                    if (!(square->cells[cell] & kCellKept)) continue;
                    if (pass == 1) {
                        s->targets[2 * at] = q;
                        s->targets[2 * at + 1] = cell;
                    }
                    ++at;
                }
            }
        }
        if (pass == 0) {
            s->target_first[slots] = at;
            pairs = static_cast<uint64_t>(at);
            s->targets = static_cast<int32_t*>(vork_calloc(static_cast<size_t>(pairs) + 1, 2 * sizeof(int32_t)));
            if (!s->targets) return fail_memory(error, "cell table");
        }
    }
    return 1;
}

int push_point(CheckSquare* q, const TinPoint* p) {
    if (q->count + 4 >= q->capacity) {
        if (q->capacity > (INT32_MAX - 4) / 2) {
            q->overflow = 1;
            return 1;
        }
        int32_t grown = q->capacity ? q->capacity * 2 : 1024;
        uint64_t bytes = 0;
        if (!mul_size(static_cast<uint64_t>(grown), sizeof(TinPoint), &bytes) || bytes > SIZE_MAX) return 0;
        void* block = vork_realloc(q->points, static_cast<size_t>(bytes));
        if (!block) return 0;
        q->points = static_cast<TinPoint*>(block);
        q->capacity = grown;
    }
    q->points[q->count++] = *p;
    return 1;
}

void note_core(CheckSquare* q, int32_t cell) {
    if (!(q->cells[cell] & kCellHoldsCore)) {
        q->cells[cell] |= kCellHoldsCore;
        q->core_cells++;
    }
    q->core_count++;
}

}  // namespace

int check_squares_build(CheckSquares* squares, CheckPlace* places, int32_t count, double side, double band,
                        double cell, int whole_squares, RunError* error) {
    *squares = CheckSquares{};
    squares->side = side;
    squares->band = band;
    squares->cell = cell;
    squares->cells_per_side = static_cast<int32_t>(std::ceil((side + 2.0 * band) / cell));
    squares->last_reach = -2;
    if (count > 0 && (!build_squares(squares, places, count, error) || !build_reach(squares, error) ||
                      !mark_windows(squares, places, count, whole_squares, error) || !build_targets(squares, error))) {
        check_squares_free(squares);
        return 0;
    }
    return 1;
}

int check_squares_add(CheckSquares* s, const PointRecord* records, int32_t n, const uint8_t* selected,
                      RunError* error) {
    for (int32_t i = 0; i < n; ++i) {
        const PointRecord* r = &records[i];
        if (!selected[r->point_class]) continue;
        double u = static_cast<double>(r->y), v = -static_cast<double>(r->x);
        int64_t row = floor_div(u, s->side), column = floor_div(v, s->side);
        if (s->last_reach == -2 || row != s->last_row || column != s->last_column) {
            s->last_reach = find_reach(s, row, column);
            s->last_row = row;
            s->last_column = column;
        }
        if (s->last_reach < 0) continue;
        TinPoint p;
        std::memcpy(&p, r, sizeof p);
        p.u = r->y;
        p.v = wrap_neg(r->x);
        p.insert_flag = 1;
        int32_t m = s->cells_in_square;
        double cu = std::floor((u - int64_to_double(row) * s->side) / s->cell);
        double cv = std::floor((v - int64_to_double(column) * s->side) / s->cell);
        int32_t iu = cu < 0.0 ? 0 : cu >= m ? m - 1 : static_cast<int32_t>(cu);
        int32_t iv = cv < 0.0 ? 0 : cv >= m ? m - 1 : static_cast<int32_t>(cv);
        int64_t slot = static_cast<int64_t>(s->last_reach) * m * m + iu * m + iv;
        for (int32_t t = s->target_first[slot]; t < s->target_first[slot + 1]; ++t) {
            CheckSquare* q = &s->squares[s->targets[2 * t]];
            int32_t cell = s->targets[2 * t + 1];
            if (!push_point(q, &p)) return fail_memory(error, "points");
            if (q->row == row && q->column == column) note_core(q, cell);
        }
    }
    return 1;
}

int check_square_measure(TinContext* ctx, CheckSquares* squares, int32_t index, const CheckPlace* places,
                         const int32_t* members, int32_t member_count, CheckHeight* heights, RunError* error) {
    CheckSquare* q = &squares->squares[index];
    for (int32_t k = 0; k < member_count; ++k) heights[k] = CheckHeight{0, {}};
    int ok = 1;
    if (q->count >= 3) {
        Tin tin;
        tin_reset(&tin);
        tin.points = q->points;
        tin.point_count = q->count;
        tin.capacity_hint = q->count < (INT32_MAX - 16) / 2 ? q->count * 2 + 16 : 0;
        TinCorner rmn{q->points[0].u, q->points[0].v, 0}, rmx = rmn;
        for (int32_t k = 1; k < q->count; ++k) {
            const TinPoint* p = &q->points[k];
            if (p->u < rmn.u) rmn.u = p->u;
            if (p->v < rmn.v) rmn.v = p->v;
            if (p->u > rmx.u) rmx.u = p->u;
            if (p->v > rmx.v) rmx.v = p->v;
        }
        ok = tin_frame(ctx, &tin, &rmn, &rmx, 55.0) && tin_insert_flagged(ctx, &tin, 1);
        if (ok) {
            tin_optimise(ctx, &tin);
            tin_release_cache(&tin);
            int32_t hint = 1;
            for (int32_t k = 0; k < member_count; ++k) {
                const CheckPlace* c = &places[members[k]];
                heights[k].located = tin_height_at(&tin, c->u, c->v, &hint, &heights[k].height);
            }
        } else {
            set_run_error(error, VORK_ERROR_MEMORY, "out of memory triangulating the %d points around a checkpoint",
                          q->count);
        }
        tin_free(&tin);
    }
    vork_free(q->points);
    q->points = nullptr;
    q->capacity = 0;
    return ok;
}

void check_squares_free(CheckSquares* s) {
    for (int32_t q = 0; s->squares && q < s->count; ++q) {
        vork_free(s->squares[q].points);
        vork_free(s->squares[q].cells);
    }
    vork_free(s->squares);
    vork_free(s->reach);
    vork_free(s->reach_squares);
    vork_free(s->target_first);
    vork_free(s->targets);
    *s = CheckSquares{};
}

}  // namespace vork
