// Tests of the sub-area output of one square: the 50-point gate, the centre
// of each sub-area in the file's metres, the RMS and its histogram bin, the
// order of the lines and the release of the square's matrices with its result.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "compare/compare.h"
#include "fixture.h"
#include "run/sub_area_commit.h"
#include "stats/file_settings.h"
#include "stats/run_totals.h"
#include "stats/square_state.h"

namespace {

struct SquareOutput {
    vork::FileSettings settings{};
    vork::SquareState state{};
    vork::RunTotals totals{};
    int32_t point_count = 0;

    // upm 100, a cell of 200 units, sub-area grid anchored at (1000, -5000).
    SquareOutput(int32_t rows, int32_t columns, int32_t count) {
        vork::reset_run_totals(&totals);
        settings.header.units_per_metre = 100;
        settings.cell_size = 200.0;
        settings.square_size = 10000.0;
        state.square_min_u = 1000.0;
        state.square_min_v = -5000.0;
        EXPECT_EQ(vork::alloc_square_matrices(&state, rows, columns), 1);
        point_count = count;
    }
    ~SquareOutput() {
        vork::free_square_matrices(&state);
        vork::free_run_totals(&totals);
    }
    void cell(int32_t i, int32_t j, double sum_dz2, double obs) {
        state.cell_sum_dz2[i][j] = sum_dz2;
        state.cell_obs[i][j] = obs;
    }
    // Runs the output; returns the grid lines it wrote.
    std::string write() {
        FILE* f = std::tmpfile();
        EXPECT_NE(f, nullptr);
        vork::commit_sub_areas(f, point_count, &state, &settings, &totals, nullptr);
        std::string text = vork_test::rewound_text(f);
        std::fclose(f);
        return text;
    }
    int histogram_total() const {
        int total = 0;
        for (int b = 0; b < vork::kHistogramBins; ++b) total += totals.rms_histogram[b];
        return total;
    }
};

TEST(SquareRms, CentreOfASubAreaInMetres) {
    struct Case {
        double x_offset, y_offset;
        const char* line;
    };
    const Case cases[] = {
        {0, 0, "49.000 11.000 0.100\n"},
        {500, 300, "44.000 8.000 0.100\n"},
    };
    for (const Case& c : cases) {
        SquareOutput o(1, 1, 50);
        o.settings.header.x_offset = c.x_offset;
        o.settings.header.y_offset = c.y_offset;
        o.cell(0, 0, 0.04, 4.0);
        EXPECT_EQ(o.write(), c.line);
    }
    // Sub-area (1, 2): y and x step by one cell each, x downwards.
    SquareOutput o(2, 3, 50);
    o.cell(1, 2, 0.01, 1.0);
    EXPECT_EQ(o.write(), "45.000 13.000 0.100\n");
}

TEST(SquareRms, RmsBins) {
    struct Case {
        double rms;
        int bin;  // -1: no bin
        const char* rms_text;
    };
    const Case cases[] = {
        {0.0, 0, "0.000"},
        {0.0125, 12, "0.013"},
        {0.9995, 999, "1.000"},
        {1.0, -1, "1.000"},
        {2.5, -1, "2.500"},
    };
    for (const Case& c : cases) {
        SquareOutput o(1, 1, 50);
        o.cell(0, 0, c.rms * c.rms, 1.0);
        std::string text = o.write();
        EXPECT_EQ(text, std::string("49.000 11.000 ") + c.rms_text + "\n") << c.rms;
        if (c.bin >= 0) {
            EXPECT_EQ(o.totals.rms_histogram[c.bin], 1) << c.rms;
            EXPECT_EQ(o.histogram_total(), 1) << c.rms;
        } else {
            EXPECT_EQ(o.histogram_total(), 0) << c.rms << ": a line but no bin";
        }
    }
}

TEST(SquareRms, FiftyPointGate) {
    for (int32_t count : {10, 49, 50, 51}) {
        SquareOutput o(1, 2, count);
        o.cell(0, 0, 0.01, 1.0);
        o.cell(0, 1, 0.04, 1.0);
        std::string text = o.write();
        if (count < 50) {
            EXPECT_EQ(text, "") << count;
            EXPECT_EQ(o.histogram_total(), 0) << count;
        } else {
            EXPECT_EQ(text, "49.000 11.000 0.100\n47.000 11.000 0.200\n") << count;
            EXPECT_EQ(o.totals.rms_histogram[100], 1);
            EXPECT_EQ(o.totals.rms_histogram[200], 1);
        }
    }
}

// The sub-areas go with the square's result, in either form and whatever
// the square's count, once its lines are written.
TEST(SquareRms, TheSquaresResultReleasesItsSubAreas) {
    for (int32_t count : {10, 49, 50}) {
        for (bool sparse : {false, true}) {
            SquareOutput o(1, 2, count);
            vork::SquareResult result;
            vork::init_square_result(&result);
            result.square = o.state;
            o.state = vork::SquareState{};
            if (sparse) {
                vork::free_square_matrices(&result.square);
                ASSERT_EQ(vork::alloc_sparse_sub_areas(&result.square, 1, 2, 2), 1);
                ASSERT_EQ(vork::add_sub_area_observation(&result.square, 0, 1, 0.2), 1);
            }
            FILE* f = std::tmpfile();
            ASSERT_NE(f, nullptr);
            vork::commit_sub_areas(f, count, &result.square, &o.settings, &o.totals, nullptr);
            std::fclose(f);
            vork::release_square_result(&result);
            EXPECT_EQ(result.square.cell_sum_dz2, nullptr) << count;
            EXPECT_EQ(result.square.cell_obs, nullptr) << count;
            EXPECT_EQ(result.square.cells, nullptr) << count;
        }
    }
}

TEST(SquareRms, LinesInRowThenColumnOrderAndOnlyForSubAreasWithData) {
    SquareOutput o(3, 3, 200);
    o.cell(0, 1, 0.01, 1.0);
    o.cell(0, 0, 0.01, 1.0);
    o.cell(1, 1, 0.0, 0.0);     // no data: no line
    o.cell(2, 0, 0.09, 1.0);
    o.cell(1, 2, 0.04, 4.0);
    o.cell(2, 2, 0.0, 3.0);     // differences all 0: a line of RMS 0
    EXPECT_EQ(o.write(),
              "49.000 11.000 0.100\n"
              "47.000 11.000 0.100\n"
              "45.000 13.000 0.100\n"
              "49.000 15.000 0.300\n"
              "45.000 15.000 0.000\n");
    EXPECT_EQ(o.totals.rms_histogram[100], 3);
    EXPECT_EQ(o.totals.rms_histogram[300], 1);
    EXPECT_EQ(o.totals.rms_histogram[0], 1);
}

TEST(SquareRms, HistogramAccumulatesOverSquares) {
    SquareOutput o(1, 1, 50);
    for (int k = 0; k < 3; ++k) {
        if (k > 0) {
            vork::free_square_matrices(&o.state);
            ASSERT_EQ(vork::alloc_square_matrices(&o.state, 1, 1), 1);
        }
        o.cell(0, 0, 0.0025, 1.0);  // 50 mm
        o.write();
    }
    EXPECT_EQ(o.totals.rms_histogram[50], 3);
    EXPECT_EQ(o.histogram_total(), 3);
}

TEST(SquareRms, SquareWithoutMatricesWritesNothing) {
    SquareOutput o(1, 1, 60);
    vork::free_square_matrices(&o.state);
    EXPECT_EQ(o.write(), "");
    EXPECT_EQ(o.histogram_total(), 0);
}

// The sparse form of a square's sub-areas (used when the dense matrices
// would be large) prints the same bytes as the dense one: the same additions
// per sub-area in the same order, the lines in row, column order, the same
// histogram. Observations arrive in a scrambled order, many to a sub-area,
// with differences whose sums depend on their order.
TEST(SquareRms, SparseAndDenseSubAreasPrintTheSameBytes) {
    struct Case {
        int32_t rows, columns, observations, distinct;
    };
    const Case cases[] = {
        {1, 1, 5, 1},            // one sub-area
        {7, 3, 400, 21},         // every sub-area observed
        {1500, 1400, 3000, 900}, // few of many (the sparse form's use)
        {1, 5000, 50, 50},       // one row
        {5000, 1, 50, 50},       // one column
    };
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.rows) + " x " + std::to_string(c.columns);
        SquareOutput dense(c.rows, c.columns, 100);
        SquareOutput sparse(1, 1, 100);
        vork::free_square_matrices(&sparse.state);
        ASSERT_EQ(vork::alloc_sparse_sub_areas(&sparse.state, c.rows, c.columns, c.distinct), 1) << name;
        uint64_t seed = 12345;
        auto next = [&seed] {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            return static_cast<uint32_t>(seed >> 33);
        };
        std::vector<std::pair<int32_t, int32_t>> cells;
        for (int32_t k = 0; k < c.distinct; ++k) {
            int64_t at = (static_cast<int64_t>(k) * 7919) % (static_cast<int64_t>(c.rows) * c.columns);
            cells.push_back({static_cast<int32_t>(at / c.columns), static_cast<int32_t>(at % c.columns)});
        }
        for (int32_t k = 0; k < c.observations; ++k) {
            auto cell = cells[next() % cells.size()];
            double dz = (static_cast<int32_t>(next() % 2001) - 1000) / 997.0;
            ASSERT_EQ(vork::add_sub_area_observation(&dense.state, cell.first, cell.second, dz), 1);
            ASSERT_EQ(vork::add_sub_area_observation(&sparse.state, cell.first, cell.second, dz), 1);
        }
        const std::string dense_lines = dense.write(), sparse_lines = sparse.write();
        EXPECT_NE(dense_lines, "") << name;
        EXPECT_TRUE(dense_lines == sparse_lines) << name << ": the forms print different lines";
        for (int b = 0; b < vork::kHistogramBins; ++b)
            EXPECT_EQ(dense.totals.rms_histogram[b], sparse.totals.rms_histogram[b]) << name << " bin " << b;
    }
}

