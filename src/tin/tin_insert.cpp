// Point insertion: locating a point, dropping it near a corner, and splitting
// a triangle in three or an edge's two triangles in four. Splits reserve their
// triangle slots first, so a memory failure leaves the Tin as it was; they hold
// indices, never addresses, across pushes since a push may move the array.
#include "base/numeric.h"
#include "tin/tin_internal.h"

namespace vork {
namespace {

using tin_detail::diff;
using tin_detail::set_triangle;

}  // namespace

int32_t tin_coincident(const TinPoint* p, const TinPoint* q) {
    return wrap_sub(q->u, 1) <= p->u && p->u <= wrap_add(q->u, 1) && wrap_sub(q->v, 1) <= p->v &&
                   p->v <= wrap_add(q->v, 1)
               ? 1
               : 0;
}

void tin_replace_neighbour(Tin* tin, int32_t t, int32_t old_index, int32_t new_index) {
    tin_detail::replace_neighbour(tin->triangles, t, old_index, new_index);
}

void tin_gather_quad(int32_t Neli[4], int32_t Sivu[4], int32_t t, int32_t e, const Tin* tin) {
    tin_detail::gather_quad(Neli, Sivu, t, e, tin->triangles);
}

int tin_is_clockwise(const Tin* tin, const TinTriangle* t) {
    const TinPoint* a = &tin->points[t->vertex[0]];
    const TinPoint* b = &tin->points[t->vertex[1]];
    const TinPoint* c = &tin->points[t->vertex[2]];
    double s = diff(a->u, b->u) * diff(c->v, b->v) - diff(a->v, b->v) * diff(c->u, b->u);
    return s >= 0.0 ? 1 : 0;
}

void tin_fix_orientation(const Tin* tin, TinTriangle* t) {
    if (tin_is_clockwise(tin, t)) return;
    // Swapping vertices 1 and 2 reverses the edges; neighbours 0 and 2 follow them.
    int32_t v = t->vertex[1];
    t->vertex[1] = t->vertex[2];
    t->vertex[2] = v;
    int32_t n = t->neighbour[0];
    t->neighbour[0] = t->neighbour[2];
    t->neighbour[2] = n;
}

int tin_split_triangle(Tin* tin, int32_t* Uusi1, int32_t* Uusi2, int32_t t, int32_t p) {
    if (!tin_reserve(tin, 2)) return 0;
    tin->cache_through = 0;  // the cached insertion renews the entries itself
    int32_t count_before = tin->triangle_count;
    const TinTriangle T = tin->triangles[t];
    int32_t a = T.vertex[0], b = T.vertex[1], c = T.vertex[2];
    int32_t nab = T.neighbour[0], nbc = T.neighbour[1], nca = T.neighbour[2];
    int32_t u1 = tin_push_triangle(tin, p, b, c, t, nbc, 0);
    int32_t u2 = tin_push_triangle(tin, a, p, c, t, u1, nca);
    tin->triangles[u1].neighbour[2] = u2;
    tin_replace_neighbour(tin, nbc, t, u1);
    tin_replace_neighbour(tin, nca, t, u2);
    set_triangle(&tin->triangles[t], a, b, p, nab, u1, u2);
    *Uusi1 = u1;
    *Uusi2 = u2;
    tin_detail::extend_vertex_box(tin, count_before, &tin->points[p]);
    return 1;
}

int tin_split_edge(Tin* tin, int32_t* Uusi1, int32_t* Uusi2, int32_t t, int32_t p, int32_t e) {
    int32_t N = tin->triangles[t].neighbour[e];
    if (!tin_reserve(tin, N != 0 ? 2 : 1)) return 0;
    tin->cache_through = 0;  // the cached insertion renews the entries itself
    int32_t Neli[4], Sivu[4];
    if (N != 0) {
        tin_gather_quad(Neli, Sivu, t, e, tin);
    } else {
        const TinTriangle* T = &tin->triangles[t];
        int32_t e1 = (e + 1) % 3, e2 = (e + 2) % 3;
        Neli[0] = T->vertex[e2];
        Neli[1] = T->vertex[e];
        Neli[2] = 0;
        Neli[3] = T->vertex[e1];
        Sivu[0] = T->neighbour[e2];
        Sivu[1] = 0;
        Sivu[2] = 0;
        Sivu[3] = T->neighbour[e1];
    }
    int32_t q0 = Neli[0], q1 = Neli[1], q2 = Neli[2], q3 = Neli[3];
    int32_t m0 = Sivu[0], m1 = Sivu[1], m2 = Sivu[2], m3 = Sivu[3];
    int32_t count_before = tin->triangle_count;

    int32_t u1 = tin_push_triangle(tin, p, q0, q1, t, m0, N);
    tin_replace_neighbour(tin, m0, t, u1);
    set_triangle(&tin->triangles[t], p, q3, q0, N, m3, u1);
    *Uusi1 = u1;
    if (N == 0) {
        tin_detail::extend_vertex_box(tin, count_before, &tin->points[p]);
        return 1;
    }

    int32_t u2 = tin_push_triangle(tin, p, q1, q2, u1, m1, N);
    tin_replace_neighbour(tin, m1, N, u2);
    tin_replace_neighbour(tin, u1, N, u2);
    set_triangle(&tin->triangles[N], q3, p, q2, t, u2, m2);
    *Uusi2 = u2;
    // A point found less than one unit off the edge can turn a triangle over.
    tin_fix_orientation(tin, &tin->triangles[t]);
    tin_fix_orientation(tin, &tin->triangles[N]);
    tin_fix_orientation(tin, &tin->triangles[u1]);
    tin_fix_orientation(tin, &tin->triangles[u2]);
    tin_detail::extend_vertex_box(tin, count_before, &tin->points[p]);
    return 1;
}

namespace {

// The cache of triangle t after a split rewrote or appended it.
void recache(Tin* tin, int32_t t) {
    if (t == 0) return;
    tin_detail::cache_triangle(tin->cache, tin->triangles, tin->points, t);
    tin->cache[t].stacked = 0;  // not waiting: the stack is empty between checks
}

// The triangles around the split triangle T and its neighbour N across the
// split edge (N = 0 for a split in three): after the split they border the
// new triangles, so their flip tests may see another corner.
struct AroundSplit {
    int32_t m[6];
};

AroundSplit around_split(const Tin* tin, int32_t T, int32_t N) {
    AroundSplit a;
    const int32_t* nt = tin->triangles[T].neighbour;
    for (int k = 0; k < 3; ++k) a.m[k] = nt[k] == N ? 0 : nt[k];
    const int32_t* nn = N != 0 ? tin->triangles[N].neighbour : nullptr;
    for (int k = 0; k < 3; ++k) a.m[3 + k] = nn && nn[k] != T ? nn[k] : 0;
    return a;
}

// tin_split_triangle followed by the renewal of the three triangles' cache
// entries, in one step, on a Tin whose cache is current and whose arrays
// have room for both new triangles (the general split would then grow
// nothing either). The three old edges keep the lengths T's entry holds
// (same corners, same operations); only the three edges to p are measured,
// each once for the two triangles it borders: the squared length of a
// difference and of its negation are the same double. 0, changing nothing,
// where that room or the current cache is missing.
int split_triangle_cached(Tin* tin, int32_t* Uusi1, int32_t* Uusi2, int32_t t, int32_t p) {
    int32_t count_before = tin->triangle_count;
    if (!tin_detail::cache_current(tin) || count_before + 2 >= tin->triangle_capacity ||
        count_before + 2 >= tin->cache_capacity)
        return 0;
    TinTriangle* triangles = tin->triangles;
    TinTriangleCache* cache = tin->cache;
    const TinPoint* points = tin->points;
    const TinTriangle T = triangles[t];
    int32_t a = T.vertex[0], b = T.vertex[1], c = T.vertex[2];
    int32_t nab = T.neighbour[0], nbc = T.neighbour[1], nca = T.neighbour[2];
    const double ab = cache[t].edge_sq[0], bc = cache[t].edge_sq[1], ca = cache[t].edge_sq[2];
    const TinPoint* P = &points[p];
    double pa = tin_detail::dist2(&points[a], P);
    double pb = tin_detail::dist2(P, &points[b]);
    double pc = tin_detail::dist2(&points[c], P);
    int32_t u1 = count_before + 1, u2 = count_before + 2;
    tin->triangle_count = u2;
    for (int32_t u = u1; u <= u2; ++u) {
        TinTriangle* n = &triangles[u];
        n->state = kTriangleKept;
        n->modified = 1;
        n->checked = 0;
        n->spare_flag = 0;
        n->spare_word = -1;
    }
    set_triangle(&triangles[u1], p, b, c, t, nbc, u2);
    set_triangle(&triangles[u2], a, p, c, t, u1, nca);
    tin_detail::replace_neighbour(triangles, nbc, t, u1);
    tin_detail::replace_neighbour(triangles, nca, t, u2);
    set_triangle(&triangles[t], a, b, p, nab, u1, u2);
    // Entries as cache_triangle makes them: edge i runs from vertex i to i + 1.
    const double lengths[3][3] = {{ab, pb, pa}, {pb, bc, pc}, {pa, pc, ca}};
    const int32_t slot[3] = {t, u1, u2};
    for (int k = 0; k < 3; ++k) {
        TinTriangleCache* e = &cache[slot[k]];
        e->edge_sq[0] = lengths[k][0];
        e->edge_sq[1] = lengths[k][1];
        e->edge_sq[2] = lengths[k][2];
        e->longest = tin_detail::longest_of(e->edge_sq);
        e->stacked = 0;  // not waiting: the stack is empty between checks
        e->settled = 0;
    }
    tin_detail::extend_vertex_box(tin, count_before, P);
    *Uusi1 = u1;
    *Uusi2 = u2;
    return 1;
}

void unsettle(Tin* tin, const AroundSplit& a) {
    // Slot 0 may be written too: its test finds nothing at once either way.
    for (int k = 0; k < 6; ++k) tin->cache[a.m[k]].settled = 0;
}

// 1 when splitting at P keeps a planar Tin planar: P strictly inside
// triangle T (Edge 0), or strictly between the ends of edge Edge - 1 (on its
// line and strictly inside the other two). The tests are exact inside the
// frame, and a point outside it is neither. With all_sides the location has
// made these tests (a coincident corner would have dropped P).
int split_keeps_planar(const Tin* tin, const TinPoint* P, int32_t T, int32_t Edge, int all_sides) {
    if (P->u < tin->vertex_box_min_u || P->u > tin->vertex_box_max_u || P->v < tin->vertex_box_min_v ||
        P->v > tin->vertex_box_max_v)
        return 0;
    if (all_sides) return 1;
    const TinPoint* points = tin->points;
    const int32_t* v = tin->triangles[T].vertex;
    for (int32_t e = 0; e < 3; ++e) {
        int32_t want = Edge == e + 1 ? 0 : -1;
        if (edge_side(&points[v[e]], &points[v[(e + 1) % 3]], P) != want) return 0;
    }
    return 1;
}

// tin_insert_point; with `cached` the split triangles' cache entries are
// renewed and the flip check is the cached one.
TinInsertion insert_one(TinContext* ctx, Tin* tin, int32_t p, int32_t hint, int32_t flip, int cached) {
    const TinPoint* P = &tin->points[p];
    int32_t T = hint;
    int32_t Edge = 0;
    int all_sides = 0;
    Located where = tin_locate_near(P, &T, &Edge, tin, &ctx->stats, &all_sides);
    if (where == Located::kNone) return TinInsertion::kNotLocated;
    if (where == Located::kCoincident) return TinInsertion::kCoincident;  // as in whichever triangle holds it
    TinTriangle* tri = &tin->triangles[T];
    const TinPoint* points = tin->points;
    if (tin_coincident(P, &points[tri->vertex[0]]) || tin_coincident(P, &points[tri->vertex[1]]) ||
        tin_coincident(P, &points[tri->vertex[2]]))
        return TinInsertion::kCoincident;
    int keeps_planar = tin_detail::planar(tin) && split_keeps_planar(tin, P, T, Edge, all_sides);
    AroundSplit around{};
    if (cached) around = around_split(tin, T, Edge >= 1 ? tri->neighbour[Edge - 1] : 0);
    tri->state = kTriangleKept;
    int32_t Uusi1 = 0, Uusi2 = 0;
    int32_t N = Edge >= 1 ? tri->neighbour[Edge - 1] : 0;
    int renewed = cached && Edge == 0 && split_triangle_cached(tin, &Uusi1, &Uusi2, T, p);
    int ok = renewed || (Edge >= 1 ? tin_split_edge(tin, &Uusi1, &Uusi2, T, p, Edge - 1)
                                   : tin_split_triangle(tin, &Uusi1, &Uusi2, T, p));
    if (!ok) return TinInsertion::kNoMemory;
    // Flips keep a planar Tin planar: see tin_flip.cpp.
    if (keeps_planar) {
        tin->planar_through = tin->triangle_count + 1;
        tin_grid_note(tin, P, T);
    }
    if (cached) {
        if (!renewed) {
            recache(tin, T);
            recache(tin, N);
            recache(tin, Uusi1);
            recache(tin, Uusi2);
        }
        unsettle(tin, around);
        tin->cache_through = tin->triangle_count + 1;
    }
    if (flip == 0) return TinInsertion::kInserted;
    if (cached)
        tin_detail::check_three_cached(ctx, tin, T, Uusi1, Uusi2);
    else
        tin_check_three(ctx, tin, T, Uusi1, Uusi2);
    return TinInsertion::kInserted;
}

}  // namespace

TinInsertion tin_insert_point(TinContext* ctx, Tin* tin, int32_t p, int32_t hint, int32_t flip) {
    return insert_one(ctx, tin, p, hint, flip, 0);
}

int tin_insert_flagged(TinContext* ctx, Tin* tin, int32_t flag) {
    int cached = tin->cache != nullptr;
    if (cached && !tin_detail::cache_current(tin)) tin_detail::cache_rebuild(tin);
    for (int32_t i = 0; i < tin->point_count; ++i) {
        if (tin->points[i].insert_flag != flag) continue;
        // A point that cannot be located is passed over; only memory stops us.
        if (insert_one(ctx, tin, i, tin->triangle_count - 1, 1, cached) == TinInsertion::kNoMemory) return 0;
    }
    return 1;
}

}  // namespace vork
