// Tests of the regular grid of sub-areas: the pixel of a centre (floor, also
// below zero), north-up orientation, sub-areas sharing a pixel combined from
// their sums in run order, nodata where nothing fell, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "base/numeric.h"
#include "output/output.h"
#include "output/raster_grid.h"

namespace {

struct Grid {
    vork::RasterAccumulator acc{};
    vork::RasterGrid grid{};
    vork::RunError error = {VORK_OK, ""};
    explicit Grid(double pixel) { vork::raster_accumulator_init(&acc, pixel); }
    ~Grid() {
        vork::free_raster_grid(&grid);
        vork::free_raster_accumulator(&acc);
    }
    int build() { return vork::build_raster_grid(&acc, &grid, &error); }
    double obs(int r, int c) const { return grid.obs[r * grid.columns + c]; }
};

TEST(RasterGrid, APixelHoldsTheCentresFromItsLowerEdgeOn) {
    struct Case {
        double coordinate, pixel;
        int64_t index;
    } cases[] = {{0.0, 5.0, 0}, {4.999, 5.0, 0}, {5.0, 5.0, 1}, {-0.001, 5.0, -1},
                 {-5.0, 5.0, -1}, {-5.001, 5.0, -2}, {123456.5, 2.5, 49382}};
    for (const Case& c : cases) {
        int64_t index = 0;
        ASSERT_EQ(vork::raster_pixel_index(c.coordinate, c.pixel, &index), 1);
        EXPECT_EQ(index, c.index) << c.coordinate;
    }
    int64_t index;
    EXPECT_EQ(vork::raster_pixel_index(NAN, 5.0, &index), 0);
    EXPECT_EQ(vork::raster_pixel_index(1e300, 5.0, &index), 0);
}

// The conversions through int32 halves (SSE2 on 32-bit x86) against the
// direct ones, here compiled for x86-64, across the halves' boundaries, both
// signs, and where int64 to double must round.
TEST(Int64Conversions, ThroughHalvesEqualTheDirectConversions) {
    const int64_t values[] = {0, 1, -1, 1073741823, 1073741824, -1073741824, -1073741825,
                              (int64_t{1} << 53) - 1, (int64_t{1} << 53) + 1, -((int64_t{1} << 53) + 3),
                              (int64_t{1} << 60) + 12345, -(int64_t{1} << 60) - 777, 4503599627370495};
    for (int64_t v : values) EXPECT_EQ(vork::int64_to_double(v), static_cast<double>(v)) << v;
    const double wholes[] = {0.0, -0.0, 1.0, -1.0, 1073741824.0, -1073741825.0, 4503599627370495.0,
                             -4503599627370495.0, 123456789012.0};
    for (double w : wholes) EXPECT_EQ(vork::whole_double_to_int64(w), static_cast<int64_t>(w)) << w;
}

TEST(RasterGrid, RowsRunFromNorthAndColumnsFromWest) {
    Grid g(5.0);
    vork::raster_add_sums(&g.acc, 102.5, 12.5, 0.01, 1);   // column 20, row 2
    vork::raster_add_sums(&g.acc, 112.5, 2.5, 0.04, 4);    // column 22, row 0
    ASSERT_EQ(g.build(), 1) << g.error.text;
    EXPECT_EQ(g.grid.min_column, 20);
    EXPECT_EQ(g.grid.max_row, 2);
    EXPECT_EQ(g.grid.columns, 3);
    EXPECT_EQ(g.grid.rows, 3);
    EXPECT_EQ(g.obs(0, 0), 1.0);   // north-west
    EXPECT_EQ(g.obs(2, 2), 4.0);   // south-east
    int empty = 0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) empty += g.obs(r, c) == 0.0;
    EXPECT_EQ(empty, 7);
    EXPECT_EQ(vork::raster_pixel_rms(&g.grid, 2, 2), 0.1);
}

