// Randomised properties of whole triangulations: random, clustered, lattice
// (many co-circular and collinear points) and duplicate-rich point sets keep
// symmetric neighbours, clockwise triangles, two triangles per inserted point,
// and every position of the frame located in a triangle that contains it.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <utility>

#include "base/fault.h"
#include "tin_test_util.h"

namespace vork {
namespace {

using test::make_point;
using test::TinFixture;

enum class Layout { kRandom, kClustered, kLattice, kDuplicates, kScanLines };

// Each layout returns exactly n points, drawn from one generator seeded here, so a failing seed
// can be repeated within the same build.
std::vector<TinPoint> make_points(Layout layout, int n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<TinPoint> pts;
    auto uni = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
    switch (layout) {
        case Layout::kRandom:
            for (int i = 0; i < n; ++i) pts.push_back(make_point(uni(-5000, 5000), uni(0, 8000), uni(0, 900)));
            break;
        case Layout::kClustered: {
            std::normal_distribution<double> g(0.0, 60.0);
            for (int i = 0; i < n; ++i) {
                // Every 200 points form one cluster, in rows of four: point 1000 belongs to
                // cluster 5, centred on (1000, 1500). With a spread of 60 the clusters stay far
                // apart, so long thin triangles must bridge the gaps.
                int c = i / 200;
                int32_t cu = 1000 * (c % 4), cv = 1500 * (c / 4);
                pts.push_back(make_point(cu + int32_t(g(rng)), cv + int32_t(g(rng)), uni(0, 50)));
            }
            break;
        }
        case Layout::kLattice: {
            // The smallest square that holds n cells, for example side 50 for 2500 points. For
            // other n, the shuffled cells beyond n are left unused, which leaves holes in the
            // lattice.
            int side = 1;
            while (side * side < n) ++side;
            std::vector<std::pair<int, int>> cells;
            for (int i = 0; i < side; ++i)
                for (int j = 0; j < side; ++j) cells.push_back({i, j});
            std::shuffle(cells.begin(), cells.end(), rng);  // random order, exact lattice
            for (int k = 0; k < n; ++k) pts.push_back(make_point(50 * cells[k].first, 50 * cells[k].second, k % 13));
            break;
        }
        case Layout::kDuplicates:
            for (int i = 0; i < n; ++i) {
                // About one point in three repeats an earlier one, moved by up to 2 units on each
                // axis. Some copies are then close enough to be left out and others just far
                // enough to be inserted.
                if (i > 0 && uni(0, 2) == 0) {
                    TinPoint p = pts[uni(0, i - 1)];
                    p.u += uni(-2, 2);
                    p.v += uni(-2, 2);
                    pts.push_back(p);
                } else {
                    pts.push_back(make_point(uni(0, 3000), uni(0, 3000), uni(0, 100)));
                }
            }
            break;
        case Layout::kScanLines:
            for (int i = 0; i < n; ++i) {
                int line = i / 100, k = i % 100;
                int32_t along = (line % 2 == 0) ? k * 35 : (99 - k) * 35;
                pts.push_back(make_point(along + uni(-3, 3), line * 35 + uni(-3, 3), uni(0, 20)));
            }
            break;
    }
    return pts;
}

// Number of distinct real points that are corners of some triangle.
int count_inserted(const TinFixture& f) {
    // The frame corners are stored after the real points, so an index of point_count or more is a
    // corner and is not counted. The set counts a point once however many triangles share it.
    std::set<int32_t> used;
    for (int32_t t = 1; t <= f.tin.triangle_count; ++t)
        for (int i = 0; i < 3; ++i)
            if (f.tri(t).vertex[i] < f.tin.point_count) used.insert(f.tri(t).vertex[i]);
    return static_cast<int>(used.size());
}

// A point left out must lie within one unit of an inserted one.
::testing::AssertionResult dropped_points_are_coincident(const TinFixture& f) {
    std::vector<uint8_t> used(f.tin.point_count, 0);
    std::set<std::pair<int32_t, int32_t>> at;
    for (int32_t t = 1; t <= f.tin.triangle_count; ++t)
        for (int i = 0; i < 3; ++i) {
            int32_t p = f.tri(t).vertex[i];
            if (p < f.tin.point_count && !used[p]) {
                used[p] = 1;
                at.insert({f.points[p].u, f.points[p].v});
            }
        }
    for (int32_t p = 0; p < f.tin.point_count; ++p) {
        if (used[p]) continue;
        // Coordinates are integers, so nine lookups cover every position within one unit on both
        // axes. A point left out at (101, 200) is accepted if (100, 199) was inserted.
        bool near = false;
        for (int du = -1; du <= 1 && !near; ++du)
            for (int dv = -1; dv <= 1 && !near; ++dv) near = at.count({f.points[p].u + du, f.points[p].v + dv}) > 0;
        if (!near) return ::testing::AssertionFailure() << "point " << p << " was left out";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult every_position_is_located(const TinFixture& f, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> du(f.Rmn.u, f.Rmx.u), dv(f.Rmn.v, f.Rmx.v);
    // The start triangle is random and may be 0, which gives no hint and makes tin_locate scan, so
    // both ways of locating are exercised.
    std::uniform_int_distribution<int32_t> dt(0, f.tin.triangle_count);
    std::vector<TinPoint> probes;
    for (int i = 0; i < 400; ++i) probes.push_back(make_point(du(rng), dv(rng)));
    // Every seventh input point is probed as well. An inserted one is a corner of several
    // triangles, a harder position than the random ones, which mostly fall inside a triangle.
    for (int32_t p = 0; p < f.tin.point_count; p += 7) probes.push_back(f.points[p]);
    probes.push_back(make_point(f.Rmn.u, f.Rmn.v));
    probes.push_back(make_point(f.Rmx.u, f.Rmn.v + 1));
    for (const TinPoint& p : probes) {
        int32_t t = dt(rng), edge = -1;
        if (!tin_locate(&p, &t, &edge, &f.tin, nullptr))
            return ::testing::AssertionFailure() << "no triangle for " << p.u << "," << p.v;
        if (!test::triangle_contains(f.tin, t, p.u, p.v))
            return ::testing::AssertionFailure() << "triangle " << t << " misses " << p.u << "," << p.v;
        // On a shared edge or corner the walk and the scan may name different triangles. Each
        // answer is therefore checked for containing the position, and the two are not compared.
        int32_t scan_t = 0, scan_edge = -1;
        if (!tin_locate_exhaustive(&p, &scan_t, &scan_edge, &f.tin) ||
            !test::triangle_contains(f.tin, scan_t, p.u, p.v))
            return ::testing::AssertionFailure() << "scan misses " << p.u << "," << p.v;
    }
    return ::testing::AssertionSuccess();
}

struct PropertyCase {
    Layout layout;
    int n;
    // This becomes the last part of the test's name, so it must be unique among the cases and made
    // of letters, digits or underscores.
    const char* name;
};

class TinProperties : public ::testing::TestWithParam<PropertyCase> {};

TEST_P(TinProperties, MeshStaysValidThroughInsertionOptimisationAndTrimming) {
    const PropertyCase& c = GetParam();
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(seed);
        TinFixture f;
        ASSERT_EQ(f.build(make_points(c.layout, c.n, seed)), 1);
        ASSERT_TRUE(test::mesh_is_valid(f.tin));
        int inserted = count_inserted(f);
        // The frame starts with two triangles and each inserted point adds two: inside a triangle
        // one becomes three, on a shared edge two become four. 2500 inserted points give 5002.
        EXPECT_EQ(f.tin.triangle_count, 2 + 2 * inserted);
        EXPECT_TRUE(dropped_points_are_coincident(f));
        // Near copies are too common in the duplicates layout for a fixed share to hold. The
        // others must insert more than nine tenths, so 2500 lattice points need over 2250.
        if (c.layout != Layout::kDuplicates) {
            EXPECT_GT(inserted, c.n * 9 / 10);
        }
        EXPECT_TRUE(every_position_is_located(f, seed));

        tin_optimise(&f.ctx, &f.tin);
        ASSERT_TRUE(test::mesh_is_valid(f.tin));
        // Optimising may rearrange the triangles but must neither add nor lose one, so the count
        // from before still applies.
        EXPECT_EQ(f.tin.triangle_count, 2 + 2 * inserted);
        EXPECT_TRUE(every_position_is_located(f, seed + 100));

        // The expected erosion is worked out before tin_erode_boundary changes any state. Both use
        // the same limit: 5.0 m at 100 units per metre is 500 units, and 500 squared is 250000.
        std::vector<uint8_t> eroded = test::flood_excluded(f.tin, 250000.0);
        ASSERT_EQ(tin_erode_boundary(&f.ctx, &f.tin, 5.0), 1);
        tin_exclude_long_edges(&f.tin, 250000.0);
        for (int32_t t = 1; t <= f.tin.triangle_count; ++t) {
            const TinTriangle& T = f.tri(t);
            bool real = T.vertex[0] < f.tin.point_count && T.vertex[1] < f.tin.point_count &&
                        T.vertex[2] < f.tin.point_count;
            // A triangle stays only if it touches no frame corner, was not reached by the flood
            // and has no edge over the limit. The last condition covers long triangles inside the
            // mesh that the flood from the boundary does not reach.
            bool keep = real && !eroded[t] && !tin_edge_too_long(&f.tin, &T, 250000.0);
            ASSERT_EQ(T.state, keep ? 0 : 1) << "triangle " << t;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, TinProperties,
                         ::testing::Values(PropertyCase{Layout::kRandom, 3000, "random"},
                                           PropertyCase{Layout::kClustered, 2400, "clustered"},
                                           PropertyCase{Layout::kLattice, 2500, "lattice"},
                                           PropertyCase{Layout::kDuplicates, 3000, "duplicates"},
                                           PropertyCase{Layout::kScanLines, 3000, "scanlines"}),
                         [](const ::testing::TestParamInfo<PropertyCase>& info) { return info.param.name; });

// The same points always give the same triangles, whatever was triangulated
// before on the same context.
TEST(TinDeterminism, SameInputSameTrianglesAcrossContextReuse) {
    std::vector<TinPoint> pts = make_points(Layout::kScanLines, 2000, 9);
    TinFixture a, b;
    ASSERT_EQ(a.build(pts), 1);
    // Fixture b first triangulates other points, so anything left in its context or Tin would show
    // as a difference from the fresh fixture a.
    ASSERT_EQ(b.build(make_points(Layout::kRandom, 500, 4)), 1);
    ASSERT_EQ(b.build(pts), 1);
    ASSERT_EQ(a.tin.triangle_count, b.tin.triangle_count);
    for (int32_t t = 1; t <= a.tin.triangle_count; ++t) {
        // Triangles are compared number by number, including the order of their corners, so the
        // same mesh with other numbering would fail.
        ASSERT_EQ(std::vector<int32_t>(a.tri(t).vertex, a.tri(t).vertex + 3),
                  std::vector<int32_t>(b.tri(t).vertex, b.tri(t).vertex + 3));
        ASSERT_EQ(std::vector<int32_t>(a.tri(t).neighbour, a.tri(t).neighbour + 3),
                  std::vector<int32_t>(b.tri(t).neighbour, b.tri(t).neighbour + 3));
    }
}

#ifdef VORK_FAULT_INJECTION
TEST(TinInsertFlagged, MemoryFailurePartwayLeavesAValidTin) {
    TinFixture f;
    // Room for a few hundred triangles only, so that insertion must grow.
    ASSERT_EQ(f.frame(make_points(Layout::kRandom, 1000, 3), 55.0, 301), 1);
    // Armed only after the frame has its array, so the allocation that fails is the growth during
    // insertion.
    fault_arm(1);
    EXPECT_EQ(tin_insert_flagged(&f.ctx, &f.tin, 1), 0);
    EXPECT_TRUE(fault_fired());
    fault_arm(0);
    ASSERT_TRUE(test::mesh_is_valid(f.tin));
    // Of the 301 slots, slot 0 is unused. The frame takes 2 triangles and 149 points take 298,
    // which fills the array at 300, and the next point needs the growth that fails.
    EXPECT_EQ(f.tin.triangle_count, 300);
    // The count matches whole insertions only, so the point that failed must have left no triangle
    // behind.
    EXPECT_EQ(f.tin.triangle_count, 2 + 2 * count_inserted(f));
}
#endif

}  // namespace
}  // namespace vork
