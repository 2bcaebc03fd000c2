// The Tin store: frame margins and corners, growth of the triangle array,
// appending triangles, and the metre-to-unit conversion.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "base/fault.h"
#include "tin_test_util.h"

namespace vork {
namespace {

using test::make_point;
using test::TinFixture;

TEST(TinUnits, RoundsHalfUpWithTheContextFactor) {
    TinContext ctx;
    tin_context_init(&ctx);
    EXPECT_EQ(ctx.tin_units_factor, 100.0);
    EXPECT_EQ(ctx.flip_stack.depth, 0);
    // 1.234 m is 123.4 units, and adding 0.5 gives 123.9, cut to 123. The negative value below
    // becomes -123.4 + 0.5 = -122.9, cut to -122.
    EXPECT_EQ(to_tin_units(&ctx, 1.234), 123);
    EXPECT_EQ(to_tin_units(&ctx, 55.0), 5500);
    EXPECT_EQ(to_tin_units(&ctx, -1.234), -122);  // truncation toward zero after + 0.5
    set_tin_units(&ctx, 1000.0);
    EXPECT_EQ(to_tin_units(&ctx, 5.0), 5000);
    // The product is far outside the int32_t range, and the conversion then gives INT32_MIN.
    set_tin_units(&ctx, 1e300);
    EXPECT_EQ(to_tin_units(&ctx, 5.0), INT32_MIN);
}

// Only margin_m is in metres. The extent and expected_m are in Tin units, 100 to the metre here.
struct MarginCase {
    double margin_m;
    int32_t extent;
    int32_t expected_m;
};

TEST(TinFrame, MarginIsRaisedAndDoubledAtMostTwice) {
    // The margin doubles while the extent is more than 40 times as large, at most twice. 10 m is
    // 1000 units: 40001 exceeds 40000 and gives 2000, and 80001 also exceeds 80000 and gives 4000.
    const MarginCase cases[] = {
        {5.0, 0, 1000},           // 500 units raised to the minimum
        {55.0, 1000, 5500},
        {10.0, 40000, 1000},      // 40 m exactly: no doubling
        {10.0, 40001, 2000},
        {10.0, 80001, 4000},
        {10.0, 200000, 4000},     // no third doubling
        {55.0, 220001, 11000},
    };
    for (const MarginCase& c : cases) {
        TinFixture f;
        // The v extent is half the u extent, so u alone decides the margin, which is then applied
        // to all four sides.
        ASSERT_EQ(f.frame({make_point(100, -50), make_point(100 + c.extent, -50 + c.extent / 2)}, c.margin_m), 1);
        SCOPED_TRACE(c.extent);
        EXPECT_EQ(f.Rmn.u, 100 - c.expected_m);
        EXPECT_EQ(f.Rmn.v, -50 - c.expected_m);
        EXPECT_EQ(f.Rmx.u, 100 + c.extent + c.expected_m);
        EXPECT_EQ(f.Rmx.v, -50 + c.extent / 2 + c.expected_m);
    }
}

TEST(TinFrame, WritesCornersAndTwoTrianglesCoveringTheRectangle) {
    TinFixture f;
    ASSERT_EQ(f.frame({make_point(10, 20, 7), make_point(30, 60, 8), make_point(20, 40, 9)}), 1);
    EXPECT_EQ(f.tin.point_count, 3);
    EXPECT_EQ(f.tin.triangle_count, 2);
    const int32_t lo_u = 10 - 5500, lo_v = 20 - 5500, hi_u = 30 + 5500, hi_v = 60 + 5500;
    const int32_t expected[4][2] = {{lo_u, lo_v}, {hi_u, lo_v}, {hi_u, hi_v}, {lo_u, hi_v}};
    for (int i = 0; i < 4; ++i) {
        // The comparison is byte for byte, so the corners' remaining members must match too, not
        // only u and v.
        TinPoint want = make_point(expected[i][0], expected[i][1], 0, 0);
        EXPECT_EQ(std::memcmp(&f.points[3 + i], &want, sizeof(TinPoint)), 0) << "corner " << i;
    }
    const TinTriangle& t1 = f.tri(1);
    const TinTriangle& t2 = f.tri(2);
    // Neighbour i lies across the edge from vertex i to the next one. The diagonal between points
    // 3 and 5 is edge 0 of triangle 1 and edge 2 of triangle 2, so each names the other there.
    EXPECT_EQ((std::vector<int32_t>{t1.vertex[0], t1.vertex[1], t1.vertex[2], t1.neighbour[0], t1.neighbour[1], t1.neighbour[2]}),
              (std::vector<int32_t>{3, 5, 4, 2, 0, 0}));
    EXPECT_EQ((std::vector<int32_t>{t2.vertex[0], t2.vertex[1], t2.vertex[2], t2.neighbour[0], t2.neighbour[1], t2.neighbour[2]}),
              (std::vector<int32_t>{3, 6, 5, 0, 0, 1}));
    EXPECT_EQ(t1.state, 0);
    EXPECT_EQ(t1.modified, 1);
    EXPECT_EQ(t1.checked, 0);
    EXPECT_EQ(t1.spare_flag, 0);
    EXPECT_EQ(t1.spare_word, -1);
    EXPECT_TRUE(test::mesh_is_valid(f.tin));
    for (int32_t u = lo_u; u <= hi_u; u += 317)
        for (int32_t v = lo_v; v <= hi_v; v += 293)
            EXPECT_TRUE(tin_point_in_triangle(&f.tin, &t1, u, v) || tin_point_in_triangle(&f.tin, &t2, u, v))
                << u << "," << v;
}

struct FirstSizeCase {
    int32_t hint;
    int32_t expected_capacity;
};

TEST(TinGrow, FirstAllocationTakesTheHintOrTheDefault) {
    // Capacity includes the unused slot 0, so a hint below 2 could not hold a single triangle and
    // the default is taken. With a hint of 2 the second push already has to grow the array.
    const FirstSizeCase cases[] = {{0, 2000}, {1, 2000}, {2, 2}, {5000, 5000}};
    for (const FirstSizeCase& c : cases) {
        Tin tin;
        tin_reset(&tin);
        tin.capacity_hint = c.hint;
        EXPECT_EQ(tin_push_triangle(&tin, 0, 1, 2, 0, 0, 0), 1);
        EXPECT_EQ(tin.triangle_capacity, c.expected_capacity) << "hint " << c.hint;
        EXPECT_EQ(tin_push_triangle(&tin, 0, 1, 2, 0, 0, 0), 2);
        tin_free(&tin);
    }
}

TEST(TinGrow, FullArrayGrowsInFixedSteps) {
    Tin tin;
    tin_reset(&tin);
    // 1999 triangles fill slots 1 to 1999 of the default 2000. Each stores its own number as a
    // neighbour, so the check after the growth can tell whether it was carried over.
    for (int32_t i = 1; i <= 1999; ++i) ASSERT_EQ(tin_push_triangle(&tin, 0, 1, 2, i, 0, 0), i);
    EXPECT_EQ(tin.triangle_capacity, 2000);
    EXPECT_EQ(tin_push_triangle(&tin, 0, 1, 2, 2000, 0, 0), 2000);
    // The new capacity is the triangle count plus the step, not the old capacity plus the step:
    // 1999 + 200000.
    EXPECT_EQ(tin.triangle_capacity, 201999);
    for (int32_t i = 1; i <= 2000; ++i) ASSERT_EQ(tin.triangles[i].neighbour[0], i);
    tin_free(&tin);
    EXPECT_EQ(tin.triangles, nullptr);
    // Freeing clears the array pointer but leaves the count, so the count alone does not show that
    // triangles exist.
    EXPECT_EQ(tin.triangle_count, 2000);
    tin_free(&tin);  // no array: nothing happens

    EXPECT_EQ(tin_growth_step(1500000), 200000);
    EXPECT_EQ(tin_growth_step(1500001), 500000);
}

TEST(TinGrow, StepBecomesLargerFromOneAndAHalfMillionTriangles) {
    // Only the bookkeeping matters here: a small block stands for a full array.
    Tin tin;
    tin_reset(&tin);
    // The block has room for slot 0 only, so the test must not read or write any triangle through
    // it. It comes from vork_malloc because tin_grow and tin_free take it over.
    tin.triangles = static_cast<TinTriangle*>(vork_malloc(sizeof(TinTriangle)));
    ASSERT_NE(tin.triangles, nullptr);
    tin.triangle_count = 1500001;
    tin.triangle_capacity = 1500002;
    ASSERT_EQ(tin_grow(&tin), 1);
    // The count is just past the limit, so the larger step applies: 1500001 + 500000.
    EXPECT_EQ(tin.triangle_capacity, 2000001);
    tin_free(&tin);
}

#ifdef VORK_FAULT_INJECTION
TEST(TinGrow, FailedGrowthKeepsArrayCapacityAndCount) {
    Tin tin;
    tin_reset(&tin);
    // Three slots hold two triangles, so the first push allocates before the fault is armed and
    // the third is the one that must grow.
    tin.capacity_hint = 3;
    ASSERT_EQ(tin_push_triangle(&tin, 0, 1, 2, 0, 0, 0), 1);
    TinTriangle* before = tin.triangles;
    fault_arm(1);
    EXPECT_EQ(tin_push_triangle(&tin, 0, 1, 2, 0, 0, 0), 2);  // slot 2 of 3 exists
    EXPECT_EQ(tin_push_triangle(&tin, 0, 1, 2, 0, 0, 0), 0);
    EXPECT_TRUE(fault_fired());
    fault_arm(0);
    EXPECT_EQ(tin.triangles, before);
    EXPECT_EQ(tin.triangle_capacity, 3);
    EXPECT_EQ(tin.triangle_count, 2);
    // The failed push used up no number, so the same push now succeeds as triangle 3.
    EXPECT_EQ(tin_push_triangle(&tin, 0, 1, 2, 0, 0, 0), 3);
    tin_free(&tin);
}

TEST(TinFrame, ReportsWhenItCannotStoreItsTriangles) {
    TinFixture f;
    // The failure hits the first allocation of the triangle array, so frame must report 0 and
    // leave no triangle counted.
    fault_arm(1);
    EXPECT_EQ(f.frame({make_point(0, 0)}), 0);
    fault_arm(0);
    EXPECT_EQ(f.tin.triangle_count, 0);
}
#endif

}  // namespace
}  // namespace vork
