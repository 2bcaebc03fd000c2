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

VORK_TIN_INLINE double diff(int32_t a, int32_t b) { return static_cast<double>(wrap_sub(a, b)); }

VORK_TIN_INLINE double dist2(const TinPoint* a, const TinPoint* b) {
    double du = diff(a->u, b->u), dv = diff(a->v, b->v);
    return du * du + dv * dv;
}

VORK_TIN_INLINE void replace_neighbour(TinTriangle* triangles, int32_t t, int32_t old_index, int32_t new_index) {
    if (t == 0) return;
    int32_t* n = triangles[t].neighbour;
    if (n[0] == old_index) n[0] = new_index;
    if (n[1] == old_index) n[1] = new_index;
    if (n[2] == old_index) n[2] = new_index;
}

// Corners q0..q3 and outer neighbours m0..m3 around edge e of t (which has a
// neighbour N). In N the entry naming t is found among entries 0 and 1, else 2.
VORK_TIN_INLINE void gather_quad(int32_t Neli[4], int32_t Sivu[4], int32_t t, int32_t e,
                                 const TinTriangle* triangles) {
    const TinTriangle* T = &triangles[t];
    const TinTriangle* N = &triangles[T->neighbour[e]];
    int32_t k = N->neighbour[0] == t ? 0 : (N->neighbour[1] == t ? 1 : 2);
    Neli[0] = T->vertex[kAfterNext[e]];
    Neli[1] = T->vertex[e];
    Neli[2] = N->vertex[kAfterNext[k]];
    Neli[3] = T->vertex[kNext[e]];
    Sivu[0] = T->neighbour[kAfterNext[e]];
    Sivu[1] = N->neighbour[kNext[k]];
    Sivu[2] = N->neighbour[kAfterNext[k]];
    Sivu[3] = T->neighbour[kNext[e]];
}

}  // namespace vork::tin_detail
