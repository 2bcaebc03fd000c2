// Point location: a walk across edges from a hint triangle, bounded by a step
// limit, with a scan of all triangles as the fallback. The scan reports a
// position on a shared edge in the lower-numbered triangle; a position beyond
// the box of all vertices lies beyond every triangle's box, so for it the
// scan's answer (none) is known without scanning.
#include "tin/tin_internal.h"

namespace vork {
namespace {

using tin_detail::diff;

inline int32_t side_of(const TinPoint* a, const TinPoint* b, const TinPoint* p) {
    double s = diff(a->u, b->u) * diff(p->v, b->v) - diff(a->v, b->v) * diff(p->u, b->u);
    if (s <= -1.0) return 1;
    if (s >= 1.0) return -1;
    return 0;
}

inline int32_t walk_step(const TinPoint* p, const TinTriangle* t, int32_t from, const TinPoint* points) {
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
    const TinTriangle* triangles = tin->triangles;
    const TinPoint* points = tin->points;
    int32_t t = *triangle;
    if (t < 0 || t > count) t = 0;  // not a triangle: no hint
    int32_t from = 0;
    int32_t steps = 0;
    int32_t limit = count / 2 + 20;
    while (t != 0 && steps < limit) {
        const TinTriangle* tri = &triangles[t];
        int32_t r = walk_step(p, tri, from, points);
        if (r <= 0) {
            *triangle = t;
            if (edge) *edge = -r;
            return 1;
        }
        ++steps;
        from = t;
        t = tri->neighbour[r - 1];
        if (t == 0 || triangles[t].state == kTriangleDeleted) break;
    }
    // Beyond the box of all vertices the scan would pass over every triangle.
    if (tin->vertex_box_through == count + 1 &&
        (p->u < tin->vertex_box_min_u || p->u > tin->vertex_box_max_u || p->v < tin->vertex_box_min_v ||
         p->v > tin->vertex_box_max_v)) {
        if (stats) stats->scans_skipped++;
        return 0;
    }
    if (stats) stats->exhaustive_scans++;
    return tin_locate_exhaustive(p, triangle, edge, tin);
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
