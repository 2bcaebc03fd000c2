// The square grid built in place (the records permuted into square order and
// kept as the grid's storage) against the grid built through a sorted copy:
// the same squares, counts and every point in file order, at several thread
// counts, on generated and real files; and a failed build leaves the records
// as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/fault.h"
#include "fixture.h"
#include "points/point_load.h"
#include "points/point_source.h"
#include "points/square_grid.h"
#include "stats/file_settings.h"
#include "stats/run_totals.h"

namespace {

using vork::PointRecord;
using vork::SquareGrid;
using vork_test::make_point;

constexpr int32_t kUnitsPerMetre = 100;

// Settings with extents and tables as loading gives them, and the grid of
// the sorted copy.
struct CopiedGrid {
    vork::FileSettings settings{};
    vork::RunTotals totals{};
    SquareGrid grid{};
    int ok = 0;

    explicit CopiedGrid(const std::vector<PointRecord>& records) {
        vork::reset_run_totals(&totals);
        vork::reset_file_settings(&settings, 5, 2.5, 0.5f);
        settings.header.units_per_metre = kUnitsPerMetre;
        settings.square_size *= kUnitsPerMetre;
        settings.cell_size *= kUnitsPerMetre;
        vork::RunError error{};
        int32_t stepI = 0, stepJ = 0;
        ok = vork::load_point_records(records.data(), static_cast<int32_t>(records.size()), &settings, &totals,
                                      &grid, &stepI, &stepJ, &error);
    }
    ~CopiedGrid() {
        vork::free_square_grid(&grid);
        vork::free_file_settings(&settings);
        vork::free_run_totals(&totals);
    }
};

PointRecord* copy_block(const std::vector<PointRecord>& records) {
    PointRecord* block = static_cast<PointRecord*>(vork::vork_malloc(sizeof(PointRecord) * (records.size() + 1)));
    if (block && !records.empty()) std::memcpy(block, records.data(), sizeof(PointRecord) * records.size());
    return block;
}

void expect_same_grid(const SquareGrid& want, const SquareGrid& got, const std::string& what) {
    ASSERT_EQ(want.rows, got.rows) << what;
    ASSERT_EQ(want.columns, got.columns) << what;
    ASSERT_EQ(want.square_count, got.square_count) << what;
    for (int32_t k = 0; k < want.square_count; ++k) {
        const vork::Square& a = want.squares[k];
        const vork::Square& b = got.squares[k];
        ASSERT_EQ(a.row, b.row) << what << " square " << k;
        ASSERT_EQ(a.column, b.column) << what << " square " << k;
        ASSERT_EQ(a.count, b.count) << what << " square " << k;
        ASSERT_EQ(0, std::memcmp(a.points, b.points, sizeof(PointRecord) * static_cast<size_t>(a.count)))
            << what << " square " << k;
    }
}

// Builds the grid of `records` both ways at each thread count and compares.
void expect_in_place_equals_copy(const std::vector<PointRecord>& records, const std::string& what) {
    CopiedGrid copied(records);
    ASSERT_TRUE(copied.ok) << what;
    for (int32_t threads : {1, 2, 3, 8}) {
        PointRecord* block = copy_block(records);
        ASSERT_NE(block, nullptr);
        SquareGrid grid{};
        ASSERT_EQ(vork::build_square_grid_in_place(&grid, &copied.settings, block,
                                                   static_cast<int32_t>(records.size()), threads),
                  vork::SquareGridResult::built)
            << what;
        if (records.empty()) vork::vork_free(block);  // a grid of no points keeps no block
        expect_same_grid(copied.grid, grid, what + ", " + std::to_string(threads) + " threads");
        vork::free_square_grid(&grid);
    }
}

// Flightlines flown as strips across a block of squares, points in scan
// order; every point a little different (z, class, reserved bytes), so a
// point out of place shows.
std::vector<PointRecord> scan_survey(int32_t squares_across, int32_t points_per_line, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<PointRecord> records;
    int32_t extent = squares_across * 100 * kUnitsPerMetre;
    for (uint16_t line = 1; line <= 6; ++line) {
        int32_t y0 = (line - 1) * extent / 6;
        for (int32_t k = 0; k < points_per_line; ++k) {
            int32_t x = static_cast<int32_t>(static_cast<int64_t>(extent) * k / points_per_line);
            int32_t y = y0 + static_cast<int32_t>(random() % static_cast<uint32_t>(extent / 3));
            PointRecord p = make_point(x - extent / 2, y, static_cast<int32_t>(random() % 5000), 2, line);
            p.reserved0[0] = static_cast<uint8_t>(k);
            p.reserved1[1] = static_cast<uint8_t>(k >> 8);
            records.push_back(p);
        }
    }
    return records;
}

TEST(SquareGridInPlace, EqualsTheSortedCopyOnGeneratedPoints) {
    std::vector<PointRecord> scan = scan_survey(12, 40000, 7);
    std::vector<PointRecord> shuffled = scan;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(11));
    std::vector<PointRecord> sorted = scan;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const PointRecord& a, const PointRecord& b) { return a.y > b.y; });
    // One point per square over a wide sparse block: many squares, most of
    // them holding one point.
    std::vector<PointRecord> scattered;
    std::mt19937 random(3);
    for (int32_t k = 0; k < 30000; ++k)
        scattered.push_back(make_point(static_cast<int32_t>(random() % 40000000u) - 20000000,
                                       static_cast<int32_t>(random() % 40000000u), k, 2, 9));
    // The frame's ends: x = INT_MIN, whose v = -x wraps to INT_MIN, and INT_MAX.
    std::vector<PointRecord> extremes;
    for (int32_t k = 0; k < 9000; ++k) {
        int32_t x = k % 3 == 0 ? INT_MIN : k % 3 == 1 ? INT_MAX : INT_MIN + 12345 * k;
        extremes.push_back(make_point(x, k % 2 ? 25000 : -3, k, 2, static_cast<uint16_t>(k % 4)));
    }
    std::vector<PointRecord> one_place(20000, make_point(5, 5, 5, 2, 1));
    for (size_t k = 0; k < one_place.size(); ++k) one_place[k].z = static_cast<int32_t>(k);
    struct Case {
        const char* name;
        const std::vector<PointRecord>* records;
    } cases[] = {
        {"scan order", &scan},         {"shuffled", &shuffled},   {"sorted across the lines", &sorted},
        {"one point per square", &scattered}, {"frame ends", &extremes}, {"one position", &one_place},
    };
    for (const Case& c : cases) expect_in_place_equals_copy(*c.records, c.name);
    expect_in_place_equals_copy({}, "no points");
    expect_in_place_equals_copy({make_point(-7, 3, 1, 2, 1)}, "one point");
}

