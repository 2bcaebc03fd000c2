// The steps a Tin's life is made of (location, splits, the flip stack and
// test, erosion steps), for the triangulation's own sources and its tests,
// and small inline helpers shared by those sources so that the hot loops
// (walk, flip test, flip) compile without calls. The numeric convention lives
// here: a coordinate difference is an int32 subtraction converted to double.
#pragma once
#include <cstdint>

#include "base/numeric.h"
#include "tin/tin.h"

namespace vork {

// Working data of one triangle slot beside the triangle array, filled and
// used only inside tin_insert_flagged and tin_optimise: the squared lengths
// of its edges (edge i from vertex i to vertex (i+1) mod 3, exactly as the
// flip test computes them), the index of the longest, how often the
// triangle waits on the flip stack, and whether its last flip test found
// nothing to flip with nothing that test reads changed since (`settled`).
// The test reads the triangle's corners and state, the neighbour across its
// longest edge, and that neighbour's corners and state; a flip or split
// unsettles every triangle it rewrites and every triangle whose longest
// edge borders one of those, found through the rewritten triangles'
// neighbour entries, so `settled` is trusted only on a planar Tin, whose
// neighbours are symmetric. States only move from kept to excluded after
// insertion (or back for a split triangle, which is rewritten), and a test
// that found nothing still finds nothing when a state becomes excluded.
struct TinTriangleCache {
    double edge_sq[3];
    int32_t longest;
    int16_t stacked;
    int16_t settled;
};
static_assert(sizeof(TinTriangleCache) == 32, "two cache entries per cache line");


// ---- Store -----------------------------------------------------------------

// Makes sure slot triangle_count + 1 exists (in the cache too, when the Tin
// has one). 0 on memory failure, the Tin keeping its array and capacity.
int tin_grow(Tin* tin);
// Makes sure the next `count` pushes cannot fail, growing the array exactly as
// those pushes would. 0 on memory failure, the Tin unchanged apart from growth.
int tin_reserve(Tin* tin, int32_t count);
// Growth step of a full array holding `triangle_count` triangles.
int32_t tin_growth_step(int32_t triangle_count);
// Appends a triangle; back references are the caller's. Index, or 0 on memory failure.
int32_t tin_push_triangle(Tin* tin, int32_t a, int32_t b, int32_t c, int32_t nab, int32_t nbc,
                          int32_t nca);
// Metres to coordinate units, rounding half up.
int32_t to_tin_units(const TinContext* ctx, double metres);

// ---- Location ----------------------------------------------------------------

// Finds the triangle containing p's (u, v), walking from the hint in
// *triangle (0, or anything outside 1..triangle_count: none) and scanning all
// triangles when the walk fails. On
// success *triangle is the triangle and *edge (when not null) the edge code:
// 0 inside, k on edge k-1. Returns 0, changing nothing, when no triangle
// contains p. `stats` may be null.
int tin_locate(const TinPoint* p, int32_t* triangle, int32_t* edge, const Tin* tin, TinStats* stats);
// One walk step: 1..3 beyond edge 0..2 (continue there), 0 inside, -1..-3 on edge 0..2.
int32_t tin_walk_step(const TinPoint* p, const TinTriangle* t, int32_t from, const Tin* tin);
// 1 beyond the directed edge a->b, -1 on its inner side, 0 on its line.
int32_t edge_side(const TinPoint* a, const TinPoint* b, const TinPoint* p);
// The lowest-numbered non-deleted triangle that contains p; contract of tin_locate.
int tin_locate_exhaustive(const TinPoint* p, int32_t* triangle, int32_t* edge, const Tin* tin);
// 1 when (u, v) lies in the closed, non-degenerate triangle t.
int tin_point_in_triangle(const Tin* tin, const TinTriangle* t, int32_t u, int32_t v);
// Edge code of p in t by distance below one unit to an edge's line; 0 inside.
int32_t tin_nearest_edge(const TinPoint* p, const TinTriangle* t, const Tin* tin);
// Squared distance of p from the line through a and b.
double line_dist2(const TinPoint* a, const TinPoint* b, const TinPoint* p);
int tin_is_deleted(const TinTriangle* t);

// What tin_locate_near found.
enum class Located {
    kNone,        // no triangle: tin_locate would return 0
    kFound,       // *triangle and *edge as tin_locate gives them
    kCoincident,  // the point lies within one unit of a corner of every
                  // triangle tin_locate could give (*triangle is one), so an
                  // insertion drops it whichever that is; only with edge output
};

// tin_locate with the same answer, found faster when the walk from the hint
// is long: on a planar Tin the walk goes on from a grid cell's triangle near
// p wherever the answer cannot depend on the path, and from the hint
// otherwise. *all_sides (when not null) becomes 1 when p's side of every
// edge of the triangle found was tested (a walk past its first step tests
// all but the edge it came across, which p lies strictly inside).
Located tin_locate_near(const TinPoint* p, int32_t* triangle, int32_t* edge, const Tin* tin, TinStats* stats,
                        int* all_sides);
// Records in the grid that triangle t has a corner at p (just inserted).
void tin_grid_note(Tin* tin, const TinPoint* p, int32_t t);

// ---- Insertion -------------------------------------------------------------

// What became of one point handed to the insertion.
enum class TinInsertion {
    kInserted,    // the triangle (or the edge's two) split around it
    kCoincident,  // within one unit of a corner of its triangle: dropped, the Tin unchanged
    kNotLocated,  // no triangle holds it: passed over, the Tin unchanged
    kNoMemory,    // a new triangle cannot be stored: the Tin is left unchanged
};

// Inserts point p, splitting the triangle or edge it lies in.
TinInsertion tin_insert_point(TinContext* ctx, Tin* tin, int32_t p, int32_t hint, int32_t flip);
// 1 when p lies within one unit of q in both u and v.
int32_t tin_coincident(const TinPoint* p, const TinPoint* q);
// Splits triangle t (p inside it) into t, *Uusi1 and *Uusi2. 1, or 0 on memory
// failure with the Tin unchanged.
int tin_split_triangle(Tin* tin, int32_t* Uusi1, int32_t* Uusi2, int32_t t, int32_t p);
// Splits edge e of t at p: the two triangles of the edge become four (two when
// the edge borders the outside; *Uusi2 then stays). 1, or 0 on memory failure
// with the Tin unchanged.
int tin_split_edge(Tin* tin, int32_t* Uusi1, int32_t* Uusi2, int32_t t, int32_t p, int32_t e);
void tin_replace_neighbour(Tin* tin, int32_t t, int32_t old_index, int32_t new_index);
// Corners q0..q3 and outer neighbours m0..m3 of the quadrilateral around edge e
// of t; the edge must have a neighbour.
void tin_gather_quad(int32_t Neli[4], int32_t Sivu[4], int32_t t, int32_t e, const Tin* tin);
void tin_fix_orientation(const Tin* tin, TinTriangle* t);
int tin_is_clockwise(const Tin* tin, const TinTriangle* t);

// ---- Flips -------------------------------------------------------------------

// Flip check from triangle t; number of flips.
int32_t tin_check_one(TinContext* ctx, Tin* tin, int32_t t);
// Flip check from the three triangles of one insertion (c may be 0); number of flips.
int32_t tin_check_three(TinContext* ctx, Tin* tin, int32_t a, int32_t b, int32_t c);
void flip_stack_push(TinContext* ctx, int32_t t);
// Tests triangles until the stack is empty; number of flips.
int32_t flip_stack_drain(TinContext* ctx, Tin* tin);
// Flips the longest edge of t when the Delaunay test asks for it: the
// neighbour that took part, or 0.
int32_t tin_flip_longest(Tin* tin, int32_t t);
// Index of the longest edge of (a, b, c), later edges winning ties; As, Bs
// the other two squared lengths and Cs the longest.
int32_t longest_edge(double* As, double* Bs, double* Cs, const TinPoint* a, const TinPoint* b,
                     const TinPoint* c);
// 1 when the opposite angles at p0 and q of the quadrilateral p0, p1, q, p2
// add up to clearly more than 180 degrees.
int32_t needs_flip(const TinPoint* p0, const TinPoint* p1, const TinPoint* q, const TinPoint* p2,
                   double a, double b, double c);
// Replaces edge e of t, shared with its neighbour, by the other diagonal.
void tin_flip(Tin* tin, int32_t t, int32_t e);

// ---- Exclusion -------------------------------------------------------------

// Growable stack of triangles for the erosion; starts in the local slots.
struct ErodeStack {
    int32_t* items;
    int32_t depth;
    int32_t capacity;
    int32_t local[256];
};

// Erodes from triangle t while the outer loop is at `start`. 0 on memory failure.
int tin_erode_from(Tin* tin, ErodeStack* stack, int32_t t, int32_t start);
// Excludes tri when its edge e is at least edge_limit_sq long: 1, else 0.
int32_t tin_exclude_if_long(const Tin* tin, TinTriangle* tri, int32_t e);
int32_t tin_edge_too_long(const Tin* tin, const TinTriangle* tri, double limit_sq);
double point_dist2(const TinPoint* a, const TinPoint* b);

// ---- Interpolation ---------------------------------------------------------

// tin_interpolate, counting locations in ctx->stats.
int tin_interpolate_counted(TinContext* ctx, TinCorner* p, int32_t* hint, const Tin* tin);
// Nearest integer, halves away from zero; INT32_MIN out of range.
int32_t round_half_away(double x);
// Unit normal (A, B, C) and offset D of the plane through three points.
void triangle_plane(double* A, double* B, double* C, double* D, const TinPoint* p0,
                    const TinPoint* p1, const TinPoint* p2);

}  // namespace vork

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

