// Partition of a square's points by flightline: a counting pass sizes each
// strip's point array exactly, a fill pass copies the points in square order
// and finds the strips' corners and the square's bounds.
#include <cstring>

#include "base/fault.h"
#include "base/numeric.h"
#include "compare/strips.h"

namespace vork {

namespace {

// strip_index with the last answer remembered: points of one flightline
// mostly follow each other, and the table does not change during a square.
struct StripLookup {
    const FileSettings* settings;
    int32_t line;
    int32_t index;
};

int32_t lookup_strip(StripLookup* lookup, int32_t line) {
    if (line != lookup->line) {
        lookup->line = line;
        lookup->index = strip_index(lookup->settings, line);
    }
    return lookup->index;
}

int count_strip_points(StripData* strips, StripLookup* lookup, const PointRecord* points, int32_t count) {
    for (int32_t i = 0; i < strips->strip_count; ++i) {
        tin_reset(&strips->strip_tins[i]);
        strips->strip_fill[i] = 0;
    }
    for (int32_t n = 0; n < count; ++n) {
        int32_t k = lookup_strip(lookup, points[n].line);
        if (k == -1) return 0;
        strips->strip_fill[k] += 1;
    }
    return 1;
}

// The strips' points, from the thread's kept blocks where it keeps them.
int alloc_strip_points(StripData* strips, TinBlocks* blocks) {
    for (int32_t i = 0; i < strips->strip_count; ++i) {
        Tin* tin = &strips->strip_tins[i];
        tin->point_count = tin->capacity_hint = strips->strip_fill[i];
        tin->blocks = blocks->enabled ? blocks : nullptr;
        size_t room = static_cast<size_t>(strips->strip_fill[i]) + 4;
        tin->points = static_cast<TinPoint*>(tin_block_take(tin->blocks, room * sizeof(TinPoint)));
        if (!tin->points) return 0;
    }
    for (int32_t i = 0; i < strips->strip_count; ++i) strips->strip_fill[i] = 0;
    return 1;
}

void update_square_bounds(SquareState* sq, double u, double v) {
    if (v < sq->square_min_v) sq->square_min_v = v;
    if (u < sq->square_min_u) sq->square_min_u = u;
    if (v > sq->square_max_v) sq->square_max_v = v;
    if (u > sq->square_max_u) sq->square_max_u = u;
}

void update_strip_corners(TinCorner* mn, TinCorner* mx, int32_t u, int32_t v) {
    if (v < mn->v) mn->v = v;
    if (u < mn->u) mn->u = u;
    if (v > mx->v) mx->v = v;
    if (u > mx->u) mx->u = u;
}

int fill_strips(CompareEnv* env, StripData* strips, StripLookup* lookup, const PointRecord* points,
                int32_t count) {
    SquareState* sq = env->square;
    sq->square_min_u = sq->square_max_u = static_cast<double>(points[0].y);
    sq->square_min_v = sq->square_max_v = static_cast<double>(wrap_neg(points[0].x));
    for (int32_t n = 0; n < count; ++n) {
        const PointRecord* record = &points[n];
        int32_t k = lookup_strip(lookup, record->line);
        if (k < 0 || k >= strips->strip_count) return 0;
        TinPoint p = to_tin_point(record);
        if (strips->strip_fill[k] == 0) {
            strips->Rmn[k] = TinCorner{p.u, p.v, 0};
            strips->Rmx[k] = TinCorner{p.u, p.v, 0};
        }
        update_square_bounds(sq, static_cast<double>(p.u), static_cast<double>(p.v));
        strips->strip_tins[k].points[strips->strip_fill[k]] = p;
        update_strip_corners(&strips->Rmn[k], &strips->Rmx[k], p.u, p.v);
        strips->strip_fill[k] += 1;
    }
    return 1;
}

}  // namespace

TinPoint to_tin_point(const PointRecord* record) {
    TinPoint p;
    static_assert(sizeof p == sizeof *record, "a TIN point carries the whole record");
    std::memcpy(&p, record, sizeof p);
    p.u = record->y;
    p.v = wrap_neg(record->x);
    return p;
}

PartitionResult partition_square(CompareEnv* env, StripData* strips, const PointRecord* points,
                                 int32_t count) {
    StripLookup lookup = {env->settings, -1, -1};
    if (!count_strip_points(strips, &lookup, points, count)) return PartitionResult::unknown_line;
    if (!alloc_strip_points(strips, &env->tin->blocks)) return PartitionResult::out_of_memory;
    if (!fill_strips(env, strips, &lookup, points, count)) return PartitionResult::unknown_line;
    return PartitionResult::done;
}

}  // namespace vork
