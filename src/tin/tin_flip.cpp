// Edge-flip optimisation: each test looks at a triangle's longest edge only and
// flips it when the two opposite angles exceed 180 degrees by a margin. The
// flip stack holds at most 200 distinct indices and is empty between checks.
#include "base/numeric.h"
#include "tin/tin.h"
#include "tin/tin_internal.h"

namespace vork {
namespace {

constexpr int32_t kScheduledFlips = 500;
constexpr int32_t kOptimisePasses = 4;
constexpr double kFlipThreshold = 1e-05;

using tin_detail::dist2;
using tin_detail::kAfterNext;
using tin_detail::kNext;

VORK_TIN_INLINE int32_t longest_edge_of(double* As, double* Bs, double* Cs, const TinPoint* a,
                                        const TinPoint* b, const TinPoint* c) {
    double L0 = dist2(b, a), L1 = dist2(c, b), L2 = dist2(a, c);
    if (L0 > L1 && L0 > L2) {  // edge 0 only when strictly the longest
        *As = L2;
        *Bs = L1;
        *Cs = L0;
        return 0;
    }
    if (L1 > L2) {  // among equals the later edge wins
        *As = L0;
        *Bs = L2;
        *Cs = L1;
        return 1;
    }
    *As = L1;
    *Bs = L0;
    *Cs = L2;
    return 2;
}

VORK_TIN_INLINE int32_t flip_criterion(const TinPoint* p1, const TinPoint* q, const TinPoint* p2, double a,
                                       double b, double c) {
    double g = dist2(p2, q);
    double k = dist2(p1, q);
    double d = c - a - b;
    double h = c - g - k;
    if (d <= 0.0 && h <= 0.0) return 0;  // neither opposite angle is obtuse
    // x = -4 cos(alpha) |cos(alpha)| at p0, y likewise at q; a zero product adds 0.
    double x = a * b;
    if (x != 0.0) x = d * d / x;
    if (d < 0.0) x = -x;
    double y = g * k;
    if (y != 0.0) y = h * h / y;
    if (h < 0.0) y = -y;
    return x + y >= kFlipThreshold ? 1 : 0;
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
    const int32_t* nv = triangles[N].vertex;
    // The first corner of N that is neither p1 nor p2.
    int32_t q = nv[2];
    if (nv[0] != p1 && nv[0] != p2)
        q = nv[0];
    else if (nv[1] != p1 && nv[1] != p2)
        q = nv[1];
    int32_t flip = flip_criterion(&points[p1], &points[q], &points[p2], As, Bs, Cs);
    return FlipTest{e, flip ? N : 0};
}

VORK_TIN_INLINE int32_t flip_longest_of(Tin* tin, int32_t t) {
    FlipTest r = test_longest(tin, t);
    if (r.N != 0) flip_edge(tin->triangles, t, r.e);
    return r.N;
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

void tin_flip(Tin* tin, int32_t t, int32_t e) { flip_edge(tin->triangles, t, e); }

int32_t tin_flip_longest(Tin* tin, int32_t t) { return flip_longest_of(tin, t); }

void tin_optimise(TinContext* ctx, Tin* tin) {
    int32_t count = tin->triangle_count;
    TinTriangle* triangles = tin->triangles;
    for (int32_t t = 1; t <= count; ++t) triangles[t].checked = triangles[t].state != kTriangleKept ? 1 : 0;
    int changed = 1;
    for (int32_t pass = 0; pass < kOptimisePasses && changed; ++pass) {
        changed = 0;
        for (int32_t t = 1; t <= count; ++t) {
            if (triangles[t].checked) continue;
            // A triangle that flipped stays unmarked and starts a check next pass.
            if (tin_check_one(ctx, tin, t) != 0)
                changed = 1;
            else
                triangles[t].checked = 1;
        }
    }
}

}  // namespace vork
