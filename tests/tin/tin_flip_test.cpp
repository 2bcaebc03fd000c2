// Edge flipping: the Delaunay criterion on quadrilaterals, the longest edge
// and its ties, the flip stack's limits, the 500-flip cap and tin_optimise.
#include <gtest/gtest.h>

#include <random>

#include "tin_test_util.h"

namespace vork {
namespace {

using test::make_point;
using test::TinFixture;

struct QuadCase {
    TinPoint p0, q;  // corners opposite the edge from p1 to p2
    int32_t flip;
};

TEST(NeedsFlip, OppositeAnglesAgainstHalfACircle) {
    const TinPoint p1 = make_point(-10, 0), p2 = make_point(10, 0);
    const QuadCase cases[] = {
        {make_point(0, 3), make_point(0, -3), 1},     // x = y ~ 2.788
        {make_point(0, 10), make_point(0, -10), 0},   // co-circular: d = h = 0
        {make_point(0, 5), make_point(0, -12), 1},    // x = 1.44, y ~ -0.130
        {make_point(0, 20), make_point(0, -20), 0},   // both angles acute
        {make_point(0, -12), make_point(0, 5), 1},    // the criterion is symmetric
    };
    for (const QuadCase& c : cases) {
        double a = point_dist2(&c.p0, &p1), b = point_dist2(&c.p0, &p2), cs = point_dist2(&p1, &p2);
        EXPECT_EQ(needs_flip(&c.p0, &p1, &c.q, &p2, a, b, cs), c.flip) << c.p0.v << "/" << c.q.v;
    }
}

TEST(NeedsFlip, NearlyCoCircularQuadrilateralStaysBelowTheThreshold) {
    const TinPoint p0 = make_point(0, 10000), p1 = make_point(-10000, 0), p2 = make_point(10000, 0);
    const double a = 200000000.0, b = 200000000.0, c = 400000000.0;
    TinPoint q = make_point(0, -9990);  // alpha + beta just above 180 degrees: x + y ~ 4e-6
    EXPECT_EQ(needs_flip(&p0, &p1, &q, &p2, a, b, c), 0);
    q.v = -9900;  // x + y ~ 4e-4
    EXPECT_EQ(needs_flip(&p0, &p1, &q, &p2, a, b, c), 1);
}

TEST(LongestEdge, StrictForEdgeZeroLaterEdgeOnTies) {
    struct Case {
        TinPoint a, b, c;
        int32_t edge;
        double As, Bs, Cs;
    } cases[] = {
        {make_point(0, 0), make_point(10, 0), make_point(0, 10), 1, 100, 100, 200},
        {make_point(0, 0), make_point(3, 4), make_point(5, 0), 2, 20, 25, 25},
        {make_point(0, 0), make_point(4, 3), make_point(4, -2), 1, 25, 20, 25},
        {make_point(0, 0), make_point(10, 0), make_point(5, 1), 0, 26, 26, 100},
    };
    for (const Case& c : cases) {
        double As = -1, Bs = -1, Cs = -1;
        EXPECT_EQ(longest_edge(&As, &Bs, &Cs, &c.a, &c.b, &c.c), c.edge);
        EXPECT_EQ(As, c.As);
        EXPECT_EQ(Bs, c.Bs);
        EXPECT_EQ(Cs, c.Cs);
    }
}

TEST(FlipStack, DropsZeroRepeatsAndPushesOntoAFullStack) {
    TinContext ctx;
    tin_context_init(&ctx);
    flip_stack_push(&ctx, 0);
    EXPECT_EQ(ctx.flip_stack.depth, 0);
    flip_stack_push(&ctx, 5);
    flip_stack_push(&ctx, 6);
    flip_stack_push(&ctx, 5);
    EXPECT_EQ(ctx.flip_stack.depth, 2);
    for (int32_t t = 7; ctx.flip_stack.depth < kFlipStackSlots; ++t) flip_stack_push(&ctx, t);
    flip_stack_push(&ctx, 100000);
    EXPECT_EQ(ctx.flip_stack.depth, 200);
    EXPECT_EQ(ctx.flip_stack.slots[199], 204);
}

// Kept triangles whose longest-edge test would flip.
int count_flippable(const TinFixture& f) {
    int n = 0;
    const TinPoint* P = f.tin.points;
    for (int32_t t = 1; t <= f.tin.triangle_count; ++t) {
        const TinTriangle& T = f.tri(t);
        double a, b, c;
        int32_t e = longest_edge(&a, &b, &c, &P[T.vertex[0]], &P[T.vertex[1]], &P[T.vertex[2]]);
        int32_t N = T.neighbour[e];
        if (T.state != 0 || N == 0 || f.tri(N).state != 0) continue;
        int32_t p1 = T.vertex[e], p2 = T.vertex[(e + 1) % 3], q = -1;
        for (int i = 0; i < 3; ++i)
            if (f.tri(N).vertex[i] != p1 && f.tri(N).vertex[i] != p2) q = f.tri(N).vertex[i];
        n += needs_flip(&P[T.vertex[(e + 2) % 3]], &P[p1], &P[q], &P[p2], a, b, c);
    }
    return n;
}

// A Delaunay-free mesh: random points inserted without flips.
void build_unflipped(TinFixture& f, int n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> d(0, 20000);
    std::vector<TinPoint> pts;
    for (int i = 0; i < n; ++i) pts.push_back(make_point(d(rng), d(rng)));
    ASSERT_EQ(f.frame(pts), 1);
    for (int32_t i = 0; i < n; ++i)
        ASSERT_NE(tin_insert_point(&f.ctx, &f.tin, i, f.tin.triangle_count - 1, 0), TinInsertion::kNoMemory);
}

TEST(FlipCheck, LongestEdgeOnTheOutsideOrAnExcludedNeighbourIsNeverFlipped) {
    TinFixture f;
    // Unflipped split of the frame triangle: triangle 1 = (c0, c2, P) must flip
    // its longest edge (the diagonal) against triangle 2.
    ASSERT_EQ(f.frame({make_point(1000, 0), make_point(0, 0, 0, 0), make_point(2000, 2000, 0, 0)}), 1);
    ASSERT_EQ(tin_insert_point(&f.ctx, &f.tin, 0, 1, 0), TinInsertion::kInserted);
    f.tin.triangles[2].state = kTriangleExcluded;
    EXPECT_EQ(tin_flip_longest(&f.tin, 1), 0);
    f.tin.triangles[2].state = kTriangleKept;
    EXPECT_EQ(tin_flip_longest(&f.tin, 3), 0);  // longest edge is a frame side
    EXPECT_EQ(tin_flip_longest(&f.tin, 0), 0);
    EXPECT_EQ(tin_flip_longest(&f.tin, 1), 2);
    EXPECT_TRUE(test::mesh_is_valid(f.tin));
    // The diagonal now runs from the point to corner c3 (6).
    EXPECT_EQ(std::vector<int32_t>(f.tri(1).vertex, f.tri(1).vertex + 3), (std::vector<int32_t>{0, 3, 6}));
    EXPECT_EQ(std::vector<int32_t>(f.tri(2).vertex, f.tri(2).vertex + 3), (std::vector<int32_t>{0, 6, 5}));
}

TEST(FlipCheck, DrainStopsSchedulingAfterFiveHundredFlips) {
    TinFixture f;
    build_unflipped(f, 20000, 7);
    int32_t most = 0;
    for (int32_t t = 1; t <= f.tin.triangle_count && most < 500; t += 97) {
        int32_t flips = tin_check_one(&f.ctx, &f.tin, t);
        EXPECT_EQ(f.ctx.flip_stack.depth, 0);
        // After the 500th flip only the waiting triangles (at most 200) are tested.
        EXPECT_LE(flips, 500 + kFlipStackSlots);
        if (flips > most) most = flips;
    }
    EXPECT_GE(most, 500);
    EXPECT_TRUE(test::mesh_is_valid(f.tin));
}

TEST(FlipCheck, CheckThreeAcceptsAMissingThirdTriangle) {
    TinFixture f;
    ASSERT_EQ(f.frame({make_point(0, 0)}), 1);
    EXPECT_EQ(tin_check_three(&f.ctx, &f.tin, 1, 2, 0), 0);
    EXPECT_EQ(f.ctx.flip_stack.depth, 0);
}

TEST(TinOptimise, TinWithoutFlipsChangesNothingAndEndsAllMarked) {
    TinFixture f;
    std::vector<TinPoint> pts;
    for (int i = 0; i < 20; ++i)
        for (int j = 0; j < 20; ++j) pts.push_back(make_point(100 * i + (j % 3) * 7, 100 * j + (i % 5) * 3));
    ASSERT_EQ(f.build(pts), 1);
    for (int round = 0; round < 10 && count_flippable(f) > 0; ++round) tin_optimise(&f.ctx, &f.tin);
    ASSERT_EQ(count_flippable(f), 0);
    f.tin.triangles[5].state = kTriangleExcluded;
    std::vector<TinTriangle> before(f.tin.triangles + 1, f.tin.triangles + 1 + f.tin.triangle_count);
    tin_optimise(&f.ctx, &f.tin);
    for (int32_t t = 1; t <= f.tin.triangle_count; ++t) {
        EXPECT_EQ(f.tri(t).checked, 1) << t;
        EXPECT_EQ(std::vector<int32_t>(f.tri(t).vertex, f.tri(t).vertex + 3),
                  std::vector<int32_t>(before[t - 1].vertex, before[t - 1].vertex + 3));
    }
}

TEST(TinOptimise, UnflippedMeshStaysValidAndGetsCloserToDelaunay) {
    TinFixture f;
    build_unflipped(f, 2000, 11);
    int before = count_flippable(f);
    tin_optimise(&f.ctx, &f.tin);
    EXPECT_TRUE(test::mesh_is_valid(f.tin));
    EXPECT_LT(count_flippable(f), before / 10);
    EXPECT_EQ(f.tin.triangle_count, 2 + 2 * 2000);
}

}  // namespace
}  // namespace vork
