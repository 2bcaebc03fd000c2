// The triangulation of one strip's points inside a rectangular frame: the
// point, triangle and Tin records, the shared TIN context, and every step of
// building, trimming and interpolating on a Tin. Triangles are numbered from 1
// (index 0 is the outside), run clockwise, and keep symmetric neighbours.
#pragma once
#include <cstdint>

namespace vork {

// Same bytes as a point record, with u = y and v = -x.
struct TinPoint {
    int32_t u;
    int32_t v;
    int32_t z;
    uint8_t point_class;
    uint8_t carried0[2];     // copied from the point record, not used here
    uint8_t insert_flag;     // tin_insert_flagged inserts points whose flag matches
    uint16_t line;           // flightline number, not used here
    uint8_t carried1[2];     // copied from the point record, not used here
};
static_assert(sizeof(TinPoint) == 20, "a TIN point has the 20 bytes of a point record");

// A bounding-rectangle corner, and the point record of an interpolation.
struct TinCorner {
    int32_t u;
    int32_t v;
    int32_t z;
};
static_assert(sizeof(TinCorner) == 12, "a TIN corner is three int32");

// Neighbour entry i lies across the edge from vertex i to vertex (i+1) mod 3.
struct TinTriangle {
    int32_t vertex[3];
    int32_t neighbour[3];
    uint8_t state;           // kTriangleKept, kTriangleExcluded or kTriangleDeleted
    uint8_t modified;        // 1 from creation on; never read
    uint8_t checked;         // tin_optimise: needs no further test in this optimisation
    uint8_t spare_flag;      // 0 from creation on; never read
    int32_t spare_word;      // -1 from creation on; never read
};
static_assert(sizeof(TinTriangle) == 32, "a TIN triangle is 32 bytes");

constexpr uint8_t kTriangleKept = 0;
constexpr uint8_t kTriangleExcluded = 1;
constexpr uint8_t kTriangleDeleted = 3;

// Working data of one triangle slot beside the triangle array, filled and
// used only inside tin_insert_flagged and tin_optimise: the squared lengths
// of its edges (edge i from vertex i to vertex (i+1) mod 3, exactly as the
// flip test computes them), the index of the longest, and how often the
// triangle waits on the flip stack.
struct TinTriangleCache {
    double edge_sq[3];
    int32_t longest;
    int32_t stacked;
};
static_assert(sizeof(TinTriangleCache) == 32, "two cache entries per cache line");

struct Tin {
    TinPoint* points;        // caller's array: point_count points, then the 4 frame corners
    int32_t point_count;
    int32_t capacity_hint;   // slots of the first triangle allocation; 0 or 1: the default
    TinTriangle* triangles;  // owned; slot 0 stands for the outside
    int32_t triangle_count;  // index of the last triangle
    int32_t triangle_capacity;
    double edge_limit_sq;    // squared long-edge length of the last erosion
    // Owned side array of cache_capacity slots, allocated by tin_frame with
    // room for every triangle the insertion of all points can make, and
    // grown before the triangle array should more be pushed; null for a Tin
    // that was not framed, whose insertion and optimisation then do without
    // it.
    TinTriangleCache* cache;
    int32_t cache_capacity;
    // Bounding box of the frame corners and of every point a split inserted,
    // valid while vertex_box_through is triangle_count + 1 (0: no box; a
    // push other than a split's leaves it invalid). Flips only exchange
    // corners, so the box holds every vertex of the mesh; tin_locate uses it
    // to answer "no triangle" without scanning for positions beyond it.
    int32_t vertex_box_through;
    int32_t vertex_box_min_u, vertex_box_min_v, vertex_box_max_u, vertex_box_max_v;
};

constexpr int32_t kFlipStackSlots = 200;

// Triangles waiting for the Delaunay test; slot depth-1 is the top.
struct FlipStack {
    int32_t slots[kFlipStackSlots];
    int32_t depth;
};

// Counters for measuring how often location leaves the walk, and how much
// flipping the checks did.
struct TinStats {
    int64_t locate_calls;
    int64_t exhaustive_scans;
    int64_t flips;           // flips made by all flip checks
    int64_t scans_skipped;   // failed walks answered from the vertex box, no scan needed
};

// What the triangulation shares across the Tins of one thread of work.
struct TinContext {
    FlipStack flip_stack;
    double tin_units_factor; // coordinate units per metre
    TinStats stats;
};

// ---- Store -----------------------------------------------------------------

// Unit factor 100, empty flip stack, zero counters.
void tin_context_init(TinContext* ctx);
// Clears every field (null pointers, zero counts and limit); frees nothing.
void tin_reset(Tin* tin);
// Enlarges Rmn/Rmx (the extent of the real points) by the frame margin, writes
// the four frame corners after the real points, pushes the two frame
// triangles and allocates the triangle cache. Returns 1, or 0 when the two
// triangles or the cache cannot be stored.
int tin_frame(TinContext* ctx, Tin* tin, TinCorner* Rmn, TinCorner* Rmx, double margin_m);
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
// Releases the triangle array and the cache; counts, points and limit stay.
void tin_free(Tin* tin);
// Releases only the cache, once no more insertions or optimisations follow:
// trimming and interpolation do not use it, and a square's Tins then hold
// their triangles alone.
void tin_release_cache(Tin* tin);
void set_tin_units(TinContext* ctx, double units_per_metre);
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

// ---- Insertion -------------------------------------------------------------

// Inserts, in index order, every real point whose insert_flag equals flag, with
// flipping. Points that cannot be located are passed over. Returns 1, or 0 on
// memory failure (the Tin then stays valid without the failing point).
int tin_insert_flagged(TinContext* ctx, Tin* tin, int32_t flag);
// Inserts point p. 1 when inserted or dropped as coincident, 0 when it cannot
// be located, -1 when a triangle cannot be stored (the Tin is left unchanged).
int tin_insert_point(TinContext* ctx, Tin* tin, int32_t p, int32_t hint, int32_t flip);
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

// Sweeps the whole Tin with flip checks, at most 4 passes.
void tin_optimise(TinContext* ctx, Tin* tin);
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

// Excludes every triangle reachable from the outside across edges at least
// max_edge_m long. Returns 1, or 0 when its work stack cannot grow (the
// erosion is then incomplete and the Tin must not be used).
int tin_erode_boundary(TinContext* ctx, Tin* tin, double max_edge_m);
// Erodes from triangle t while the outer loop is at `start`. 0 on memory failure.
int tin_erode_from(Tin* tin, ErodeStack* stack, int32_t t, int32_t start);
// Excludes tri when its edge e is at least edge_limit_sq long: 1, else 0.
int32_t tin_exclude_if_long(const Tin* tin, TinTriangle* tri, int32_t e);
// Excludes every kept triangle with an edge between real points longer than limit_sq.
void tin_exclude_long_edges(Tin* tin, double limit_sq);
int32_t tin_edge_too_long(const Tin* tin, const TinTriangle* tri, double limit_sq);
double point_dist2(const TinPoint* a, const TinPoint* b);

// ---- Interpolation ---------------------------------------------------------

// Height of the kept triangle containing (p->u, p->v) into p->z, the hint
// following the located triangle. 1, or 0 (p->z unchanged) when no kept
// triangle contains the position. tin may be null.
int tin_interpolate(TinCorner* p, int32_t* hint, const Tin* tin);
// tin_interpolate, counting locations in ctx->stats.
int tin_interpolate_counted(TinContext* ctx, TinCorner* p, int32_t* hint, const Tin* tin);
// tin_interpolate that also gives the upward component C of the located
// kept triangle's unit normal (the cosine of its slope) in *normal_z, set
// whenever the result is 1.
int tin_interpolate_normal(TinCorner* p, int32_t* hint, const Tin* tin, double* normal_z);
// Nearest integer, halves away from zero; INT32_MIN out of range.
int32_t round_half_away(double x);
// Unit normal (A, B, C) and offset D of the plane through three points.
void triangle_plane(double* A, double* B, double* C, double* D, const TinPoint* p0,
                    const TinPoint* p1, const TinPoint* p2);

}  // namespace vork
