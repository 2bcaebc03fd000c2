// Small helpers shared by the triangulation's source files, inline so that the
// hot loops (walk, flip test, flip) compile without calls. The numeric
// convention lives here: a coordinate difference is an int32 subtraction
// converted to double.
#pragma once
#include <cstdint>

#include "base/numeric.h"
#include "tin/tin.h"

namespace vork::tin_detail {

#define VORK_TIN_INLINE inline __attribute__((always_inline))

constexpr int32_t kNext[3] = {1, 2, 0};
constexpr int32_t kAfterNext[3] = {2, 0, 1};

// 0 when the first condition holds, else 1 when the second does, else 2: a
// table lookup, since such choices in the hot loops are unpredictable and
// the compiler turns the plain conditional into branches.
VORK_TIN_INLINE int32_t first_of_two(bool first, bool second) {
    static constexpr int32_t kChoice[4] = {2, 0, 1, 0};
    return kChoice[static_cast<uint32_t>(first) | (static_cast<uint32_t>(second) << 1)];
}

VORK_TIN_INLINE double diff(int32_t a, int32_t b) { return static_cast<double>(wrap_sub(a, b)); }

VORK_TIN_INLINE double dist2(const TinPoint* a, const TinPoint* b) {
    double du = diff(a->u, b->u), dv = diff(a->v, b->v);
    return du * du + dv * dv;
}

// Sets a triangle's corners and the neighbours across its edges a-b, b-c, c-a.
VORK_TIN_INLINE void set_triangle(TinTriangle* t, int32_t a, int32_t b, int32_t c, int32_t nab,
                                  int32_t nbc, int32_t nca) {
    t->vertex[0] = a;
    t->vertex[1] = b;
    t->vertex[2] = c;
    t->neighbour[0] = nab;
    t->neighbour[1] = nbc;
    t->neighbour[2] = nca;
}

VORK_TIN_INLINE void replace_neighbour(TinTriangle* triangles, int32_t t, int32_t old_index, int32_t new_index) {
    if (t == 0) return;
    int32_t* n = triangles[t].neighbour;
    // Selects, not branches: which entry matches is unpredictable.
    n[0] = n[0] == old_index ? new_index : n[0];
    n[1] = n[1] == old_index ? new_index : n[1];
    n[2] = n[2] == old_index ? new_index : n[2];
}

// Corners q0..q3 and outer neighbours m0..m3 around edge e of t (which has a
// neighbour N). In N the entry naming t is found among entries 0 and 1, else 2.
VORK_TIN_INLINE void gather_quad(int32_t Neli[4], int32_t Sivu[4], int32_t t, int32_t e,
                                 const TinTriangle* triangles) {
    const TinTriangle* T = &triangles[t];
    const TinTriangle* N = &triangles[T->neighbour[e]];
    int32_t k = first_of_two(N->neighbour[0] == t, N->neighbour[1] == t);
    Neli[0] = T->vertex[kAfterNext[e]];
    Neli[1] = T->vertex[e];
    Neli[2] = N->vertex[kAfterNext[k]];
    Neli[3] = T->vertex[kNext[e]];
    Sivu[0] = T->neighbour[kAfterNext[e]];
    Sivu[1] = N->neighbour[kNext[k]];
    Sivu[2] = N->neighbour[kAfterNext[k]];
    Sivu[3] = T->neighbour[kNext[e]];
}

// After a split that inserted p and pushed triangles beyond count_before:
// keeps the Tin's vertex box valid if it was valid before the split.
VORK_TIN_INLINE void extend_vertex_box(Tin* tin, int32_t count_before, const TinPoint* p) {
    if (tin->vertex_box_through != count_before + 1) return;
    if (p->u < tin->vertex_box_min_u) tin->vertex_box_min_u = p->u;
    if (p->v < tin->vertex_box_min_v) tin->vertex_box_min_v = p->v;
    if (p->u > tin->vertex_box_max_u) tin->vertex_box_max_u = p->u;
    if (p->v > tin->vertex_box_max_v) tin->vertex_box_max_v = p->v;
    tin->vertex_box_through = tin->triangle_count + 1;
}

// Index of the longest of the squared edge lengths L: edge 0 only when
// strictly the longest, among equals the later edge wins.
VORK_TIN_INLINE int32_t longest_of(const double L[3]) {
    return first_of_two((L[0] > L[1]) & (L[0] > L[2]), L[1] > L[2]);
}

// Cache entry of triangle t from its current corners; its stack count stays.
VORK_TIN_INLINE void cache_triangle(TinTriangleCache* cache, const TinTriangle* triangles, const TinPoint* points,
                                    int32_t t) {
    const int32_t* v = triangles[t].vertex;
    TinTriangleCache* c = &cache[t];
    c->edge_sq[0] = dist2(&points[v[1]], &points[v[0]]);
    c->edge_sq[1] = dist2(&points[v[2]], &points[v[1]]);
    c->edge_sq[2] = dist2(&points[v[0]], &points[v[2]]);
    c->longest = longest_of(c->edge_sq);
}

// Fills the cache of every triangle (slot 0 included, which holds no edges)
// and clears the stack counts; the start of every cached bulk operation.
void cache_rebuild(Tin* tin);

// tin_check_three on a Tin whose cache is filled and whose stack counts are 0.
int32_t check_three_cached(TinContext* ctx, Tin* tin, int32_t a, int32_t b, int32_t c);

}  // namespace vork::tin_detail
