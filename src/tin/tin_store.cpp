// The Tin store: clearing, framing, growing and appending triangles, and the
// metre-to-unit conversion. The triangle array grows in large fixed steps and
// a failed growth leaves the Tin with its old array, capacity and count. A
// Tin's triangle cache, once allocated, always has a slot for every triangle
// (at least triangle_count + 1 slots, and a slot for the next push whenever
// the triangle array has one).
#include <cstring>

#include "base/fault.h"
#include "base/numeric.h"
#include "tin/tin_internal.h"

namespace vork {
namespace {

constexpr int32_t kMinFrameMargin = 1000;
constexpr int32_t kDefaultFirstSlots = 2000;
constexpr int32_t kDefaultSlotsAhead = 1000;
constexpr int32_t kSmallGrowthStep = 200000;
constexpr int32_t kLargeGrowthStep = 500000;
constexpr int32_t kLargeGrowthFrom = 1500001;
// A Tin of fewer points walks short distances anyway and gets no grid.
constexpr int32_t kGridFromPoints = 256;
// Finest grid level: about two points per cell, at most 4^11 cells.
constexpr int32_t kGridFinestMax = 11;

// int32 multiplication modulo 2^32.
int32_t wrap_mul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// Resizes (or first allocates) the triangle cache to `slots` slots.
int set_cache_slots(Tin* tin, int64_t slots) {
    uint64_t bytes = 0;
    if (slots > INT32_MAX || !mul_size(static_cast<uint64_t>(slots), sizeof(TinTriangleCache), &bytes))
        return 0;
    size_t used = sizeof(TinTriangleCache) * static_cast<size_t>(tin->cache_capacity);
    void* block = tin_block_resize(tin->blocks, tin->cache, used, bytes);
    if (!block) return 0;
    tin->cache = static_cast<TinTriangleCache*>(block);
    tin->cache_capacity = static_cast<int32_t>(slots);
    return 1;
}

// Resizes (or first allocates) the triangle array to `slots` slots.
int set_triangle_slots(Tin* tin, int64_t slots) {
    uint64_t bytes = 0;
    if (slots > INT32_MAX || !mul_size(static_cast<uint64_t>(slots), sizeof(TinTriangle), &bytes))
        return 0;
    size_t used = sizeof(TinTriangle) * static_cast<size_t>(tin->triangle_capacity);
    void* block = tin_block_resize(tin->blocks, tin->triangles, used, bytes);
    if (!block) return 0;
    if (!tin->triangles) {
        // Slot 0 is the outside: its state is read (as 0) until the erosion sets it.
        std::memset(block, 0, sizeof(TinTriangle));
    }
    tin->triangles = static_cast<TinTriangle*>(block);
    tin->triangle_capacity = static_cast<int32_t>(slots);
    return 1;
}

// Makes sure slot count + 1 exists, as tin_grow does when triangle_count is
// count, in the cache too when the Tin has one. The cache grows first, to
// at least the triangle array's new size, so that either failure leaves
// the Tin as it was.
int grow_for(Tin* tin, int32_t count) {
    int64_t next = static_cast<int64_t>(count) + 1;
    int64_t slots = 0;  // the triangle array's new size; 0 while it has room
    if (!tin->triangles) {
        // A hint too small to hold the next triangle (0 or 1 on a cleared Tin)
        // takes the default first size.
        slots = tin->capacity_hint;
        if (slots <= next) {
            slots = static_cast<int64_t>(count) + kDefaultSlotsAhead;
            if (slots < kDefaultFirstSlots) slots = kDefaultFirstSlots;
        }
    } else if (next >= tin->triangle_capacity) {
        slots = static_cast<int64_t>(count) + tin_growth_step(count);
    }
    if (tin->cache && next >= tin->cache_capacity) {
        int64_t cache_slots = slots > tin->triangle_capacity ? slots : tin->triangle_capacity;
        if (cache_slots <= next) cache_slots = next + 1;
        if (!set_cache_slots(tin, cache_slots)) return 0;
    }
    return slots ? set_triangle_slots(tin, slots) : 1;
}

// The cache's first size: room for every triangle the insertion of all real
// points can make (two for each point besides the two frame triangles, and
// slot 0), so that it never grows while they are inserted, and no less than
// the triangle array.
int64_t first_cache_slots(const Tin* tin) {
    int64_t slots = 2 * static_cast<int64_t>(tin->point_count) + 3;
    return slots > tin->triangle_capacity ? slots : tin->triangle_capacity;
}

// The finest grid level for n points: the largest L with 4^L <= n / 2.
int32_t grid_finest_for(int32_t n) {
    int32_t L = 0;
    while (L < kGridFinestMax && (int64_t{1} << (2 * (L + 1))) <= n / 2) ++L;
    return L;
}

// After framing: the mesh is planar and exact when the frame's corners are
// ordered on both axes and its spans lie within tin_detail::kExactSpan;
// such a Tin of enough points gets its location grid. 0 on memory failure.
int start_planar(Tin* tin, const TinCorner* Rmn, const TinCorner* Rmx) {
    int64_t span_u = static_cast<int64_t>(Rmx->u) - Rmn->u;
    int64_t span_v = static_cast<int64_t>(Rmx->v) - Rmn->v;
    if (span_u <= 0 || span_v <= 0 || span_u >= tin_detail::kExactSpan || span_v >= tin_detail::kExactSpan)
        return 1;
    tin->planar_through = tin->triangle_count + 1;
    if (tin->point_count < kGridFromPoints || tin->locate_grid || (tin->plain_paths & kPlainLocation)) return 1;
    int32_t finest = grid_finest_for(tin->point_count);
    int64_t cells = tin_detail::grid_cells_through(finest);
    size_t grid_bytes = static_cast<size_t>(cells) * sizeof(int32_t);
    tin->locate_grid = static_cast<int32_t*>(tin->blocks ? tin_block_take(tin->blocks, grid_bytes)
                                                         : vork_calloc(static_cast<size_t>(cells), sizeof(int32_t)));
    if (!tin->locate_grid) return 0;
    if (tin->blocks) std::memset(tin->locate_grid, 0, grid_bytes);
    tin->grid_finest = finest;
    double side = static_cast<double>(int32_t{1} << finest);
    // Spans below 2^24: the conversions go through int32 (the 32-bit build
    // converts only int32 with SSE).
    tin->grid_scale_u = side / static_cast<double>(static_cast<int32_t>(span_u + 1));
    tin->grid_scale_v = side / static_cast<double>(static_cast<int32_t>(span_v + 1));
    return 1;
}

}  // namespace

void tin_context_init(TinContext* ctx) {
    std::memset(ctx, 0, sizeof(*ctx));
    ctx->tin_units_factor = 100.0;
}

void tin_reset(Tin* tin) {
    tin->points = nullptr;
    tin->point_count = 0;
    tin->capacity_hint = 0;
    tin->triangles = nullptr;
    tin->triangle_count = 0;
    tin->triangle_capacity = 0;
    tin->edge_limit_sq = 0.0;
    tin->cache = nullptr;
    tin->cache_capacity = 0;
    tin->cache_through = 0;
    tin->vertex_box_through = 0;
    tin->vertex_box_min_u = tin->vertex_box_min_v = tin->vertex_box_max_u = tin->vertex_box_max_v = 0;
    tin->planar_through = 0;
    tin->locate_grid = nullptr;
    tin->grid_finest = 0;
    tin->grid_scale_u = tin->grid_scale_v = 0.0;
    tin->plain_paths = 0;
    tin->blocks = nullptr;
}

void set_tin_units(TinContext* ctx, double units_per_metre) { ctx->tin_units_factor = units_per_metre; }

int32_t to_tin_units(const TinContext* ctx, double metres) {
    double x = metres * ctx->tin_units_factor;
    x = x + 0.5;
    return trunc_to_int32(x);
}

int tin_frame(TinContext* ctx, Tin* tin, TinCorner* Rmn, TinCorner* Rmx, double margin_m) {
    int32_t m = to_tin_units(ctx, margin_m);
    if (m < kMinFrameMargin) m = kMinFrameMargin;
    int32_t extent_u = wrap_sub(Rmx->u, Rmn->u);
    int32_t extent_v = wrap_sub(Rmx->v, Rmn->v);
    int32_t extent = extent_u > extent_v ? extent_u : extent_v;
    // A wide point set gets a wider margin, at most twice doubled.
    if (extent > wrap_mul(40, m)) m = wrap_mul(m, 2);
    if (extent > wrap_mul(40, m)) m = wrap_mul(m, 2);
    Rmn->u = wrap_sub(Rmn->u, m);
    Rmn->v = wrap_sub(Rmn->v, m);
    Rmx->u = wrap_add(Rmx->u, m);
    Rmx->v = wrap_add(Rmx->v, m);

    tin->plain_paths = ctx->plain_paths;
    int32_t n = tin->point_count;
    TinPoint* corner = tin->points + n;
    std::memset(corner, 0, 4 * sizeof(TinPoint));
    corner[0].u = Rmn->u;
    corner[0].v = Rmn->v;
    corner[1].u = Rmx->u;
    corner[1].v = Rmn->v;
    corner[2].u = Rmx->u;
    corner[2].v = Rmx->v;
    corner[3].u = Rmn->u;
    corner[3].v = Rmx->v;

    // Two clockwise triangles sharing the diagonal from corner 0 to corner 2.
    int fresh = tin->triangle_count == 0;
    if (!tin_push_triangle(tin, n, n + 2, n + 1, 2, 0, 0)) return 0;
    if (!tin_push_triangle(tin, n, n + 3, n + 2, 0, 0, 1)) return 0;
    if (fresh) {
        // The vertex box starts as the box of the four corners; splits extend
        // it. A margin that wraps (at tens of millions of units per metre)
        // leaves Rmn beyond Rmx on an axis, so each axis takes the smaller
        // and the larger of the two.
        tin->vertex_box_min_u = Rmn->u < Rmx->u ? Rmn->u : Rmx->u;
        tin->vertex_box_max_u = Rmn->u < Rmx->u ? Rmx->u : Rmn->u;
        tin->vertex_box_min_v = Rmn->v < Rmx->v ? Rmn->v : Rmx->v;
        tin->vertex_box_max_v = Rmn->v < Rmx->v ? Rmx->v : Rmn->v;
        tin->vertex_box_through = tin->triangle_count + 1;
    }
    if (!tin->cache && !(ctx->plain_paths & kPlainFlipCache) && !set_cache_slots(tin, first_cache_slots(tin)))
        return 0;
    if (fresh && !start_planar(tin, Rmn, Rmx)) return 0;
    return 1;
}

int32_t tin_growth_step(int32_t triangle_count) {
    return triangle_count < kLargeGrowthFrom ? kSmallGrowthStep : kLargeGrowthStep;
}

int tin_grow(Tin* tin) { return grow_for(tin, tin->triangle_count); }

int tin_reserve(Tin* tin, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        int64_t at = static_cast<int64_t>(tin->triangle_count) + i;
        if (at >= INT32_MAX || !grow_for(tin, static_cast<int32_t>(at))) return 0;
    }
    return 1;
}

int32_t tin_push_triangle(Tin* tin, int32_t a, int32_t b, int32_t c, int32_t nab, int32_t nbc,
                          int32_t nca) {
    if (tin->triangle_count == INT32_MAX || !tin_grow(tin)) return 0;
    int32_t index = tin->triangle_count + 1;
    tin->triangle_count = index;
    TinTriangle* t = &tin->triangles[index];
    tin_detail::set_triangle(t, a, b, c, nab, nbc, nca);
    t->state = kTriangleKept;
    t->modified = 1;
    t->checked = 0;
    t->spare_flag = 0;
    t->spare_word = -1;
    return index;
}

void tin_release_cache(Tin* tin) {
    tin_block_give(tin->blocks, tin->cache);
    tin->cache = nullptr;
    tin->cache_capacity = 0;
    tin->cache_through = 0;
}

void tin_free(Tin* tin) {
    tin_release_cache(tin);
    tin_block_give(tin->blocks, tin->locate_grid);
    tin->locate_grid = nullptr;
    tin->planar_through = 0;
    if (!tin->triangles) return;
    tin_block_give(tin->blocks, tin->triangles);
    tin->triangles = nullptr;
}

}  // namespace vork
