// Triangle exclusion: erosion from the outside across long edges (>=), the
// exclusion of long real edges (>), the visit order around the outer loop, and
// a strip whose gap is wider than the limit.
#include <gtest/gtest.h>

#include <random>

#include "base/fault.h"
#include "tin_test_util.h"

namespace vork {
namespace {

using test::make_point;
using test::TinFixture;

// A Tin over hand-made triangles; the TinContext keeps 100 units per metre.
struct HandTin {
    TinContext ctx{};
    std::vector<TinPoint> points;
    std::vector<TinTriangle> triangles;
    Tin tin{};
    HandTin(std::vector<TinPoint> pts, int32_t triangle_count) : points(std::move(pts)) {
        tin_context_init(&ctx);
        triangles.assign(triangle_count + 1, TinTriangle{{0, 0, 0}, {0, 0, 0}, 0, 1, 0, 0, -1});
        tin.points = points.data();
        tin.point_count = static_cast<int32_t>(points.size());
        tin.triangles = triangles.data();
        tin.triangle_count = triangle_count;
    }
    void set(int32_t t, int32_t a, int32_t b, int32_t c, int32_t na, int32_t nb, int32_t nc) {
        triangles[t] = TinTriangle{{a, b, c}, {na, nb, nc}, 0, 1, 0, 0, -1};
    }
};

TEST(TinErode, UntouchedFrameLosesBothTriangles) {
    TinFixture f;
    ASSERT_EQ(f.frame({make_point(0, 0)}), 1);
    ASSERT_EQ(tin_erode_boundary(&f.ctx, &f.tin, 5.0), 1);
    EXPECT_EQ(f.tin.edge_limit_sq, 250000.0);
    EXPECT_EQ(f.tri(0).state, 1);
    EXPECT_EQ(f.tri(1).state, 1);
    EXPECT_EQ(f.tri(2).state, 1);
}

struct LimitCase {
    TinPoint a, b, c;
    uint8_t eroded, long_excluded;
};

TEST(TinExclude, ErosionCountsTheLimitAsLongExclusionDoesNot) {
    const LimitCase cases[] = {
        {make_point(0, 0), make_point(300, 400), make_point(300, 0), 1, 0},    // longest 250000
        {make_point(0, 0), make_point(1, 500), make_point(100, 100), 1, 1},    // longest 250001
        {make_point(0, 0), make_point(300, 399), make_point(300, 0), 0, 0},    // longest 249201
    };
    for (const LimitCase& c : cases) {
        HandTin h({c.a, c.b, c.c}, 1);
        h.set(1, 0, 1, 2, 0, 0, 0);
        HandTin k({c.a, c.b, c.c}, 1);
        k.set(1, 0, 1, 2, 0, 0, 0);
        ASSERT_EQ(tin_erode_boundary(&h.ctx, &h.tin, 5.0), 1);
        tin_exclude_long_edges(&k.tin, 250000.0);
        EXPECT_EQ(h.triangles[1].state, c.eroded) << c.b.u << "," << c.b.v;
        EXPECT_EQ(k.triangles[1].state, c.long_excluded) << c.b.u << "," << c.b.v;
    }
}

TEST(TinExclude, EdgesToFrameCornersNeverCountForLongEdges) {
    HandTin h({make_point(0, 0), make_point(10, 0), make_point(0, 5000)}, 1);
    h.set(1, 0, 2, 1, 0, 0, 0);
    h.tin.point_count = 2;  // point 2 is a frame corner
    EXPECT_EQ(tin_edge_too_long(&h.tin, &h.triangles[1], 250000.0), 0);
    h.tin.point_count = 3;
    EXPECT_EQ(tin_edge_too_long(&h.tin, &h.triangles[1], 250000.0), 1);
}

// Triangle 50 borders the outside across a long edge and the kept triangles 12
// and 80 across long edges; all other sides are short.
TEST(TinErode, LowerNeighbourAtOnceHigherOneWhenTheLoopGetsThere) {
    // A, B, C, D, E = 0..4
    HandTin h({make_point(400, 700), make_point(0, 0), make_point(800, 0), make_point(400, -200),
               make_point(700, 400)},
              80);
    for (int32_t t = 1; t <= 80; ++t) h.set(t, 3, 3, 3, 0, 0, 0);  // isolated, no length
    h.set(50, 0, 2, 1, 80, 12, 0);
    h.set(12, 1, 2, 3, 50, 0, 0);
    h.set(80, 0, 4, 2, 0, 0, 50);
    ASSERT_EQ(tin_erode_boundary(&h.ctx, &h.tin, 5.0), 1);
    for (int32_t t = 1; t <= 80; ++t)
        EXPECT_EQ(h.triangles[t].state, (t == 12 || t == 50 || t == 80) ? 1 : 0) << t;
}

TEST(TinErode, ShortEdgeStopsTheErosion) {
    // Triangle 2 borders excluded triangle 1 across a short edge only.
    HandTin h({make_point(0, 0), make_point(400, 0), make_point(200, 300), make_point(200, -300)}, 2);
    h.set(1, 0, 1, 3, 2, 0, 0);
    h.set(2, 1, 0, 2, 1, 0, 0);
    h.triangles[1].state = kTriangleExcluded;
    ASSERT_EQ(tin_erode_boundary(&h.ctx, &h.tin, 5.0), 1);
    EXPECT_EQ(h.triangles[2].state, 0);
    h.points[1].u = 500;  // shared edge now exactly the limit
    h.triangles[2].state = kTriangleKept;
    ASSERT_EQ(tin_erode_boundary(&h.ctx, &h.tin, 5.0), 1);
    EXPECT_EQ(h.triangles[2].state, 1);
}

// Lattice at 1 m (100 units) with a band of missing columns.
std::vector<TinPoint> strip_with_gap(int columns, int rows, int gap_from, int gap_to) {
    std::vector<TinPoint> pts;
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < columns; ++i)
            if (i < gap_from || i > gap_to) pts.push_back(make_point(100 * i, 100 * j, 10 * i + j));
    return pts;
}

void trim(TinFixture& f) {
    tin_optimise(&f.ctx, &f.tin);
    ASSERT_EQ(tin_erode_boundary(&f.ctx, &f.tin, 5.0), 1);
    tin_exclude_long_edges(&f.tin, 100.0 * 5.0 * 5.0 * 100.0);
}

TEST(TinTrim, StripWithAGapWiderThanTheLimitLosesExactlyTheTrianglesAcrossIt) {
    for (int gap : {3, 7}) {  // columns 10..9+gap missing: a gap of gap+1 metres
        TinFixture f;
        ASSERT_EQ(f.build(strip_with_gap(30, 25, 10, 9 + gap)), 1);
        trim(f);
        ASSERT_TRUE(test::mesh_is_valid(f.tin));
        int kept = 0, across = 0;
        for (int32_t t = 1; t <= f.tin.triangle_count; ++t) {
            const TinTriangle& T = f.tri(t);
            if (T.state != 0) continue;
            ++kept;
            for (int i = 0; i < 3; ++i) ASSERT_LT(T.vertex[i], f.tin.point_count);
            int left = 0;
            for (int i = 0; i < 3; ++i) left += f.corner(T, i).u < 1000;
            across += left != 0 && left != 3;
        }
        // Each side of the gap keeps its lattice: two triangles per cell.
        int cells = 24 * (9 + 19 - gap);
        if (gap + 1 < 5) cells += 24;  // a gap narrower than the limit stays bridged
        EXPECT_EQ(kept, 2 * cells) << "gap " << gap;
        EXPECT_EQ(across, gap + 1 < 5 ? 48 : 0) << "gap " << gap;
    }
}

TEST(TinTrim, HoleInsideTheDataLosesOnlyItsLongEdgedTriangles) {
    std::vector<TinPoint> pts;
    for (int j = 0; j < 30; ++j)
        for (int i = 0; i < 30; ++i) {
            int di = i - 15, dj = j - 15;
            if (di * di + dj * dj > 16) pts.push_back(make_point(100 * i + (i * j) % 7, 100 * j + (i + j) % 5));
        }
    TinFixture f;
    ASSERT_EQ(f.build(pts), 1);
    tin_optimise(&f.ctx, &f.tin);
    ASSERT_EQ(tin_erode_boundary(&f.ctx, &f.tin, 5.0), 1);
    std::vector<uint8_t> eroded(f.tin.triangle_count + 1);
    for (int32_t t = 1; t <= f.tin.triangle_count; ++t) eroded[t] = f.tri(t).state;
    tin_exclude_long_edges(&f.tin, 250000.0);
    int hole = 0;
    for (int32_t t = 1; t <= f.tin.triangle_count; ++t) {
        bool long_edge = tin_edge_too_long(&f.tin, &f.tri(t), 250000.0);
        EXPECT_EQ(f.tri(t).state, eroded[t] || long_edge ? 1 : 0) << t;
        hole += !eroded[t] && long_edge;
    }
    EXPECT_GT(hole, 0);
}

TEST(TinErode, MatchesAFloodFillOnRandomMeshes) {
    std::mt19937 rng(5);
    for (int round = 0; round < 6; ++round) {
        std::uniform_int_distribution<int32_t> d(0, 6000);
        std::vector<TinPoint> pts;
        for (int i = 0; i < 600; ++i) pts.push_back(make_point(d(rng), d(rng)));
        TinFixture f;
        ASSERT_EQ(f.build(pts), 1);
        tin_optimise(&f.ctx, &f.tin);
        // Some triangles excluded beforehand also spread the erosion.
        for (int32_t t = 1 + round; t <= f.tin.triangle_count; t += 97) f.tin.triangles[t].state = kTriangleExcluded;
        const int32_t L[] = {350, 500, 610};
        double limit = double(L[round % 3]) * L[round % 3];
        std::vector<uint8_t> expected = test::flood_excluded(f.tin, limit);
        ASSERT_EQ(tin_erode_boundary(&f.ctx, &f.tin, L[round % 3] / 100.0), 1);
        ASSERT_EQ(f.tin.edge_limit_sq, limit);
        for (int32_t t = 1; t <= f.tin.triangle_count; ++t) ASSERT_EQ(f.tri(t).state, expected[t]) << t;
    }
}

// The 50/12/80 mesh with the outer loop past 80: both neighbours of 50 wait.
void erode_with_one_slot(long fail_at, int expected) {
    HandTin h({make_point(400, 700), make_point(0, 0), make_point(800, 0), make_point(400, -200),
               make_point(700, 400)},
              80);
    for (int32_t t = 1; t <= 80; ++t) h.set(t, 3, 3, 3, 0, 0, 0);
    h.set(50, 0, 2, 1, 80, 12, 0);
    h.set(12, 1, 2, 3, 50, 0, 0);
    h.set(80, 0, 4, 2, 0, 0, 50);
    h.triangles[0].state = kTriangleExcluded;
    h.tin.edge_limit_sq = 250000.0;
    ErodeStack s;
    s.items = s.local;
    s.depth = 0;
    s.capacity = 1;
#ifdef VORK_FAULT_INJECTION
    fault_arm(fail_at);
#endif
    EXPECT_EQ(tin_erode_from(&h.tin, &s, 50, 81), expected);
#ifdef VORK_FAULT_INJECTION
    fault_arm(0);
#endif
    if (s.items != s.local) vork_free(s.items);
    if (expected) {
        EXPECT_EQ(h.triangles[12].state, 1);
        EXPECT_EQ(h.triangles[80].state, 1);
    }
}

TEST(TinErode, WorkStackGrowsBeyondItsSlots) { erode_with_one_slot(0, 1); }

#ifdef VORK_FAULT_INJECTION
TEST(TinErode, ReportsWhenItsWorkStackCannotGrow) { erode_with_one_slot(1, 0); }
#endif

}  // namespace
}  // namespace vork
