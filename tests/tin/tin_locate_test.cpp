// Point location: the side test, the walk's untested edges and edge codes,
// the step limit, and the exhaustive scan's lowest-index rule.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tin_test_util.h"

namespace vork {
namespace {

using test::make_point;
using test::TinFixture;

// Triangle 1 = (A, B, C) with a triangle on each side, so that the first
// step tests all three of its edges.
struct MiniMesh {
    std::vector<TinPoint> points{make_point(0, 0),   make_point(0, 10), make_point(10, 0),
                                 make_point(-10, 5), make_point(10, 10), make_point(5, -10)};
    TinTriangle triangles[5]{};
    Tin tin{};
    MiniMesh() {
        set(1, 0, 1, 2, 2, 3, 4);
        set(2, 1, 0, 3, 1, 0, 0);
        set(3, 2, 1, 4, 1, 0, 0);
        set(4, 0, 2, 5, 1, 0, 0);
        tin.points = points.data();
        tin.point_count = 6;
        tin.triangles = triangles;
        tin.triangle_count = 4;
    }
    void set(int t, int a, int b, int c, int na, int nb, int nc) {
        triangles[t] = TinTriangle{{a, b, c}, {na, nb, nc}, 0, 1, 0, 0, -1};
    }
};

TEST(EdgeSide, CountsOnlyExactlyCollinearPositionsAsOnTheLine) {
    TinPoint a = make_point(0, 0), b = make_point(1, 0);
    TinPoint on = make_point(5, 0), beyond = make_point(5, 1), inner = make_point(5, -1);
    EXPECT_EQ(edge_side(&a, &b, &on), 0);       // s = 0
    EXPECT_EQ(edge_side(&a, &b, &beyond), 1);   // s = -1
    EXPECT_EQ(edge_side(&a, &b, &inner), -1);   // s = 1
}

TEST(TinLocate, EmptyTinFindsNothingAndKeepsTheArguments) {
    Tin tin;
    tin_reset(&tin);
    TinPoint p = make_point(0, 0);
    int32_t t = 7, edge = 9;
    EXPECT_EQ(tin_locate(&p, &t, &edge, &tin, nullptr), 0);
    EXPECT_EQ(t, 7);
    EXPECT_EQ(edge, 9);
}

TEST(TinLocate, CornerOfTheStartTriangleIsOnTheLaterEdge) {
    MiniMesh m;
    struct Case {
        TinPoint p;
        int32_t edge;
    } cases[] = {{make_point(0, 0), 3}, {make_point(0, 10), 2}, {make_point(10, 0), 3},
                 {make_point(0, 5), 1}, {make_point(5, 5), 2},  {make_point(5, 0), 3},
                 {make_point(2, 2), 0}};
    for (const Case& c : cases) {
        int32_t t = 1, edge = -1;
        ASSERT_EQ(tin_locate(&c.p, &t, &edge, &m.tin, nullptr), 1);
        EXPECT_EQ(t, 1);
        EXPECT_EQ(edge, c.edge) << c.p.u << "," << c.p.v;
    }
}

TEST(TinLocate, WalkCrossesIntoTheNeighbourAndSkipsTheEdgeItCameFrom) {
    MiniMesh m;
    TinPoint p = make_point(-3, 5);
    int32_t t = 1, edge = -1;
    TinStats stats{};
    ASSERT_EQ(tin_locate(&p, &t, &edge, &m.tin, &stats), 1);
    EXPECT_EQ(t, 2);
    EXPECT_EQ(edge, 0);
    EXPECT_EQ(stats.locate_calls, 1);
    EXPECT_EQ(stats.exhaustive_scans, 0);
}

TEST(TinLocate, FramedTinReportsTheDiagonalInTriangleOne) {
    TinFixture f;
    ASSERT_EQ(f.frame({make_point(0, 0)}), 1);
    TinPoint p = make_point(100, 100);
    TinStats stats{};
    int32_t t = 1, edge = -1;
    ASSERT_EQ(tin_locate(&p, &t, &edge, &f.tin, &stats), 1);
    EXPECT_EQ(t, 1);
    EXPECT_EQ(edge, 1);
    // From triangle 2 the diagonal is tested too: on it, edge 2 of triangle 2.
    t = 2;
    ASSERT_EQ(tin_locate(&p, &t, &edge, &f.tin, &stats), 1);
    EXPECT_EQ(t, 2);
    EXPECT_EQ(edge, 3);
    // Without a hint the scan finds the lower-numbered triangle and the nearest edge.
    t = 0;
    ASSERT_EQ(tin_locate(&p, &t, &edge, &f.tin, &stats), 1);
    EXPECT_EQ(t, 1);
    EXPECT_EQ(edge, 1);
    EXPECT_EQ(stats.exhaustive_scans, 1);
}

TEST(TinLocate, PositionOutsideTheFrame) {
    TinFixture f;
    ASSERT_EQ(f.frame({make_point(0, 0)}), 1);
    // Below the frame and right of the diagonal: triangle 1's outer edges are
    // not tested in the first step, so the start triangle is reported.
    TinPoint below = make_point(3000, -6000);
    int32_t t = 1, edge = -1;
    ASSERT_EQ(tin_locate(&below, &t, &edge, &f.tin, nullptr), 1);
    EXPECT_EQ(t, 1);
    EXPECT_EQ(edge, 0);
    // From triangle 2 the walk crosses the diagonal, then the outer edge: no triangle.
    t = 2;
    edge = -1;
    EXPECT_EQ(tin_locate(&below, &t, &edge, &f.tin, nullptr), 0);
    EXPECT_EQ(t, 2);
    EXPECT_EQ(edge, -1);
}

TEST(TinLocateExhaustive, SkipsDeletedTrianglesAndReportsNearEdges) {
    TinFixture f;
    ASSERT_EQ(f.frame({make_point(0, 0)}), 1);
    f.tin.triangles[1].state = kTriangleDeleted;
    TinPoint p = make_point(100, 100);
    int32_t t = 0, edge = -1;
    ASSERT_EQ(tin_locate_exhaustive(&p, &t, &edge, &f.tin), 1);
    EXPECT_EQ(t, 2);
    EXPECT_EQ(edge, 3);
    f.tin.triangles[1].state = kTriangleKept;
    // Less than one unit from the diagonal's line counts as on it for the scan.
    TinPoint near = make_point(101, 100);  // squared distance 0.5
    ASSERT_EQ(tin_locate_exhaustive(&near, &t, &edge, &f.tin), 1);
    EXPECT_EQ(t, 1);
    EXPECT_EQ(edge, 1);
    TinPoint off = make_point(102, 100);   // squared distance 2
    ASSERT_EQ(tin_locate_exhaustive(&off, &t, &edge, &f.tin), 1);
    EXPECT_EQ(edge, 0);
}

TEST(TinNearestEdge, ExactLineWinsAtOnceThenTheSmallestBelowOne) {
    MiniMesh m;
    TinPoint on_second = make_point(5, 5);
    EXPECT_EQ(tin_nearest_edge(&on_second, &m.triangles[1], &m.tin), 2);
    TinPoint corner = make_point(0, 0);  // on edges 0 and 2: the first exact one
    EXPECT_EQ(tin_nearest_edge(&corner, &m.triangles[1], &m.tin), 1);
    TinPoint inside = make_point(3, 3);
    EXPECT_EQ(tin_nearest_edge(&inside, &m.triangles[1], &m.tin), 0);
    TinPoint a = make_point(0, 0), b = make_point(3, 4), p = make_point(4, -3);
    EXPECT_DOUBLE_EQ(line_dist2(&a, &b, &p), 25.0);
}

TEST(TinPointInTriangle, ClosedAndWithoutDegenerateTriangles) {
    MiniMesh m;
    EXPECT_EQ(tin_point_in_triangle(&m.tin, &m.triangles[1], 0, 0), 1);
    EXPECT_EQ(tin_point_in_triangle(&m.tin, &m.triangles[1], 5, 5), 1);
    EXPECT_EQ(tin_point_in_triangle(&m.tin, &m.triangles[1], 6, 5), 0);
    EXPECT_EQ(tin_point_in_triangle(&m.tin, &m.triangles[1], -1, 2), 0);
    m.points[2] = make_point(0, 20);  // triangle 1 now has no area
    EXPECT_EQ(tin_point_in_triangle(&m.tin, &m.triangles[1], 0, 5), 0);
}

// A strip of 2k thin triangles along u: walking from one end to the other
// takes more than triangle_count / 2 + 20 steps.
struct LongStrip {
    static constexpr int k = 60;
    std::vector<TinPoint> points;
    std::vector<TinTriangle> triangles;
    Tin tin{};
    LongStrip() {
        for (int i = 0; i <= k; ++i) {
            points.push_back(make_point(10 * i, 0));   // bottom i at 2i
            points.push_back(make_point(10 * i, 10));  // top i at 2i+1
        }
        triangles.resize(2 * k + 1);
        for (int i = 0; i < k; ++i) {
            int32_t lower = 2 * i + 1, upper = 2 * i + 2;
            triangles[lower] = TinTriangle{{2 * i, 2 * i + 1, 2 * i + 2}, {i > 0 ? upper - 2 : 0, upper, 0}, 0, 1, 0, 0, -1};
            triangles[upper] = TinTriangle{{2 * i + 1, 2 * i + 3, 2 * i + 2}, {0, i + 1 < k ? lower + 2 : 0, lower}, 0, 1, 0, 0, -1};
        }
        tin.points = points.data();
        tin.point_count = static_cast<int32_t>(points.size());
        tin.triangles = triangles.data();
        tin.triangle_count = 2 * k;
    }
};

TEST(TinLocate, WalkBeyondTheStepLimitFallsBackToTheScan) {
    LongStrip s;
    ASSERT_TRUE(test::mesh_is_valid(s.tin));
    TinPoint far = make_point(10 * LongStrip::k - 3, 2);
    TinStats stats{};
    int32_t t = 1, edge = -1;
    ASSERT_EQ(tin_locate(&far, &t, &edge, &s.tin, &stats), 1);
    EXPECT_EQ(stats.exhaustive_scans, 1);
    int32_t scan_t = 0, scan_edge = -1;
    ASSERT_EQ(tin_locate_exhaustive(&far, &scan_t, &scan_edge, &s.tin), 1);
    EXPECT_EQ(t, scan_t);
    EXPECT_EQ(edge, scan_edge);
    EXPECT_TRUE(test::triangle_contains(s.tin, t, far.u, far.v));
    // A shorter walk (from the middle) finishes without the scan.
    t = LongStrip::k + 1;
    ASSERT_EQ(tin_locate(&far, &t, &edge, &s.tin, &stats), 1);
    EXPECT_EQ(stats.exhaustive_scans, 1);
    EXPECT_EQ(t, scan_t);
}

TEST(TinLocate, WalkStopsAtADeletedTriangle) {
    LongStrip s;
    s.triangles[5].state = kTriangleDeleted;
    TinPoint p = make_point(35, 2);  // in triangle 7, past the deleted one
    TinStats stats{};
    int32_t t = 1;
    ASSERT_EQ(tin_locate(&p, &t, nullptr, &s.tin, &stats), 1);
    EXPECT_EQ(stats.exhaustive_scans, 1);
    EXPECT_EQ(t, 7);
}

// At 1e7 units per metre the 55 m margin is 5.5e8 units, and the frame's
// larger u (points near 1.9e9) wraps round past INT32_MAX to below the
// smaller one. The scan still finds positions on the frame's sides (where
// its integer box test and the wrapping differences agree), and the box of
// all vertices must hold them: taken as "Rmn to Rmx" it was empty and
// refused them without scanning.
TEST(TinLocate, WrappedFrameMarginStillFindsWhatTheScanFinds) {
    TinFixture f;
    set_tin_units(&f.ctx, 1e7);
    ASSERT_EQ(f.build({make_point(1900000000, 0), make_point(1900000100, 100), make_point(1900000050, 20)}), 1);
    ASSERT_GT(f.Rmn.u, f.Rmx.u) << "the margin did not wrap";
    int found = 0;
    for (int32_t u : {f.Rmx.u, f.Rmx.u + 1, f.Rmn.u, f.Rmn.u - 1, 0, 1900000060})
        for (int32_t v : {f.Rmn.v, 0, 50, f.Rmx.v}) {
            TinPoint p = make_point(u, v);
            int32_t t = 0, edge = -1, scan_t = 0, scan_edge = -1;
            int r = tin_locate(&p, &t, &edge, &f.tin, nullptr);
            int scan = tin_locate_exhaustive(&p, &scan_t, &scan_edge, &f.tin);
            EXPECT_EQ(r, scan) << u << "," << v;
            EXPECT_EQ(t, scan_t) << u << "," << v;
            EXPECT_EQ(edge, scan_edge) << u << "," << v;
            found += scan;
        }
    EXPECT_GT(found, 0);
}

// The location from the grid against the plain location, position by
// position and hint by hint, on a planar Tin with points on a lattice (so
// that positions fall on edges and corners), near-duplicates and random
// points: inside triangles, within a unit of an edge's line, on edges and
// corners, beyond the frame, and beyond the range where the tests are exact.
// A coincident answer must name a triangle with a corner within one unit,
// and so must the plain answer.
TEST(TinLocateNear, GivesThePlainAnswerFromAnyHint) {
    std::mt19937 rng(17);
    std::uniform_int_distribution<int32_t> coord(0, 3000), small(-1, 1), pick(0, 99);
    std::vector<TinPoint> pts;
    for (int i = 0; i < 1200; ++i) {
        if (i % 3 == 0) pts.push_back(make_point(100 * (i % 31), 100 * (i % 29)));
        else if (i % 3 == 1 && i > 10) {
            TinPoint q = pts[static_cast<size_t>(pick(rng)) * pts.size() / 100];
            pts.push_back(make_point(q.u + small(rng), q.v + small(rng)));
        } else pts.push_back(make_point(coord(rng), coord(rng)));
    }
    TinFixture f;
    ASSERT_EQ(f.build(pts), 1);
    ASSERT_NE(f.tin.locate_grid, nullptr);
    ASSERT_EQ(f.tin.planar_through, f.tin.triangle_count + 1) << "the lattice Tin should stay planar";
    std::vector<TinPoint> probes;
    for (int i = 0; i < 3000; ++i) probes.push_back(make_point(coord(rng), coord(rng)));
    for (int i = 0; i < 600; ++i) {
        const TinPoint& q = pts[static_cast<size_t>(i)];
        probes.push_back(make_point(q.u, q.v));                        // corners
        probes.push_back(make_point(q.u + small(rng), q.v + small(rng)));
        probes.push_back(make_point(q.u + 50 * (i % 2), q.v + 50 * (1 - i % 2)));  // lattice edge middles
    }
    for (int32_t far : {20000, 200000, 40000000}) {
        probes.push_back(make_point(-far, 100));
        probes.push_back(make_point(1500, far));
    }
    probes.push_back(make_point(f.Rmn.u, f.Rmn.v));  // frame corner and sides
    probes.push_back(make_point(f.Rmx.u, 1234));
    TinStats stats{};
    int answered = 0;
    for (size_t i = 0; i < probes.size(); ++i) {
        for (int32_t hint : {1, f.tin.triangle_count - 1, 1 + static_cast<int32_t>(i * 7919 % f.tin.triangle_count)}) {
            for (int with_edge = 0; with_edge <= 1; ++with_edge) {
                int32_t t = hint, edge = -5, near_t = hint, near_edge = -5;
                int plain = tin_locate(&probes[i], &t, with_edge ? &edge : nullptr, &f.tin, nullptr);
                Located near = tin_locate_near(&probes[i], &near_t, with_edge ? &near_edge : nullptr, &f.tin, &stats,
                                               nullptr);
                SCOPED_TRACE(::testing::Message() << "probe " << probes[i].u << "," << probes[i].v << " hint "
                                                  << hint << (with_edge ? " with edge" : ""));
                if (near == Located::kCoincident) {
                    ASSERT_TRUE(with_edge);
                    ASSERT_EQ(plain, 1);
                    auto has_coincident_corner = [&](int32_t tri) {
                        for (int k = 0; k < 3; ++k)
                            if (tin_coincident(&probes[i], &f.points[f.tin.triangles[tri].vertex[k]])) return true;
                        return false;
                    };
                    EXPECT_TRUE(has_coincident_corner(t));
                    EXPECT_TRUE(has_coincident_corner(near_t));
                    continue;
                }
                ASSERT_EQ(near == Located::kFound ? 1 : 0, plain);
                EXPECT_EQ(near_t, t);
                EXPECT_EQ(near_edge, edge);
            }
        }
    }
    answered = static_cast<int>(stats.grid_answers);
    EXPECT_GT(answered, 1000) << "the grid answered too few locations";
    EXPECT_GT(stats.path_fallbacks, 100) << "no position needed the walk from the hint";
    EXPECT_GT(stats.scans_skipped, 0) << "no position beyond the frame";
}

}  // namespace
}  // namespace vork
