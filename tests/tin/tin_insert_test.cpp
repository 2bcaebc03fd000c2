// Point insertion: the exact triangles of an edge split and a triangle split,
// coincident points, insert flags, and memory failure during a split.
#include <gtest/gtest.h>

#include <cstring>

#include "base/fault.h"
#include "tin_test_util.h"

namespace vork {
namespace {

using test::make_point;
using test::TinFixture;

struct TriangleRow {
    int32_t vertex[3];
    int32_t neighbour[3];
};

void expect_triangles(const Tin& tin, const std::vector<TriangleRow>& rows) {
    ASSERT_EQ(tin.triangle_count, static_cast<int32_t>(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
        const TinTriangle& t = tin.triangles[i + 1];
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(std::vector<int32_t>(t.vertex, t.vertex + 3), std::vector<int32_t>(rows[i].vertex, rows[i].vertex + 3));
        EXPECT_EQ(std::vector<int32_t>(t.neighbour, t.neighbour + 3),
                  std::vector<int32_t>(rows[i].neighbour, rows[i].neighbour + 3));
    }
}

TEST(TinInsert, PointOnTheSharedDiagonalSplitsBothFrameTriangles) {
    TinFixture f;
    ASSERT_EQ(f.frame({make_point(0, 0)}), 1);
    // P = 0, corners c0..c3 = 1..4.
    ASSERT_EQ(tin_insert_point(&f.ctx, &f.tin, 0, 1, 1), TinInsertion::kInserted);
    expect_triangles(f.tin, {{{0, 3, 2}, {2, 0, 3}},
                             {{3, 0, 4}, {1, 4, 0}},
                             {{0, 2, 1}, {1, 0, 4}},
                             {{0, 1, 4}, {3, 0, 2}}});
    EXPECT_EQ(f.ctx.flip_stack.depth, 0);
}

TEST(TinInsert, PointOffTheDiagonalEndsWithFourTrianglesOnTheFrameSides) {
    TinFixture f;
    // The unflagged points only set a square extent.
    ASSERT_EQ(f.build({make_point(1000, 0), make_point(0, 0, 0, 0), make_point(2000, 2000, 0, 0)}), 1);
    ASSERT_EQ(f.tin.triangle_count, 4);
    EXPECT_TRUE(test::mesh_is_valid(f.tin));
    int sides[4] = {0, 0, 0, 0};
    for (int32_t t = 1; t <= 4; ++t) {
        const TinTriangle& T = f.tri(t);
        int k = -1;
        for (int i = 0; i < 3; ++i)
            if (T.vertex[i] == 0) k = i;
        ASSERT_GE(k, 0) << "triangle " << t << " misses the point";
        int32_t a = T.vertex[(k + 1) % 3] - 3, b = T.vertex[(k + 2) % 3] - 3;
        ASSERT_TRUE(a >= 0 && b >= 0);
        ASSERT_EQ(b, (a + 3) % 4) << "triangle " << t << " does not hold a frame side";
        sides[b]++;
    }
    EXPECT_EQ(std::vector<int>(sides, sides + 4), std::vector<int>({1, 1, 1, 1}));
}

TEST(TinInsert, SplitInThreeKeepsTheRunningDirection) {
    TinFixture f;
    ASSERT_EQ(f.frame({make_point(1000, 0), make_point(0, 0, 0, 0), make_point(2000, 2000, 0, 0)}), 1);
    // Corners 3..6; the point lies in triangle 1 = (3, 5, 4).
    ASSERT_EQ(tin_insert_point(&f.ctx, &f.tin, 0, 1, 0), TinInsertion::kInserted);
    expect_triangles(f.tin, {{{3, 5, 0}, {2, 3, 4}},
                             {{3, 6, 5}, {0, 0, 1}},
                             {{0, 5, 4}, {1, 0, 4}},
                             {{3, 0, 4}, {1, 3, 0}}});
    EXPECT_TRUE(test::mesh_is_valid(f.tin));
}

TEST(TinSplitEdge, OuterEdgeMakesOneNewTriangle) {
    TinFixture f;
    ASSERT_EQ(f.frame({make_point(0, -5500), make_point(0, 0, 0, 0)}), 1);
    // Frame corners 2..5; put point 0 on the bottom side.
    f.points[0].v = f.Rmn.v;
    int32_t u1 = 0, u2 = 77;
    ASSERT_EQ(tin_split_edge(&f.tin, &u1, &u2, 1, 0, 2), 1);
    EXPECT_EQ(u1, 3);
    EXPECT_EQ(u2, 77);
    expect_triangles(f.tin, {{{0, 2, 4}, {0, 2, 3}}, {{2, 5, 4}, {0, 0, 1}}, {{0, 4, 3}, {1, 0, 0}}});
    EXPECT_TRUE(test::mesh_is_valid(f.tin));
}

struct CoincidentCase {
    int32_t du, dv;
    bool dropped;
};

TEST(TinInsert, PointWithinOneUnitOfACornerIsDropped) {
    const CoincidentCase cases[] = {{0, 0, true},  {1, 1, true},  {-1, 1, true}, {1, -1, true},
                                    {2, 0, false}, {0, -2, false}, {2, 1, false}};
    for (const CoincidentCase& c : cases) {
        TinFixture f;
        ASSERT_EQ(f.build({make_point(100, 300), make_point(100 + c.du, 300 + c.dv)}), 1);
        EXPECT_EQ(f.tin.triangle_count, c.dropped ? 4 : 6) << c.du << "," << c.dv;
        EXPECT_TRUE(test::mesh_is_valid(f.tin));
        // One at a time, the second point's result names what became of it.
        TinFixture g;
        ASSERT_EQ(g.frame({make_point(100, 300), make_point(100 + c.du, 300 + c.dv)}), 1);
        ASSERT_EQ(tin_insert_point(&g.ctx, &g.tin, 0, 1, 1), TinInsertion::kInserted);
        EXPECT_EQ(tin_insert_point(&g.ctx, &g.tin, 1, g.tin.triangle_count - 1, 1),
                  c.dropped ? TinInsertion::kCoincident : TinInsertion::kInserted)
            << c.du << "," << c.dv;
    }
    // The bounds are int32 sums: at the top of the range q.u + 1 wraps.
    TinPoint p = make_point(INT32_MAX, 0), q = make_point(INT32_MAX, 0);
    EXPECT_EQ(tin_coincident(&p, &q), 0);
    p.u = q.u = INT32_MAX - 1;
    EXPECT_EQ(tin_coincident(&p, &q), 1);
}

TEST(TinInsert, OnlyFlaggedPointsAreInserted) {
    TinFixture f;
    ASSERT_EQ(f.frame({make_point(0, 0, 0, 2), make_point(500, 40, 0, 1), make_point(900, 700, 0, 2)}), 1);
    ASSERT_EQ(tin_insert_flagged(&f.ctx, &f.tin, 2), 1);
    EXPECT_EQ(f.tin.triangle_count, 6);
    for (int32_t t = 1; t <= f.tin.triangle_count; ++t)
        for (int i = 0; i < 3; ++i) EXPECT_NE(f.tri(t).vertex[i], 1);
}

TEST(TinInsert, PointThatCannotBeLocatedIsPassedOver) {
    TinFixture f;
    ASSERT_EQ(f.frame({make_point(0, 0), make_point(10, 10)}), 1);
    // Moved out of the frame after framing, beyond the diagonal of triangle 1
    // and the left side of triangle 2: the walk leaves the mesh, the scan fails.
    f.points[0].u = -100000;
    ASSERT_EQ(tin_insert_point(&f.ctx, &f.tin, 0, 0, 1), TinInsertion::kNotLocated);
    EXPECT_EQ(f.tin.triangle_count, 2);
    ASSERT_EQ(tin_insert_flagged(&f.ctx, &f.tin, 1), 1);
    EXPECT_EQ(f.tin.triangle_count, 4);
}

TEST(TinInsert, SplitGrowsTheArrayAtTheSamePushAsSinglePushesWould) {
    TinFixture f;
    // Slots 0..4: the first split fits, the second grows when it pushes at count 4.
    ASSERT_EQ(f.frame({make_point(300, 0), make_point(600, 600, 0, 1)}, 55.0, 5), 1);
    ASSERT_EQ(tin_insert_point(&f.ctx, &f.tin, 0, 1, 1), TinInsertion::kInserted);
    EXPECT_EQ(f.tin.triangle_capacity, 5);
    ASSERT_EQ(tin_insert_point(&f.ctx, &f.tin, 1, 3, 1), TinInsertion::kInserted);
    EXPECT_EQ(f.tin.triangle_capacity, 4 + 200000);
    EXPECT_EQ(f.tin.triangle_count, 6);
}

TEST(TinFixOrientation, ReversedTriangleSwapsCornersAndTheirNeighbours) {
    std::vector<TinPoint> pts{make_point(0, 0), make_point(10, 0), make_point(0, 10)};
    Tin tin{};
    tin.points = pts.data();
    TinTriangle t{{0, 1, 2}, {7, 8, 9}, 0, 1, 0, 0, -1};
    EXPECT_EQ(tin_is_clockwise(&tin, &t), 0);
    tin_fix_orientation(&tin, &t);
    EXPECT_EQ(std::vector<int32_t>(t.vertex, t.vertex + 3), (std::vector<int32_t>{0, 2, 1}));
    EXPECT_EQ(std::vector<int32_t>(t.neighbour, t.neighbour + 3), (std::vector<int32_t>{9, 8, 7}));
    tin_fix_orientation(&tin, &t);  // now clockwise: unchanged
    EXPECT_EQ(t.vertex[1], 2);
    TinTriangle flat{{0, 1, 1}, {0, 0, 0}, 0, 1, 0, 0, -1};
    EXPECT_EQ(tin_is_clockwise(&tin, &flat), 1);
}

#ifdef VORK_FAULT_INJECTION
TEST(TinInsert, SplitThatCannotStoreItsTrianglesLeavesTheTinUnchanged) {
    for (int split = 0; split < 2; ++split) {
        TinFixture f;
        // Slots 0..3: the first split needs slot 4, so it must grow.
        ASSERT_EQ(f.frame({make_point(split ? 0 : 300, 0), make_point(600, 600, 0, 0)}, 55.0, 4), 1);
        std::vector<TinTriangle> before(f.tin.triangles, f.tin.triangles + 3);
        fault_arm(1);
        EXPECT_EQ(tin_insert_point(&f.ctx, &f.tin, 0, 1, 1), TinInsertion::kNoMemory);
        EXPECT_TRUE(fault_fired());
        fault_arm(0);
        EXPECT_EQ(f.tin.triangle_count, 2);
        EXPECT_EQ(f.tin.triangle_capacity, 4);
        EXPECT_EQ(std::memcmp(before.data() + 1, f.tin.triangles + 1, 2 * sizeof(TinTriangle)), 0);
        fault_arm(1);
        EXPECT_EQ(tin_insert_flagged(&f.ctx, &f.tin, 1), 0);
        fault_arm(0);
        ASSERT_EQ(tin_insert_flagged(&f.ctx, &f.tin, 1), 1);
        EXPECT_EQ(f.tin.triangle_count, 4);
        EXPECT_TRUE(test::mesh_is_valid(f.tin));
    }
}
#endif

}  // namespace
}  // namespace vork