// The records of a real file, as loading reads them.
std::vector<PointRecord> read_records(const std::string& path, int32_t* units_per_metre) {
    std::vector<PointRecord> records;
    FILE* stream = std::fopen(path.c_str(), "rb");
    if (!stream) return records;
    vork::PointSource source;
    vork::RunError error{};
    PointRecord* block = nullptr;
    if (vork::point_source_open(&source, stream, &error) && vork::point_source_read_all(&source, &block, 1)) {
        records.assign(block, block + source.header.point_count);
        *units_per_metre = source.header.point_header.units_per_metre;
    }
    vork::vork_free(block);
    vork::point_source_close(&source);
    std::fclose(stream);
    return records;
}

TEST(SquareGridInPlace, EqualsTheSortedCopyOnRealFiles) {
    const std::string data = std::string(VORK_SHARED_DIR) + "/data/";
    if (!vork_test::file_exists(data + "sample_c.las")) GTEST_SKIP() << "no shared data at " << data;
    for (const char* name : {"sample_c.las", "faceraster.las", "mvk-thin.las", "autzen-thin.las"}) {
        int32_t upm = 0;
        std::vector<PointRecord> records = read_records(data + name, &upm);
        ASSERT_FALSE(records.empty()) << name;
        ASSERT_EQ(upm, kUnitsPerMetre) << name;  // all are in centimetres
        expect_in_place_equals_copy(records, name);
    }
}

#ifdef VORK_FAULT_INJECTION
// Every counted call of the build failing in turn: the build reports the
// lack of memory, keeps no grid and leaves the block's records as they were.
TEST(SquareGridInPlace, AFailedBuildLeavesTheRecordsUntouched) {
    std::vector<PointRecord> records = scan_survey(3, 5000, 5);
    std::shuffle(records.begin(), records.end(), std::mt19937(2));
    CopiedGrid copied(records);
    ASSERT_TRUE(copied.ok);
    int built = 0;
    for (long n = 1; !built && n < 100; ++n) {
        PointRecord* block = copy_block(records);
        ASSERT_NE(block, nullptr);
        SquareGrid grid{};
        vork::fault_arm(n);
        vork::SquareGridResult result =
            vork::build_square_grid_in_place(&grid, &copied.settings, block, static_cast<int32_t>(records.size()), 3);
        vork::fault_arm(0);
        if (result == vork::SquareGridResult::built) {
            built = 1;
            expect_same_grid(copied.grid, grid, "after " + std::to_string(n - 1) + " failures");
            vork::free_square_grid(&grid);
            continue;
        }
        ASSERT_EQ(result, vork::SquareGridResult::out_of_memory) << n;
        EXPECT_EQ(grid.square_count, 0) << n;
        EXPECT_EQ(grid.storage, nullptr) << n;
        EXPECT_EQ(0, std::memcmp(block, records.data(), sizeof(PointRecord) * records.size())) << n;
        vork::vork_free(block);
    }
    EXPECT_TRUE(built);
}
#endif

}  // namespace
