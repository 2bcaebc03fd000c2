// Edge-flip optimisation: each test looks at a triangle's longest edge only and
// flips it when the two opposite angles exceed 180 degrees by a margin. The
// flip stack holds at most 200 distinct indices and is empty between checks.
// Two drains make the same decisions: the plain one of the public calls, and
// the cached one of insertion and optimisation, which reads each triangle's
// squared edge lengths, longest edge and stack count from the Tin's cache.
//
// A flip keeps a planar Tin (tin.h) planar: there the squared lengths are
// exact integers, so the computed x + y differs from the exact value by less
// than 1e-14, and x + y >= 1e-05 means that the two opposite angles add up
// to more than 180 degrees. Then each of the other two angles of the
// quadrilateral is below 180 degrees, the quadrilateral is strictly convex,
// and both new triangles are strictly clockwise and cover the old two.
#include <cmath>

#include "base/numeric.h"
#include "tin/tin_internal.h"

namespace vork {
namespace {

constexpr int32_t kScheduledFlips = 500;
constexpr int32_t kOptimisePasses = 4;
constexpr double kFlipThreshold = 1e-05;

using tin_detail::dist2;
using tin_detail::kAfterNext;
using tin_detail::kNext;
using tin_detail::longest_of;

VORK_TIN_INLINE int32_t longest_edge_of(double* As, double* Bs, double* Cs, const TinPoint* a,
                                        const TinPoint* b, const TinPoint* c) {
    double L[3] = {dist2(b, a), dist2(c, b), dist2(a, c)};
    int32_t e = longest_of(L);
    // As = |p0 - p1|^2 is edge e+2, Bs = |p0 - p2|^2 is edge e+1.
    *As = L[kAfterNext[e]];
    *Bs = L[kNext[e]];
    *Cs = L[e];
    return e;
}

// The criterion on the squared lengths: x = -4 cos(alpha) |cos(alpha)| at p0,
// y likewise at q; a zero product adds 0.
VORK_TIN_INLINE int32_t flip_criterion_of(double a, double b, double c, double g, double k) {
    double d = c - a - b;
    double h = c - g - k;
    if (d <= 0.0 && h <= 0.0) return 0;  // neither opposite angle is obtuse
    double x = a * b;
    if (x != 0.0) x = d * d / x;
    if (d < 0.0) x = -x;
    double y = g * k;
    if (y != 0.0) y = h * h / y;
    if (h < 0.0) y = -y;
    return x + y >= kFlipThreshold ? 1 : 0;
}

VORK_TIN_INLINE int32_t flip_criterion(const TinPoint* p1, const TinPoint* q, const TinPoint* p2, double a,
                                       double b, double c) {
    return flip_criterion_of(a, b, c, dist2(p2, q), dist2(p1, q));
}

// The criterion's term for a corner with squared lengths c opposite and a, b
// beside it: d*d / (a*b) with the sign of d = c - a - b, or 0 when a*b is 0.
// d*|d| rounds to d*d with d's sign, and a quotient's sign follows its
// dividend, so this is the value x (or y) of the criterion.
VORK_TIN_INLINE double corner_term(double c, double a, double b) {
    double d = c - a - b;
    double P = a * b;
    double x = d * std::fabs(d) / (P != 0.0 ? P : 1.0);  // never a division by 0
    return P != 0.0 ? x : 0.0;
}

// flip_criterion_of without branches on the signs: when both corners are at
// most right angles both terms are <= 0 and their sum stays below the
// threshold, which is the criterion's early answer.
VORK_TIN_INLINE int32_t flip_decision(double a, double b, double c, double g, double k) {
    return corner_term(c, a, b) + corner_term(c, g, k) >= kFlipThreshold ? 1 : 0;
}

VORK_TIN_INLINE void flip_edge(TinTriangle* triangles, int32_t t, int32_t e) {
    int32_t N = triangles[t].neighbour[e];
    int32_t Neli[4], Sivu[4];
    tin_detail::gather_quad(Neli, Sivu, t, e, triangles);
    TinTriangle* T = &triangles[t];
    T->vertex[0] = Neli[0];
    T->vertex[1] = Neli[1];
    T->vertex[2] = Neli[2];
    T->neighbour[0] = Sivu[0];
    T->neighbour[1] = Sivu[1];
    T->neighbour[2] = N;
    TinTriangle* M = &triangles[N];
    M->vertex[0] = Neli[0];
    M->vertex[1] = Neli[2];
    M->vertex[2] = Neli[3];
    M->neighbour[0] = t;
    M->neighbour[1] = Sivu[2];
    M->neighbour[2] = Sivu[3];
    tin_detail::replace_neighbour(triangles, Sivu[1], N, t);
    tin_detail::replace_neighbour(triangles, Sivu[3], t, N);
}

// The outcome of the flip test of one triangle: the edge to flip and the
// neighbour across it, or N = 0 when nothing is to be flipped.
struct FlipTest {
    int32_t e;
    int32_t N;
};

// The first corner of N (vertex entries nv) that is neither p1 nor p2.
VORK_TIN_INLINE int32_t third_corner_entry(const int32_t nv[3], int32_t p1, int32_t p2) {
    return tin_detail::first_of_two((nv[0] != p1) & (nv[0] != p2), (nv[1] != p1) & (nv[1] != p2));
}

// Tests triangle t without changing anything.
VORK_TIN_INLINE FlipTest test_longest(const Tin* tin, int32_t t) {
    FlipTest none{0, 0};
    if (t == 0) return none;
    const TinTriangle* triangles = tin->triangles;
    const TinTriangle* T = &triangles[t];
    if (T->state != kTriangleKept) return none;
    const TinPoint* points = tin->points;
    double As, Bs, Cs;
    int32_t e = longest_edge_of(&As, &Bs, &Cs, &points[T->vertex[0]], &points[T->vertex[1]],
                                &points[T->vertex[2]]);
    int32_t N = T->neighbour[e];
    if (N == 0 || triangles[N].state != kTriangleKept) return none;
    int32_t p1 = T->vertex[e], p2 = T->vertex[kNext[e]];
    int32_t q = triangles[N].vertex[third_corner_entry(triangles[N].vertex, p1, p2)];
    int32_t flip = flip_criterion(&points[p1], &points[q], &points[p2], As, Bs, Cs);
    return FlipTest{e, flip ? N : 0};
}

VORK_TIN_INLINE int32_t flip_longest_of(Tin* tin, int32_t t) {
    FlipTest r = test_longest(tin, t);
    if (r.N != 0) flip_edge(tin->triangles, t, r.e);
    return r.N;
}

// ---- Cached drain ------------------------------------------------------------
// The tests, flips and stack decisions of flip_stack_drain with the cache:
// squared lengths and longest edges are read instead of computed, a flip
// computes only the new diagonal's length, and a waiting triangle is
// recognised by its stack count instead of a scan. The criterion's terms are
// formed from the same lengths by the same operations; when both angles are
// at most right the terms are <= 0 and their sum stays below the threshold,
// as the criterion's early answer has it.

struct LocalStack {
    int32_t slots[kFlipStackSlots];
    int32_t depth;
};

VORK_TIN_INLINE void push_counted(LocalStack* s, TinTriangleCache* cache, int32_t t) {
    if (t == 0 || s->depth >= kFlipStackSlots) return;
    if (cache[t].stacked != 0) return;  // already waiting
    cache[t].stacked = 1;
    s->slots[s->depth++] = t;
}

// A positive cached test: the edge, the neighbour, the corner q of N and the
// four outer lengths of the quadrilateral.
struct CachedFlip {
    int32_t e;
    int32_t N;  // 0: nothing to flip
    int32_t q;  // -1: measure the flipped triangles from their points
    double As, Bs;  // |p0 - p1|^2, |p0 - p2|^2
    double g, k;    // |p2 - q|^2, |p1 - q|^2
};

// test_longest from the cache. N's lengths are those of its edges where it
// runs p2 -> p1 -> q, q being its one corner other than p1 and p2, as in any
// valid mesh; another N is tested from the points.
VORK_TIN_INLINE CachedFlip test_cached(const Tin* tin, const TinTriangleCache* cache, int32_t t) {
    CachedFlip r{0, 0, -1, 0.0, 0.0, 0.0, 0.0};
    if (t == 0) return r;
    const TinTriangle* triangles = tin->triangles;
    const TinTriangle* T = &triangles[t];
    if (T->state != kTriangleKept) return r;
    int32_t e = cache[t].longest;
    int32_t N = T->neighbour[e];
    if (N == 0 || triangles[N].state != kTriangleKept) return r;
    int32_t p1 = T->vertex[e], p2 = T->vertex[kNext[e]];
    const int32_t* nv = triangles[N].vertex;
    int32_t s = tin_detail::first_of_two(nv[0] == p2, nv[1] == p2);  // N's entry of p2
    if ((nv[s] != p2) | (nv[kNext[s]] != p1)) {
        FlipTest plain = test_longest(tin, t);
        r.e = plain.e;
        r.N = plain.N;
        return r;
    }
    // N runs p2 -> p1 -> q; its corners are distinct, so q is the corner the
    // criterion takes.
    int32_t q = nv[kAfterNext[s]];
    const double* L = cache[t].edge_sq;
    const double* M = cache[N].edge_sq;
    r.e = e;
    r.q = q;
    r.As = L[kAfterNext[e]];
    r.Bs = L[kNext[e]];
    r.g = M[kAfterNext[s]];  // edge s+2 runs q -> p2
    r.k = M[kNext[s]];       // edge s+1 runs p1 -> q
    r.N = flip_decision(r.As, r.Bs, L[e], r.g, r.k) ? N : 0;
    return r;
}

// flip_edge, then the cache of both triangles: t = (q0, q1, q2) and
// N = (q0, q2, q3) keep the outer edges q0-q1 (As), q1-q2 (k), q2-q3 (g) and
// q3-q0 (Bs) when q2 is the test's q, and share the new diagonal q0-q2.
VORK_TIN_INLINE void flip_cached(TinTriangle* triangles, TinTriangleCache* cache, const TinPoint* points,
                                 int32_t t, const CachedFlip& r) {
    flip_edge(triangles, t, r.e);
    // The four triangles around the quadrilateral now border t or N.
    const int32_t* nt = triangles[t].neighbour;
    const int32_t* nn = triangles[r.N].neighbour;
    tin_detail::unsettle_if_bordering(cache, triangles, nt[0], t, r.N);
    tin_detail::unsettle_if_bordering(cache, triangles, nt[1], t, r.N);
    tin_detail::unsettle_if_bordering(cache, triangles, nn[1], t, r.N);
    tin_detail::unsettle_if_bordering(cache, triangles, nn[2], t, r.N);
    const int32_t* v = triangles[t].vertex;
    if (v[2] != r.q) {
        tin_detail::cache_triangle(cache, triangles, points, t);
        tin_detail::cache_triangle(cache, triangles, points, r.N);
        return;
    }
    double diagonal = dist2(&points[v[2]], &points[v[0]]);
    TinTriangleCache* ct = &cache[t];
    TinTriangleCache* cn = &cache[r.N];
    ct->edge_sq[0] = r.As;
    ct->edge_sq[1] = r.k;
    ct->edge_sq[2] = diagonal;
    ct->longest = tin_detail::longest_of(ct->edge_sq);
    ct->settled = 0;
    cn->edge_sq[0] = diagonal;
    cn->edge_sq[1] = r.g;
    cn->edge_sq[2] = r.Bs;
    cn->longest = tin_detail::longest_of(cn->edge_sq);
    cn->settled = 0;
}

// Flips t by its positive test r and schedules the neighbours.
VORK_TIN_INLINE void flip_and_schedule(Tin* tin, LocalStack* s, int32_t t, const CachedFlip& r, int32_t* flips) {
    TinTriangle* triangles = tin->triangles;
    TinTriangleCache* cache = tin->cache;
    flip_cached(triangles, cache, tin->points, t, r);
    ++*flips;
    // Past the 499th flip the stack only empties, bounding the spread.
    if (*flips < kScheduledFlips) {
        const int32_t* n = triangles[t].neighbour;
        push_counted(s, cache, n[0]);
        push_counted(s, cache, n[1]);
        push_counted(s, cache, n[2]);
    }
}

// A settled triangle's test reads its own record and that of the neighbour
// across its longest edge. A rewrite of either reaches the triangle only
// through the rewritten triangles' neighbour entries (flip_cached, and the
// split's unsettling of the triangles around it), so the remembered answer
// stands only where neighbours are symmetric: on a planar Tin. A degenerate
// mesh (wrapped coordinates, coincident points) may list a neighbour that
// does not list it back, and there every test is made afresh.
VORK_TIN_INLINE int settled_answer_stands(const TinContext* ctx, const Tin* tin, int32_t t) {
    return tin->cache[t].settled && tin_detail::planar(tin) && !(ctx->plain_paths & kPlainFlipTests);
}

// Tests until the stack is empty; flips counts the flips so far.
int32_t drain_cached(TinContext* ctx, Tin* tin, LocalStack* s, int32_t flips) {
    TinTriangleCache* cache = tin->cache;  // flips append nothing, so the arrays stay put
    while (s->depth > 0) {
        s->depth--;
        int32_t t = s->slots[s->depth];
        cache[t].stacked--;
        if (settled_answer_stands(ctx, tin, t)) continue;  // its test would find nothing again
        CachedFlip r = test_cached(tin, cache, t);
        if (r.N != 0)
            flip_and_schedule(tin, s, t, r, &flips);
        else
            cache[t].settled = 1;
    }
    ctx->flip_stack.depth = 0;  // emptied, as every check leaves it
    ctx->stats.flips += flips;
    return flips;
}

// tin_check_one with the cache. Its first test is made at once, so that a
// triangle with nothing to flip, the common case in optimisation, costs just
// that test.
int32_t check_one_cached(TinContext* ctx, Tin* tin, int32_t t) {
    if (settled_answer_stands(ctx, tin, t)) return 0;
    CachedFlip r = test_cached(tin, tin->cache, t);
    if (r.N == 0) {
        tin->cache[t].settled = 1;
        return 0;
    }
    LocalStack s;
    s.depth = 0;
    int32_t flips = 0;
    flip_and_schedule(tin, &s, t, r, &flips);
    return drain_cached(ctx, tin, &s, flips);
}

}  // namespace

void flip_stack_push(TinContext* ctx, int32_t t) {
    FlipStack* s = &ctx->flip_stack;
    if (t == 0 || s->depth >= kFlipStackSlots) return;
    for (int32_t i = s->depth - 1; i >= 0; --i)
        if (s->slots[i] == t) return;
    s->slots[s->depth++] = t;
}

int32_t flip_stack_drain(TinContext* ctx, Tin* tin) {
    tin->cache_through = 0;  // plain flips leave the cache behind
    FlipStack* s = &ctx->flip_stack;
    int32_t flips = 0;
    while (s->depth > 0) {
        s->depth--;
        int32_t t = s->slots[s->depth];
        FlipTest r = test_longest(tin, t);
        if (r.N == 0) continue;
        flip_edge(tin->triangles, t, r.e);
        flips++;
        // Past the 499th flip the stack only empties, bounding the spread.
        if (flips < kScheduledFlips) {
            const int32_t* n = tin->triangles[t].neighbour;
            flip_stack_push(ctx, n[0]);
            flip_stack_push(ctx, n[1]);
            flip_stack_push(ctx, n[2]);
        }
    }
    ctx->stats.flips += flips;
    return flips;
}

int32_t tin_check_one(TinContext* ctx, Tin* tin, int32_t t) {
    ctx->flip_stack.slots[0] = t;
    ctx->flip_stack.depth = 1;
    return flip_stack_drain(ctx, tin);
}

int32_t tin_check_three(TinContext* ctx, Tin* tin, int32_t a, int32_t b, int32_t c) {
    // Placed as they are, zeros included; tested in the order c, b, a.
    ctx->flip_stack.slots[0] = a;
    ctx->flip_stack.slots[1] = b;
    ctx->flip_stack.slots[2] = c;
    ctx->flip_stack.depth = 3;
    return flip_stack_drain(ctx, tin);
}

int32_t longest_edge(double* As, double* Bs, double* Cs, const TinPoint* a, const TinPoint* b,
                     const TinPoint* c) {
    return longest_edge_of(As, Bs, Cs, a, b, c);
}

// p0 enters only through a and b, its squared distances to p1 and p2.
int32_t needs_flip(const TinPoint* p0, const TinPoint* p1, const TinPoint* q, const TinPoint* p2,
                   double a, double b, double c) {
    (void)p0;
    return flip_criterion(p1, q, p2, a, b, c);
}

void tin_flip(Tin* tin, int32_t t, int32_t e) {
    tin->cache_through = 0;
    flip_edge(tin->triangles, t, e);
}

int32_t tin_flip_longest(Tin* tin, int32_t t) {
    tin->cache_through = 0;
    return flip_longest_of(tin, t);
}

void tin_optimise(TinContext* ctx, Tin* tin) {
    int32_t count = tin->triangle_count;
    TinTriangle* triangles = tin->triangles;
    for (int32_t t = 1; t <= count; ++t) triangles[t].checked = triangles[t].state != kTriangleKept ? 1 : 0;
    int cached = tin->cache != nullptr;
    if (cached && !tin_detail::cache_current(tin)) tin_detail::cache_rebuild(tin);
    int changed = 1;
    for (int32_t pass = 0; pass < kOptimisePasses && changed; ++pass) {
        changed = 0;
        for (int32_t t = 1; t <= count; ++t) {
            if (triangles[t].checked) continue;
            // A triangle that flipped stays unmarked and starts a check next pass.
            int32_t flips = 0;
            if (!cached)
                flips = tin_check_one(ctx, tin, t);
            else if (!settled_answer_stands(ctx, tin, t))  // check_one_cached's first answer, here without a call
                flips = check_one_cached(ctx, tin, t);
            if (flips != 0)
                changed = 1;
            else
                triangles[t].checked = 1;
        }
    }
}

namespace tin_detail {

void cache_rebuild(Tin* tin) {
    TinTriangleCache* cache = tin->cache;
    cache[0] = TinTriangleCache{{0.0, 0.0, 0.0}, 0, 0, 0};  // the outside: only its count is used
    for (int32_t t = 1; t <= tin->triangle_count; ++t) {
        cache_triangle(cache, tin->triangles, tin->points, t);
        cache[t].stacked = 0;
    }
    tin->cache_through = tin->triangle_count + 1;
}

int32_t check_three_cached(TinContext* ctx, Tin* tin, int32_t a, int32_t b, int32_t c) {
    // Placed as they are, zeros and repeats included, and counted as placed.
    LocalStack s;
    s.slots[0] = a;
    s.slots[1] = b;
    s.slots[2] = c;
    s.depth = 3;
    tin->cache[a].stacked++;
    tin->cache[b].stacked++;
    tin->cache[c].stacked++;
    return drain_cached(ctx, tin, &s, 0);
}

}  // namespace tin_detail

}  // namespace vork
