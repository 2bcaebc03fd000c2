// Triangle exclusion: the erosion from the outside across long edges, and the
// exclusion of triangles with a long edge between real points. States only move
// from kept to excluded; nothing is removed or renumbered.
#include <cstring>

#include "base/fault.h"
#include "base/numeric.h"
#include "tin/tin_internal.h"

namespace vork {
namespace {

void erode_stack_init(ErodeStack* s) {
    s->items = s->local;
    s->depth = 0;
    s->capacity = static_cast<int32_t>(sizeof(s->local) / sizeof(s->local[0]));
}

void erode_stack_release(ErodeStack* s) {
    if (s->items != s->local) vork_free(s->items);
    s->items = s->local;
}

int erode_stack_push(ErodeStack* s, int32_t t) {
    if (s->depth == s->capacity) {
        if (s->capacity > INT32_MAX / 2) return 0;
        int32_t capacity = s->capacity * 2;
        uint64_t bytes = 0;
        if (!mul_size(static_cast<uint64_t>(capacity), sizeof(int32_t), &bytes)) return 0;
        int32_t* items;
        if (s->items == s->local) {
            items = static_cast<int32_t*>(vork_malloc(bytes));
            if (items) std::memcpy(items, s->local, static_cast<size_t>(s->depth) * sizeof(int32_t));
        } else {
            items = static_cast<int32_t*>(vork_realloc(s->items, bytes));
        }
        if (!items) return 0;
        s->items = items;
        s->capacity = capacity;
    }
    s->items[s->depth++] = t;
    return 1;
}

}  // namespace

double point_dist2(const TinPoint* a, const TinPoint* b) { return tin_detail::dist2(a, b); }

namespace {

// Squared length of edge e of triangle tri: from the cache while it is
// current (its entries are the same dist2 of the same corners, and
// dist2(a, b) = dist2(b, a) exactly), else from the points.
inline double edge_length_sq(const Tin* tin, int cached, const TinTriangle* tri, int32_t e) {
    if (cached) return tin->cache[tri - tin->triangles].edge_sq[e];
    return tin_detail::dist2(&tin->points[tri->vertex[e]], &tin->points[tri->vertex[(e + 1) % 3]]);
}

}  // namespace

int32_t tin_exclude_if_long(const Tin* tin, TinTriangle* tri, int32_t e) {
    // Every edge counts here, frame corners included.
    double d = edge_length_sq(tin, tin_detail::cache_current(tin), tri, e);
    if (d < tin->edge_limit_sq) return 0;
    tri->state = kTriangleExcluded;
    return 1;
}

// Depth-first in the order of a recursion: a triangle that becomes excluded
// has its other two neighbours visited, the lower entry (and all it leads to)
// first. Neighbours at or past `start` are left to the outer loop, which finds
// them with an excluded neighbour when it gets there.
int tin_erode_from(Tin* tin, ErodeStack* stack, int32_t t, int32_t start) {
    TinTriangle* triangles = tin->triangles;
    stack->depth = 0;
    if (!erode_stack_push(stack, t)) return 0;
    while (stack->depth > 0) {
        int32_t x = stack->items[--stack->depth];
        if (x == 0 || triangles[x].state != kTriangleKept) continue;
        TinTriangle* tri = &triangles[x];
        for (int32_t e = 0; e < 3; ++e) {
            if (triangles[tri->neighbour[e]].state == kTriangleKept) continue;
            if (!tin_exclude_if_long(tin, tri, e)) continue;
            int32_t first = e == 0 ? 1 : 0;
            int32_t second = e == 2 ? 1 : 2;
            int32_t n2 = tri->neighbour[second], n1 = tri->neighbour[first];
            if (n2 != 0 && n2 < start && !erode_stack_push(stack, n2)) return 0;
            if (n1 != 0 && n1 < start && !erode_stack_push(stack, n1)) return 0;
            break;
        }
    }
    return 1;
}

int tin_erode_boundary(TinContext* ctx, Tin* tin, double max_edge_m) {
    int32_t L = to_tin_units(ctx, max_edge_m);
    tin->edge_limit_sq = static_cast<double>(L) * static_cast<double>(L);
    TinTriangle* triangles = tin->triangles;
    if (!triangles) return 1;  // never framed: nothing to trim
    triangles[0].state = kTriangleExcluded;  // the outside counts as an excluded neighbour
    ErodeStack stack;
    erode_stack_init(&stack);
    int ok = 1;
    for (int32_t t = 1; t <= tin->triangle_count && ok; ++t) {
        const TinTriangle* tri = &triangles[t];
        if (tri->state != kTriangleKept) continue;
        if (triangles[tri->neighbour[0]].state == kTriangleKept &&
            triangles[tri->neighbour[1]].state == kTriangleKept &&
            triangles[tri->neighbour[2]].state == kTriangleKept)
            continue;
        ok = tin_erode_from(tin, &stack, t, t);
    }
    erode_stack_release(&stack);
    return ok;
}

namespace {

inline int32_t too_long(const Tin* tin, int cached, const TinTriangle* tri, double limit_sq) {
    int32_t a = tri->vertex[0], b = tri->vertex[1], c = tri->vertex[2];
    int32_t n = tin->point_count;
    // An edge with a frame corner at either end never counts here.
    if (a < n && b < n && edge_length_sq(tin, cached, tri, 0) > limit_sq) return 1;
    if (b < n && c < n && edge_length_sq(tin, cached, tri, 1) > limit_sq) return 1;
    if (c < n && a < n && edge_length_sq(tin, cached, tri, 2) > limit_sq) return 1;
    return 0;
}

}  // namespace

int32_t tin_edge_too_long(const Tin* tin, const TinTriangle* tri, double limit_sq) {
    return too_long(tin, tin_detail::cache_current(tin), tri, limit_sq);
}

void tin_exclude_long_edges(Tin* tin, double limit_sq) {
    int cached = tin_detail::cache_current(tin);
    for (int32_t t = 1; t <= tin->triangle_count; ++t) {
        TinTriangle* tri = &tin->triangles[t];
        if (tri->state == kTriangleKept && too_long(tin, cached, tri, limit_sq)) tri->state = kTriangleExcluded;
    }
}

}  // namespace vork