// Two squares' sub-area grids are offset by 1.3 m; their sub-areas at 98.8
// and 101.2 share no pixel, but a third at 99.9 falls with the first.
TEST(RasterGrid, SubAreasSharingAPixelCombineFromTheirSumsInRunOrder) {
    Grid g(5.0);
    vork::raster_add_sums(&g.acc, 98.8, 1.0, 0.0009, 3);
    vork::raster_add_sums(&g.acc, 101.2, 1.0, 0.0100, 2);
    vork::raster_add_sums(&g.acc, 99.9, 1.0, 0.0300, 5);
    ASSERT_EQ(g.build(), 1) << g.error.text;
    ASSERT_EQ(g.grid.columns, 2);
    EXPECT_EQ(g.obs(0, 0), 8.0);
    EXPECT_EQ(vork::raster_pixel_rms(&g.grid, 0, 0), std::sqrt((0.0009 + 0.0300) / 8.0));
    EXPECT_EQ(vork::raster_pixel_rms(&g.grid, 0, 1), std::sqrt(0.0100 / 2.0));
}

TEST(RasterGrid, ACellGoesToThePixelOfItsGridLineCentre) {
    // upm 100, cell 200 units, sub-area grid anchored at u 1000, v -5000:
    // sub-area (0, 0) has its centre at x 49, y 11 (metres).
    vork::FileSettings settings{};
    settings.header.units_per_metre = 100;
    settings.cell_size = 200.0;
    vork::SquareState state{};
    state.square_min_u = 1000.0;
    state.square_min_v = -5000.0;
    vork::SubAreaValue value = {0, 0, 0.0008, 2.0};
    vork::SubAreaRms cell;
    vork::compute_sub_area_rms(&state, &settings, &value, &cell);
    EXPECT_EQ(cell.x, 49.0);
    EXPECT_EQ(cell.y, 11.0);
    EXPECT_EQ(cell.rms, 0.02);
    EXPECT_EQ(cell.bin, 20);
    Grid g(2.0);
    ASSERT_EQ(vork::raster_add_cell(&g.acc, &cell), 1);
    ASSERT_EQ(g.build(), 1);
    EXPECT_EQ(g.grid.min_column, 24);
    EXPECT_EQ(g.grid.max_row, 5);
    EXPECT_EQ(vork::raster_pixel_rms(&g.grid, 0, 0), cell.rms);
}

TEST(RasterGrid, HistogramBinsOfTheCellFollowTheTruncatedMillimetres) {
    struct Case {
        double rms;
        int32_t bin;
    } cases[] = {{0.0, 0}, {0.0125, 12}, {0.9995, 999}, {1.0, -1}, {3.0, -1}};
    for (const Case& c : cases) {
        vork::FileSettings settings{};
        settings.header.units_per_metre = 1;
        settings.cell_size = 1.0;
        vork::SquareState state{};
        vork::SubAreaValue value = {0, 0, c.rms * c.rms, 1.0};
        vork::SubAreaRms cell;
        vork::compute_sub_area_rms(&state, &settings, &value, &cell);
        EXPECT_EQ(cell.bin, c.bin) << c.rms;
    }
}

TEST(RasterGrid, AnEmptyRunGivesOneEmptyPixel) {
    Grid g(5.0);
    ASSERT_EQ(g.build(), 1);
    EXPECT_EQ(g.grid.columns, 1);
    EXPECT_EQ(g.grid.rows, 1);
    EXPECT_EQ(g.obs(0, 0), 0.0);
}

TEST(RasterGrid, AGridOfMoreThanAHundredMillionPixelsIsRefused) {
    Grid g(0.5);
    vork::raster_add_sums(&g.acc, 0.0, 0.0, 0.0, 1);
    vork::raster_add_sums(&g.acc, 6000.0, 5000.0, 0.0, 1);
    EXPECT_EQ(g.build(), 0);
    EXPECT_NE(std::strstr(g.error.text, "12001 x 10001 pixels"), nullptr) << g.error.text;
    EXPECT_EQ(g.grid.sum_dz2, nullptr);
}

TEST(RasterGrid, ACentreTooFarOutMakesTheRasterFail) {
    Grid g(5.0);
    EXPECT_EQ(vork::raster_add_sums(&g.acc, INFINITY, 0.0, 0.0, 1), 0);
    EXPECT_EQ(g.build(), 0);
    EXPECT_NE(std::strstr(g.error.text, "too far out"), nullptr);
}

}  // namespace
