// The triangulation of one strip's points inside a rectangular frame: the
// point, triangle and Tin records, the shared TIN context, and the life of a
// Tin as its users see it: clear, frame, insert, optimise, trim, interpolate,
// free. Triangles are numbered from 1 (index 0 is the outside), run
// clockwise, and keep symmetric neighbours. The steps these are made of live
// in tin/tin_internal.h, for the triangulation's own sources and tests.
#pragma once
#include <cstdint>

#include "base/plain_paths.h"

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

// Per-triangle working data of insertion and optimisation (tin_internal.h).
struct TinTriangleCache;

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
    // The cache entries are those of the current triangles (and no triangle
    // waits on a flip stack) while cache_through is triangle_count + 1:
    // insertion leaves it so for the optimisation and the trimming after it.
    int32_t cache_through;
    // Bounding box of the frame corners and of every point a split inserted,
    // valid while vertex_box_through is triangle_count + 1 (0: no box; a
    // push other than a split's leaves it invalid). Flips only exchange
    // corners, so the box holds every vertex of the mesh; tin_locate uses it
    // to answer "no triangle" without scanning for positions beyond it.
    int32_t vertex_box_through;
    int32_t vertex_box_min_u, vertex_box_min_v, vertex_box_max_u, vertex_box_max_v;
    // The mesh is known to be a planar triangulation of its frame rectangle
    // (every triangle strictly clockwise, neighbours matching, no overlap,
    // none deleted) with coordinates small enough for every test to be
    // exact, while
    // planar_through is triangle_count + 1 (0: not known). Only then does
    // location start walks from the grid below.
    int32_t planar_through;
    // Owned grid of recently split triangles over the frame: levels 0 to
    // grid_finest, level L holding 4^L cells (0: empty), each naming a
    // triangle that had a corner in the cell when a point there was
    // inserted. Null for a Tin too small or too wide for it.
    int32_t* locate_grid;
    int32_t grid_finest;
    double grid_scale_u, grid_scale_v;  // finest cells per coordinate unit
    // The context's PlainPath bits, taken when the Tin is framed, for the
    // steps that see only the Tin (location); 0 for a Tin not framed.
    uint32_t plain_paths;
    // The thread's kept blocks its points, triangles, cache and grid come
    // from; null: the heap's.
    struct TinBlocks* blocks;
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
    int64_t grid_answers;    // long walks answered from a grid start instead
    int64_t path_fallbacks;  // long walks that had to go on from the hint (answer could hang on the path)
    int64_t grid_steps;      // steps of the walks from grid starts
    int64_t fallback_steps;  // steps of the walks that went on from the hint
};

// Large blocks a thread of work keeps from one square to the next, mapped
// and released by that thread itself: the squares after the first find
// their memory faulted in already, and a run on many threads gives it back
// on all of them at once when it ends, rather than leaving it to the heap
// (whose free pages the process's exit would release on one thread).
constexpr int32_t kKeptBlocksMost = 24;
struct TinKeptBlock {
    void* start;
    size_t bytes;
    int in_use;
};
struct TinBlocks {
    int enabled;                 // 0: every block is the heap's
    int32_t count;
    size_t kept_bytes;           // of all kept blocks
    size_t in_use_bytes;         // of those in use
    size_t most_in_use;          // the most in use at once so far
    TinKeptBlock kept[kKeptBlocksMost];
};

// What the triangulation shares across the Tins of one thread of work.
struct TinContext {
    FlipStack flip_stack;
    double tin_units_factor; // coordinate units per metre
    TinStats stats;
    uint32_t plain_paths;    // PlainPath bits (base/plain_paths.h); 0 in a host's run
    TinBlocks blocks;        // off unless the thread's owner turns them on
};

// ---- Kept blocks ------------------------------------------------------------