// A coordinate difference: int32 subtraction (wrapping), then double.
VORK_TIN_INLINE double diff(int32_t a, int32_t b) { return static_cast<double>(wrap_sub(a, b)); }

// Squared planar distance: the one used for every edge length.
VORK_TIN_INLINE double dist2(const TinPoint* a, const TinPoint* b) {
    double du = diff(a->u, b->u), dv = diff(a->v, b->v);
    return du * du + dv * dv;
}

// Largest span (in coordinate units) of a planar Tin's frame on either axis:
// differences stay below 2^24 and 2^25 (for positions up to one span beyond
// the frame), so every cross product and squared length is exact in double,
// and the scan's quotient test agrees with the exact containment test.
constexpr int64_t kExactSpan = int64_t{1} << 24;

// Cells of grid levels 0 to finest: (4^(finest+1) - 1) / 3.
constexpr int64_t grid_cells_through(int32_t finest) { return ((int64_t{1} << (2 * finest + 2)) - 1) / 3; }

VORK_TIN_INLINE int planar(const Tin* tin) { return tin->planar_through == tin->triangle_count + 1; }

// 1 when the Tin has a cache that matches its triangles.
VORK_TIN_INLINE int cache_current(const Tin* tin) {
    return tin->cache != nullptr && tin->cache_through == tin->triangle_count + 1;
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

// Cache entry of triangle t from its current corners, unsettled; its stack
// count stays.
VORK_TIN_INLINE void cache_triangle(TinTriangleCache* cache, const TinTriangle* triangles, const TinPoint* points,
                                    int32_t t) {
    const int32_t* v = triangles[t].vertex;
    TinTriangleCache* c = &cache[t];
    c->edge_sq[0] = dist2(&points[v[1]], &points[v[0]]);
    c->edge_sq[1] = dist2(&points[v[2]], &points[v[1]]);
    c->edge_sq[2] = dist2(&points[v[0]], &points[v[2]]);
    c->longest = longest_of(c->edge_sq);
    c->settled = 0;
}

// Unsettles triangle m when its longest edge borders triangle a or b (both
// just rewritten).
VORK_TIN_INLINE void unsettle_if_bordering(TinTriangleCache* cache, const TinTriangle* triangles, int32_t m,
                                           int32_t a, int32_t b) {
    if (m == 0) return;
    int32_t n = triangles[m].neighbour[cache[m].longest];
    // A mask, not a branch: whether that edge borders a or b is
    // unpredictable (settled is 0 or 1).
    cache[m].settled &= static_cast<int16_t>((n != a) & (n != b));
}

// Fills the cache of every triangle (slot 0 included, which holds no edges)
// and clears the stack counts; the start of a cached bulk operation whose
// Tin's cache is not current.
void cache_rebuild(Tin* tin);

// tin_check_three on a Tin whose cache is filled and whose stack counts are 0.
int32_t check_three_cached(TinContext* ctx, Tin* tin, int32_t a, int32_t b, int32_t c);

}  // namespace vork::tin_detail
