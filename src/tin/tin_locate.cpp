// Point location: a walk across edges from a hint triangle, bounded by a step
// limit, with a scan of all triangles as the fallback. The scan reports a
// position on a shared edge in the lower-numbered triangle; a position beyond
// the box of all vertices lies beyond every triangle's box, so for it the
// scan's answer (none) is known without scanning.
//
// tin_locate_near gives the same answers without walking from a far hint.
// On a planar Tin (a triangulation of its frame with exact arithmetic, see
// Tin::planar_through) the walk from the hint can end only in a triangle
// whose closed area holds p: past its first step it enters each triangle
// across an edge that p lies strictly beyond, so p is strictly inside that
// edge there, and stops only where p is beyond none of the others. And the
// scan finds exactly the triangles whose closed area holds p. So:
// - p strictly inside triangle X: the walk stops in X with code 0, or fails
//   and the scan gives X with its nearest-edge code. Both agree when that
//   code is 0, or when no edge output is asked for.
// - p beyond the frame: neither can find a triangle.
// - p coincident with a corner that every triangle holding p shares (p
//   strictly inside X, on an edge's inside near its end, or on a corner):
//   insertion drops p whichever triangle is found, provided the scan would
//   find one at all.
// Anything else (an edge, a corner, the near-edge band of insertion) goes on
// with the walk from the hint, whose answer may depend on its path.
#include "tin/tin_internal.h"

