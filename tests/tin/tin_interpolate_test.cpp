// Height interpolation: planes through three corners, the degenerate and
// vertical cases, the hint, excluded triangles, and rounding.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "tin_test_util.h"

namespace vork {
namespace {

using test::make_point;
using test::TinFixture;

// One triangle, neighbours all outside: located from hint 1 at once.
struct OneTriangle {
    // The Tin keeps raw pointers into this vector and the array below, so the object has to stay
    // in place while the Tin is used: a copy's Tin would still point at the first object's arrays.
    std::vector<TinPoint> points;
    TinTriangle triangles[2]{};
    Tin tin{};
    explicit OneTriangle(std::vector<TinPoint> pts) : points(std::move(pts)) {
        // Triangles are numbered from 1 and slot 0 stays empty, because 0 in a neighbour field
        // means that nothing lies across that edge.
        triangles[1] = TinTriangle{{0, 1, 2}, {0, 0, 0}, 0, 1, 0, 0, -1};
        tin.points = points.data();
        tin.point_count = 3;
        tin.triangles = triangles;
        tin.triangle_count = 1;
    }
};

struct PlaneCase {
    TinPoint p0, p1, p2;
    int32_t u, v;
    int32_t z;
};

TEST(TinInterpolate, PlaneThroughTheCorners) {
    // The last plane climbs from -1000 at u = 0 to 0 at u = 100, so u = 50 gives -500. The
    // collinear case has no single plane: the expected 10 is not the line's own height at (10,
    // 10), which would be 2, but the height of a level plane.
    const PlaneCase cases[] = {
        {make_point(0, 0, 0), make_point(100, 100, 100), make_point(100, 0, 0), 60, 30, 30},       // z = v
        {make_point(0, 0, 50), make_point(100, 100, 250), make_point(100, 0, 250), 25, 10, 100},   // z = 2u + 50
        {make_point(0, 0, 7), make_point(100, 100, 7), make_point(100, 0, 7), 70, 20, 7},          // flat
        {make_point(0, 0, 0), make_point(50, 50, 10), make_point(100, 100, 20), 10, 10, 10},       // collinear in space
        {make_point(0, 0, -1000), make_point(100, 100, 0), make_point(100, 0, 0), 50, 25, -500},   // z = 10u - ...
    };
    for (const PlaneCase& c : cases) {
        OneTriangle one({c.p0, c.p1, c.p2});
        // The starting z differs from each expected height, so a call that reported success
        // without writing z would be noticed.
        TinCorner p{c.u, c.v, 12345};
        int32_t hint = 1;
        EXPECT_EQ(tin_interpolate(&p, &hint, &one.tin), 1);
        EXPECT_EQ(p.z, c.z) << c.u << "," << c.v;
    }
}

TEST(TrianglePlane, UnitNormalTowardsIncreasingZ) {
    TinPoint p0 = make_point(0, 0, 0), p1 = make_point(100, 100, 100), p2 = make_point(100, 0, 0);
    double A, B, C, D;
    triangle_plane(&A, &B, &C, &D, &p0, &p1, &p2);
    EXPECT_EQ(A, 0.0);
    // Here z = v, so the normal is (0, -1, 1) divided by its length, the root of 2. C comes out
    // positive, which fixes the sign of the whole normal.
    EXPECT_DOUBLE_EQ(B, -std::sqrt(0.5));
    EXPECT_DOUBLE_EQ(C, std::sqrt(0.5));
    EXPECT_NEAR(D, 0.0, 1e-12);
    TinPoint q = make_point(0, 0, 3);
    // Three equal corners span no plane. The result is then the level one, A u + B v + C z = D
    // with C = 1 and D = 3, the height of the corners.
    triangle_plane(&A, &B, &C, &D, &q, &q, &q);
    EXPECT_EQ(A, 0.0);
    EXPECT_EQ(B, 0.0);
    EXPECT_EQ(C, 1.0);
    EXPECT_EQ(D, 3.0);
}

TEST(TinInterpolate, VerticalPlaneKeepsZAndSucceeds) {
    // In plan the corners share the line u = v, but the middle one is higher, so they do span a
    // plane in space. It is vertical and has no single z at (20, 20), hence the old z stays.
    OneTriangle one({make_point(0, 0, 0), make_point(50, 50, 10), make_point(100, 100, 0)});
    TinCorner p{20, 20, 777};
    int32_t hint = 1;
    EXPECT_EQ(tin_interpolate(&p, &hint, &one.tin), 1);
    EXPECT_EQ(p.z, 777);
}

TEST(TinInterpolate, NoTinOrNoTrianglesGivesNothing) {
    TinCorner p{1, 2, 3};
    int32_t hint = 1;
    EXPECT_EQ(tin_interpolate(&p, &hint, nullptr), 0);
    Tin empty;
    tin_reset(&empty);
    EXPECT_EQ(tin_interpolate(&p, &hint, &empty), 0);
    EXPECT_EQ(p.z, 3);
    EXPECT_EQ(hint, 1);
}

TEST(TinInterpolate, HintOutOfRangeStartsAtTriangleOne) {
    TinFixture f;
    ASSERT_EQ(f.frame({make_point(0, 0)}), 1);
    // Right of the diagonal and below the frame: triangle 1 reports it when the
    // walk starts there (its outer edges are not tested in the first step).
    for (int32_t start : {0, -4, 3, 1}) {
        // The frame has only triangles 1 and 2, so 0, -4 and 3 are no valid start. Each must give
        // the same result as a start at 1, with the hint corrected to 1.
        TinCorner p{3000, -6000, 9};
        int32_t hint = start;
        EXPECT_EQ(tin_interpolate(&p, &hint, &f.tin), 1) << start;
        EXPECT_EQ(hint, 1);
        EXPECT_EQ(p.z, 0);
    }
    TinCorner p{3000, -6000, 9};
    int32_t hint = 2;  // from triangle 2 the walk leaves the frame: no triangle
    EXPECT_EQ(tin_interpolate(&p, &hint, &f.tin), 0);
    EXPECT_EQ(hint, 2);
    EXPECT_EQ(p.z, 9);
}

TEST(TinInterpolate, ExcludedTriangleGivesNothingButKeepsTheHint) {
    TinFixture f;
    ASSERT_EQ(f.frame({make_point(0, 0)}), 1);
    f.tin.triangles[2].state = kTriangleExcluded;
    // The position lies above the diagonal u = v, so the walk from triangle 1 ends in triangle 2.
    // The hint is updated although no height is given, and one location without a scan is counted.
    TinCorner p{-100, 100, 9};
    int32_t hint = 1;
    EXPECT_EQ(tin_interpolate_counted(&f.ctx, &p, &hint, &f.tin), 0);
    EXPECT_EQ(hint, 2);
    EXPECT_EQ(p.z, 9);
    EXPECT_EQ(f.ctx.stats.locate_calls, 1);
    EXPECT_EQ(f.ctx.stats.exhaustive_scans, 0);
}

TEST(RoundHalfAway, HalvesGoAwayFromZero) {
    // 2147483647.4 still rounds to a value that fits. Results outside the int32_t range and NaN
    // both give INT32_MIN, whatever the sign of the input.
    const struct {
        double x;
        int32_t r;
    } cases[] = {{2.5, 3},   {-2.5, -3},   {2.49, 2},          {-0.4, 0},          {0.5, 1},
                 {-0.5, -1}, {1e-9, 0},    {-1e-9, 0},         {2147483647.4, INT32_MAX},
                 {1e300, INT32_MIN}, {-1e300, INT32_MIN}, {std::nan(""), INT32_MIN}};
    for (const auto& c : cases) EXPECT_EQ(round_half_away(c.x), c.r) << c.x;
}

}  // namespace
}  // namespace vork