// Turns the context's kept blocks on where the system maps memory for them
// (never in a build counting its allocations, whose calls stay the heap's).
void tin_blocks_enable(TinContext* ctx);
// A block of at least `bytes`, or null when none can be had; from the heap
// when `blocks` is null or off, or the block is small.
void* tin_block_take(TinBlocks* blocks, size_t bytes);
// `block` (of which the first `used` bytes matter) grown to at least `bytes`;
// null, with `block` untouched, when that cannot be had.
void* tin_block_resize(TinBlocks* blocks, void* block, size_t used, size_t bytes);
// Gives a block back (kept for the next take, or freed); null is ignored.
void tin_block_give(TinBlocks* blocks, void* block);
// Unmaps every kept block; the thread that kept them calls it, when no
// block of theirs is in use any more.
void tin_blocks_release(TinBlocks* blocks);

// ---- Life of a Tin ----------------------------------------------------------

// Unit factor 100, empty flip stack, zero counters.
void tin_context_init(TinContext* ctx);
void set_tin_units(TinContext* ctx, double units_per_metre);
// Clears every field (null pointers, zero counts and limit); frees nothing.
void tin_reset(Tin* tin);
// Enlarges Rmn/Rmx (the extent of the real points) by the frame margin, writes
// the four frame corners after the real points, pushes the two frame
// triangles and allocates the triangle cache. Returns 1, or 0 when the two
// triangles or the cache cannot be stored.
int tin_frame(TinContext* ctx, Tin* tin, TinCorner* Rmn, TinCorner* Rmx, double margin_m);
// Inserts, in index order, every real point whose insert_flag equals flag, with
// flipping. Points that cannot be located are passed over. Returns 1, or 0 on
// memory failure (the Tin then stays valid without the failing point).
int tin_insert_flagged(TinContext* ctx, Tin* tin, int32_t flag);
// Sweeps the whole Tin with flip checks, at most 4 passes.
void tin_optimise(TinContext* ctx, Tin* tin);
// Releases only the cache, once no more insertions or optimisations follow:
// trimming and interpolation do not use it, and a square's Tins then hold
// their triangles alone.
void tin_release_cache(Tin* tin);
// Excludes every triangle reachable from the outside across edges at least
// max_edge_m long. Returns 1, or 0 when its work stack cannot grow (the
// erosion is then incomplete and the Tin must not be used).
int tin_erode_boundary(TinContext* ctx, Tin* tin, double max_edge_m);
// Excludes every kept triangle with an edge between real points longer than limit_sq.
void tin_exclude_long_edges(Tin* tin, double limit_sq);
// Height of the kept triangle containing (p->u, p->v) into p->z, the hint
// following the located triangle. 1, or 0 (p->z unchanged) when no kept
// triangle contains the position. tin may be null.
int tin_interpolate(TinCorner* p, int32_t* hint, const Tin* tin);
// tin_interpolate that also gives the upward component C of the located
// kept triangle's unit normal (the cosine of its slope) in *normal_z, set
// whenever the result is 1.
int tin_interpolate_normal(TinCorner* p, int32_t* hint, const Tin* tin, double* normal_z);
// Releases the triangle array and the cache; counts, points and limit stay.
void tin_free(Tin* tin);

}  // namespace vork

namespace vork {

// ---- Heights at surveyed positions ----------------------------------------

// Where a position lies in the triangulation, for checking it against a
// surveyed height: on a corner, on an edge or inside the triangle found.
enum class TinPlace {
    none,       // no triangle holds the position (beyond the frame)
    inside,
    on_edge,
    on_vertex,
};

// The triangle holding a position and the height of its plane there.
struct TinHeight {
    TinPlace place;
    int32_t triangle;
    int frame_corner;           // 1 when a corner of the triangle is a frame corner
    int flat;                   // 1 when the triangle has no planar area (no height)
    double longest_edge_sq;     // squared planar length of its longest edge, units
    double z;                   // the plane's height at the position, in units
};

// The height of the unexcluded or excluded triangle holding the position
// (u, v) (coordinate units, not rounded): located at the nearest whole
// unit, walking from *hint (updated to the triangle found), evaluated on
// the plane through the triangle's corners at the position itself from
// whole-unit differences, so a plane of whole heights gives whole heights
// exactly. A position within half a unit of a corner takes the corner's
// height. Returns 1, or 0 (and place none) when no triangle holds it.
int tin_height_at(const Tin* tin, double u, double v, int32_t* hint, TinHeight* out);

}  // namespace vork