// The form follows the square's size: dense up to 2^20 sub-areas, sparse
// beyond, so a tiny cell size costs memory per observed sub-area only; a
// full sparse form refuses a further sub-area instead of growing.
TEST(SquareRms, LargeSquaresHoldOnlyTheObservedSubAreas) {
    vork::SquareState state{};
    ASSERT_EQ(vork::alloc_sub_areas(&state, 1024, 1024, 10), 1);
    EXPECT_NE(state.cell_obs, nullptr);
    vork::free_square_matrices(&state);
    ASSERT_EQ(vork::alloc_sub_areas(&state, 1024, 1025, 2), 1);
    EXPECT_EQ(state.cell_obs, nullptr);
    ASSERT_NE(state.cells, nullptr);
    EXPECT_EQ(vork::add_sub_area_observation(&state, 1023, 1024, 0.1), 1);
    EXPECT_EQ(vork::add_sub_area_observation(&state, 0, 0, 0.1), 1);
    EXPECT_EQ(vork::add_sub_area_observation(&state, 1023, 1024, 0.1), 1) << "an observed sub-area takes more";
    EXPECT_EQ(vork::add_sub_area_observation(&state, 5, 5, 0.1), 0) << "a third sub-area beyond the capacity";
    vork::free_square_matrices(&state);
    // Dimensions near the int32 limit: the sparse form costs its capacity only.
    ASSERT_EQ(vork::alloc_sub_areas(&state, INT32_MAX, INT32_MAX, 4), 1);
    EXPECT_EQ(vork::add_sub_area_observation(&state, INT32_MAX - 1, INT32_MAX - 1, 0.5), 1);
    vork::SubAreaCursor cursor;
    vork::SubAreaValue value;
    vork::begin_sub_areas(&state, &cursor);
    ASSERT_EQ(vork::next_sub_area(&state, &cursor, &value), 1);
    EXPECT_EQ(value.row, INT32_MAX - 1);
    EXPECT_EQ(value.column, INT32_MAX - 1);
    EXPECT_EQ(vork::next_sub_area(&state, &cursor, &value), 0);
    vork::free_square_matrices(&state);
}

}  // namespace