namespace vork {
namespace {

using tin_detail::diff;
using tin_detail::planar;

VORK_TIN_INLINE int32_t side_of(const TinPoint* a, const TinPoint* b, const TinPoint* p) {
    double s = diff(a->u, b->u) * diff(p->v, b->v) - diff(a->v, b->v) * diff(p->u, b->u);
    if (s <= -1.0) return 1;
    if (s >= 1.0) return -1;
    return 0;
}

VORK_TIN_INLINE int32_t walk_step(const TinPoint* p, const TinTriangle* t, int32_t from, const TinPoint* points) {
    const TinPoint* a = &points[t->vertex[0]];
    const TinPoint* b = &points[t->vertex[1]];
    const TinPoint* c = &points[t->vertex[2]];
    int32_t result = 0;
    // The edge back to the previous triangle is not tested; neither are the
    // outer edges of the start triangle (from is 0 there).
    if (t->neighbour[0] != from) {
        int32_t s = side_of(a, b, p);
        if (s == 1) return 1;
        if (s == 0) result = -1;
    }
    if (t->neighbour[1] != from) {
        int32_t s = side_of(b, c, p);
        if (s == 1) return 2;
        if (s == 0) result = -2;
    }
    if (t->neighbour[2] != from) {
        int32_t s = side_of(c, a, p);
        if (s == 1) return 3;
        if (s == 0) result = -3;
    }
    return result;
}

// 1 when p lies outside the bounding box of a, b, c (on its border is inside).
inline int outside_box(const TinPoint* p, const TinPoint* a, const TinPoint* b, const TinPoint* c) {
    if (p->u < a->u && p->u < b->u && p->u < c->u) return 1;
    if (p->u > a->u && p->u > b->u && p->u > c->u) return 1;
    if (p->v < a->v && p->v < b->v && p->v < c->v) return 1;
    if (p->v > a->v && p->v > b->v && p->v > c->v) return 1;
    return 0;
}

enum class WalkEnd { kFound, kFailed, kPaused };

// Steps after which a walk fetches ahead; the short walks of points in scan
// order stay in the cache and would only pay for the fetches.
constexpr int32_t kFetchAfterSteps = 2;

// The walk of tin_locate from state (t, from, steps) until it stops, fails
// (leaves the mesh, meets a deleted triangle, reaches `limit` steps) or has
// made `pause` steps.
VORK_TIN_INLINE WalkEnd walk_on(const TinPoint* p, const Tin* tin, int32_t* t, int32_t* from, int32_t* steps,
                       int32_t pause, int32_t limit, int32_t* r) {
    const TinTriangle* triangles = tin->triangles;
    const TinPoint* points = tin->points;
    while (*t != 0 && *steps < pause) {
        const TinTriangle* tri = &triangles[*t];
        // A walk that goes on leaves the cache behind, and every step is a
        // miss: fetch the neighbours while this triangle's corners are read.
        if (*steps >= kFetchAfterSteps && !(tin->plain_paths & kPlainLocation)) {
            __builtin_prefetch(&triangles[tri->neighbour[0]]);
            __builtin_prefetch(&triangles[tri->neighbour[1]]);
            __builtin_prefetch(&triangles[tri->neighbour[2]]);
        }
        int32_t s = walk_step(p, tri, *from, points);
        if (s <= 0) {
            *r = s;
            return WalkEnd::kFound;
        }
        ++*steps;
        *from = *t;
        *t = tri->neighbour[s - 1];
        if (*t == 0 || triangles[*t].state == kTriangleDeleted) return WalkEnd::kFailed;
    }
    return *t == 0 || *steps >= limit ? WalkEnd::kFailed : WalkEnd::kPaused;
}

// The fallback of a failed walk: the scan, or none at once for a position
// beyond the box of all vertices.
inline int locate_failed(const TinPoint* p, int32_t* triangle, int32_t* edge, const Tin* tin, TinStats* stats) {
    if (tin->vertex_box_through == tin->triangle_count + 1 && !(tin->plain_paths & kPlainFailedWalks) &&
        (p->u < tin->vertex_box_min_u || p->u > tin->vertex_box_max_u || p->v < tin->vertex_box_min_v ||
         p->v > tin->vertex_box_max_v)) {
        if (stats) stats->scans_skipped++;
        return 0;
    }
    if (stats) stats->exhaustive_scans++;
    return tin_locate_exhaustive(p, triangle, edge, tin);
}

// Steps of the walk from the hint before the grid is asked: scan-ordered
// points are found within them, at no extra cost.
constexpr int32_t kHintSteps = 8;
// Steps of a walk from a grid cell's triangle before it is given up.
constexpr int32_t kGridWalkSteps = 512;
// From a hint that p lies this many finest grid cells or more beyond (see
// hint_is_far) the walk makes only its first step before the grid is asked:
// it would cross about as many triangles, each one a cache miss, before
// pausing anyway. The first
// step stays: in the start triangle the outer edges are not tested, so
// only the walk itself can give its answer there.
constexpr double kFarHintCells = 3.0;

// Column (or row) of the finest grid cell over coordinate x of the frame
// [lo, hi]; which cell a position falls in only steers the walks.
// (Conversions go through int32 only: the 32-bit build has SSE conversions
// for int32 and none for int64.)
inline int64_t grid_column(int32_t x, int32_t lo, double scale, int32_t finest) {
    int32_t c = trunc_to_int32((static_cast<double>(x) - static_cast<double>(lo)) * scale);
    int32_t last = (int32_t{1} << finest) - 1;
    return c < 0 ? 0 : c > last ? last : c;
}

// The triangle of the finest non-empty grid cell over p (inside the frame), or 0.
int32_t grid_start(const Tin* tin, const TinPoint* p) {
    int32_t finest = tin->grid_finest;
    int64_t cu = grid_column(p->u, tin->vertex_box_min_u, tin->grid_scale_u, finest);
    int64_t cv = grid_column(p->v, tin->vertex_box_min_v, tin->grid_scale_v, finest);
    for (int32_t L = finest; L >= 0; --L) {
        int64_t shift = finest - L;
        int64_t cell = tin_detail::grid_cells_through(L - 1) + ((cv >> shift) << L) + (cu >> shift);
        int32_t t = tin->locate_grid[cell];
        if (t != 0) return t;
    }
    return 0;
}

// Finest grid cells by which x lies beyond the span of a, b and c (0 within it).
inline double cells_beyond(int32_t x, int32_t a, int32_t b, int32_t c, double scale) {
    int32_t lo = a < b ? a : b, hi = a < b ? b : a;
    lo = c < lo ? c : lo;
    hi = c > hi ? c : hi;
    double beyond = x < lo   ? static_cast<double>(lo) - static_cast<double>(x)
                    : x > hi ? static_cast<double>(x) - static_cast<double>(hi)
                             : 0.0;
    return beyond * scale;
}

// 1 when p lies kFarHintCells or more finest grid cells beyond the box of
// triangle t's corners on either axis. A large triangle is a near hint for
// every position inside its box however far its corners are: the points of
// another strip that fall among the long triangles around a strip's points
// (reaching out to the frame) find the next one a step or two away, where a
// start from the grid, whose cells there are empty, would walk far. Reads t
// and its corners, which the walk's first step reads next.
int hint_is_far(const TinPoint* p, int32_t t, const Tin* tin) {
    const int32_t* v = tin->triangles[t].vertex;
    const TinPoint* a = &tin->points[v[0]];
    // Far from the box is far from its first corner too: the point before,
    // for the insertion's hint, which is near most of the time.
    double du = (static_cast<double>(p->u) - static_cast<double>(a->u)) * tin->grid_scale_u;
    double dv = (static_cast<double>(p->v) - static_cast<double>(a->v)) * tin->grid_scale_v;
    if (du < kFarHintCells && du > -kFarHintCells && dv < kFarHintCells && dv > -kFarHintCells) return 0;
    const TinPoint* b = &tin->points[v[1]];
    const TinPoint* c = &tin->points[v[2]];
    return cells_beyond(p->u, a->u, b->u, c->u, tin->grid_scale_u) >= kFarHintCells ||
           cells_beyond(p->v, a->v, b->v, c->v, tin->grid_scale_v) >= kFarHintCells;
}

enum class Answer { kFound, kCoincident, kNone, kOpen };

// The answer of the walk from the hint on a planar Tin, when it does not
// depend on the path (see the head of this file); kOpen otherwise.
Answer answer_on_planar(const TinPoint* p, int32_t start, int with_edge, const Tin* tin, int32_t* found,
                        int32_t* code, TinStats* stats) {
    const int64_t lo_u = tin->vertex_box_min_u, hi_u = tin->vertex_box_max_u;
    const int64_t lo_v = tin->vertex_box_min_v, hi_v = tin->vertex_box_max_v;
    // Beyond one span past the frame the differences may not be exact.
    if (p->u < lo_u - (hi_u - lo_u) || p->u > hi_u + (hi_u - lo_u) || p->v < lo_v - (hi_v - lo_v) ||
        p->v > hi_v + (hi_v - lo_v))
        return Answer::kOpen;
    if (p->u < lo_u || p->u > hi_u || p->v < lo_v || p->v > hi_v) return Answer::kNone;
    const TinTriangle* triangles = tin->triangles;
    const TinPoint* points = tin->points;
    int32_t t = tin->locate_grid ? grid_start(tin, p) : 0;
    if (t == 0) t = start;
    int32_t from = 0, steps = 0, r = 0;
    WalkEnd end = walk_on(p, tin, &t, &from, &steps, kGridWalkSteps, kGridWalkSteps + 1, &r);
    if (stats) stats->grid_steps += steps;
    if (end != WalkEnd::kFound) return Answer::kOpen;
    const TinTriangle* X = &triangles[t];
    const TinPoint* a = &points[X->vertex[0]];
    const TinPoint* b = &points[X->vertex[1]];
    const TinPoint* c = &points[X->vertex[2]];
    int32_t s[3] = {side_of(a, b, p), side_of(b, c, p), side_of(c, a, p)};
    const TinPoint* corner[3] = {a, b, c};
    *found = t;
    *code = 0;
    if (s[0] == 1 || s[1] == 1 || s[2] == 1) return Answer::kOpen;  // beyond an outer edge of the start
    int32_t on = (s[0] == 0) + (s[1] == 0) + (s[2] == 0);
    if (on == 0) {
        if (!with_edge || tin_nearest_edge(p, X, tin) == 0) return Answer::kFound;
        if (tin_coincident(p, a) || tin_coincident(p, b) || tin_coincident(p, c)) return Answer::kCoincident;
        return Answer::kOpen;
    }
    if (!with_edge) return Answer::kOpen;
    if (on == 2) return Answer::kCoincident;  // p is the corner where the two edges meet
    // On edge e, strictly between its ends: X and the neighbour across e
    // hold p. Both share the ends; the scan must find one of them.
    int32_t e = s[0] == 0 ? 0 : s[1] == 0 ? 1 : 2;
    if (!tin_coincident(p, corner[e]) && !tin_coincident(p, corner[(e + 1) % 3])) return Answer::kOpen;
    int32_t N = X->neighbour[e];
    if (!tin_point_in_triangle(tin, X, p->u, p->v) &&
        !(N != 0 && tin_point_in_triangle(tin, &triangles[N], p->u, p->v)))
        return Answer::kOpen;
    return Answer::kCoincident;
}

}  // namespace

int32_t edge_side(const TinPoint* a, const TinPoint* b, const TinPoint* p) { return side_of(a, b, p); }

int32_t tin_walk_step(const TinPoint* p, const TinTriangle* t, int32_t from, const Tin* tin) {
    return walk_step(p, t, from, tin->points);
}

int tin_is_deleted(const TinTriangle* t) { return t->state == kTriangleDeleted ? 1 : 0; }

int tin_locate(const TinPoint* p, int32_t* triangle, int32_t* edge, const Tin* tin, TinStats* stats) {
    if (stats) stats->locate_calls++;
    int32_t count = tin->triangle_count;
    if (count <= 0) return 0;
    int32_t t = *triangle;
    if (t < 0 || t > count) t = 0;  // not a triangle: no hint
    int32_t from = 0, steps = 0, r = 0, limit = count / 2 + 20;
    if (t != 0 && walk_on(p, tin, &t, &from, &steps, limit, limit, &r) == WalkEnd::kFound) {
        *triangle = t;
        if (edge) *edge = -r;
        return 1;
    }
    return locate_failed(p, triangle, edge, tin, stats);
}

Located tin_locate_near(const TinPoint* p, int32_t* triangle, int32_t* edge, const Tin* tin, TinStats* stats,
                        int* all_sides) {
    if (all_sides) *all_sides = 0;
    if (stats) stats->locate_calls++;
    int32_t count = tin->triangle_count;
    if (count <= 0) return Located::kNone;
    int32_t t = *triangle;
    if (t < 0 || t > count) t = 0;  // not a triangle: no hint
    int32_t from = 0, steps = 0, r = 0, limit = count / 2 + 20;
    if (t != 0) {
        // With the grid at hand, the walk from the hint pauses after a few
        // steps (one for a far hint) to ask it; where its answer could
        // depend on the path the walk then goes on from where it paused,
        // as if it had never paused.
        int32_t pause = limit;
        if (planar(tin) && tin->locate_grid && kHintSteps < limit) pause = hint_is_far(p, t, tin) ? 1 : kHintSteps;
        WalkEnd end = walk_on(p, tin, &t, &from, &steps, pause, limit, &r);
        if (end == WalkEnd::kPaused) {
            int32_t found = 0, code = 0;
            switch (answer_on_planar(p, *triangle, edge != nullptr, tin, &found, &code, stats)) {
                case Answer::kFound:
                    if (stats) stats->grid_answers++;
                    *triangle = found;
                    if (edge) *edge = code;
                    if (all_sides) *all_sides = 1;
                    return Located::kFound;
                case Answer::kCoincident:
                    if (stats) stats->grid_answers++;
                    *triangle = found;
                    if (edge) *edge = code;
                    return Located::kCoincident;
                case Answer::kNone:
                    if (stats) stats->scans_skipped++;
                    return Located::kNone;
                case Answer::kOpen:
                    break;
            }
            if (stats) stats->path_fallbacks++;
            int32_t paused_at = steps;
            end = walk_on(p, tin, &t, &from, &steps, limit, limit, &r);
            if (stats) stats->fallback_steps += steps - paused_at;
        }
        if (end == WalkEnd::kFound) {
            *triangle = t;
            if (edge) *edge = -r;
            if (all_sides) *all_sides = steps > 0;
            return Located::kFound;
        }
    }
    return locate_failed(p, triangle, edge, tin, stats) ? Located::kFound : Located::kNone;
}

// The finest cell always takes t; the coarser cells above it only while
// they are empty, which is enough for the search of grid_start and costs a
// single store for most insertions.
void tin_grid_note(Tin* tin, const TinPoint* p, int32_t t) {
    if (!tin->locate_grid || !planar(tin)) return;
    int32_t finest = tin->grid_finest;
    int64_t cu = grid_column(p->u, tin->vertex_box_min_u, tin->grid_scale_u, finest);
    int64_t cv = grid_column(p->v, tin->vertex_box_min_v, tin->grid_scale_v, finest);
    int32_t* cell = &tin->locate_grid[tin_detail::grid_cells_through(finest - 1) + (cv << finest) + cu];
    int was_empty = *cell == 0;
    *cell = t;
    if (__builtin_expect(!was_empty, 1)) return;
    for (int32_t L = finest - 1; L >= 0 && was_empty; --L) {
        int64_t shift = finest - L;
        cell = &tin->locate_grid[tin_detail::grid_cells_through(L - 1) + ((cv >> shift) << L) + (cu >> shift)];
        was_empty = *cell == 0;
        if (was_empty) *cell = t;
    }
}

int tin_locate_exhaustive(const TinPoint* p, int32_t* triangle, int32_t* edge, const Tin* tin) {
    const TinTriangle* triangles = tin->triangles;
    const TinPoint* points = tin->points;
    int32_t count = tin->triangle_count;
    for (int32_t t = 1; t <= count; ++t) {
        const TinTriangle* tri = &triangles[t];
        if (tri->state == kTriangleDeleted) continue;
        if (outside_box(p, &points[tri->vertex[0]], &points[tri->vertex[1]], &points[tri->vertex[2]]))
            continue;
        if (!tin_point_in_triangle(tin, tri, p->u, p->v)) continue;
        *triangle = t;
        if (edge) *edge = tin_nearest_edge(p, tri, tin);
        return 1;
    }
    return 0;
}

int tin_point_in_triangle(const Tin* tin, const TinTriangle* t, int32_t u, int32_t v) {
    const TinPoint* a = &tin->points[t->vertex[0]];
    const TinPoint* b = &tin->points[t->vertex[1]];
    const TinPoint* c = &tin->points[t->vertex[2]];
    double bu = diff(b->u, a->u), bv = diff(b->v, a->v);
    double cu = diff(c->u, a->u), cv = diff(c->v, a->v);
    double pu = diff(u, a->u), pv = diff(v, a->v);
    double det = bu * cv - bv * cu;
    if (det == 0.0) return 0;
    double s = (pu * cv - pv * cu) / det;
    if (s < 0.0) return 0;
    double w = (bu * pv - bv * pu) / det;
    if (w < 0.0) return 0;
    return s + w <= 1.0 ? 1 : 0;
}

double line_dist2(const TinPoint* a, const TinPoint* b, const TinPoint* p) {
    double du = diff(b->u, a->u), dv = diff(b->v, a->v);
    double qu = diff(p->u, a->u), qv = diff(p->v, a->v);
    double c = dv * qu - du * qv;
    double L = dv * dv + du * du;
    return c * c / L;
}

int32_t tin_nearest_edge(const TinPoint* p, const TinTriangle* t, const Tin* tin) {
    const TinPoint* a = &tin->points[t->vertex[0]];
    const TinPoint* b = &tin->points[t->vertex[1]];
    const TinPoint* c = &tin->points[t->vertex[2]];
    double d0 = line_dist2(a, b, p);
    if (d0 == 0.0) return 1;
    double d1 = line_dist2(b, c, p);
    if (d1 == 0.0) return 2;
    double d2 = line_dist2(c, a, p);
    if (d2 == 0.0) return 3;
    // Less than one unit from an edge's line counts as on it.
    if (d0 <= d1 && d0 <= d2 && d0 < 1.0) return 1;
    if (d1 <= d0 && d1 <= d2 && d1 < 1.0) return 2;
    if (d2 <= d0 && d2 <= d1 && d2 < 1.0) return 3;
    return 0;
}

}  // namespace vork
