// The loader's grid, built in two passes over the file straight into the
// squares, against the grid built from the records read whole through a
// sorted copy: the same extents, tables, squares, counts and every point in
// file order, at several thread counts, on generated and real files; and a
// load failing at any counted call keeps no grid.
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

// A file loaded one of the two ways, with settings and tables as a run's
// first file has them.
struct Loaded {
    vork::FileSettings settings{};
    vork::RunTotals totals{};
    SquareGrid grid{};
    int ok = 0;
    std::string reason;

    Loaded(const std::string& path, int32_t threads, bool through_copy) {
        vork::reset_run_totals(&totals);
        vork::reset_file_settings(&settings, 5, 2.5, 0.5f);
        FILE* stream = std::fopen(path.c_str(), "rb");
        if (!stream) return;
        vork::RunError error{};
        int32_t stepI = 0, stepJ = 0;
        ok = through_copy ? load_through_copy(stream, &error)
                          : vork::load_point_file_threads(stream, threads, &settings, &totals, &grid, &stepI, &stepJ,
                                                          &error);
        reason = error.text;
        std::fclose(stream);
    }
    ~Loaded() {
        vork::free_square_grid(&grid);
        vork::free_file_settings(&settings);
        vork::free_run_totals(&totals);
    }

    int load_through_copy(FILE* stream, vork::RunError* error) {
        vork::PointSource source;
        PointRecord* records = nullptr;
        int done = vork::point_source_open(&source, stream, error);
        if (done) {
            settings.header = source.header.point_header;
            settings.cell_size *= settings.header.units_per_metre;
            settings.square_size *= settings.header.units_per_metre;
            done = vork::point_source_read_all(&source, &records, 1);
        }
        vork::point_source_close(&source);
        int32_t stepI = 0, stepJ = 0;
        done = done && vork::load_point_records(records, settings.header.record_count, &settings, &totals, &grid,
                                                &stepI, &stepJ, error);
        vork::vork_free(records);
        return done;
    }
};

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

std::vector<int32_t> ids(const int32_t* first, int32_t count) { return std::vector<int32_t>(first, first + count); }

// Loads `path` both ways, the loader's at each thread count, and compares.
void expect_loaded_equals_copy(const std::string& path, const std::string& what) {
    Loaded copied(path, 1, true);
    ASSERT_TRUE(copied.ok) << what << ": " << copied.reason;
    for (int32_t threads : {1, 2, 3, 8, 16}) {
        std::string at = what + ", " + std::to_string(threads) + " threads";
        Loaded loaded(path, threads, false);
        ASSERT_TRUE(loaded.ok) << at << ": " << loaded.reason;
        EXPECT_EQ(0, std::memcmp(&copied.settings.header, &loaded.settings.header, sizeof copied.settings.header))
            << at;
        EXPECT_EQ(copied.settings.file_min_u, loaded.settings.file_min_u) << at;
        EXPECT_EQ(copied.settings.file_max_u, loaded.settings.file_max_u) << at;
        EXPECT_EQ(copied.settings.file_min_v, loaded.settings.file_min_v) << at;
        EXPECT_EQ(copied.settings.file_max_v, loaded.settings.file_max_v) << at;
        EXPECT_EQ(ids(copied.settings.strip_ids, copied.settings.strip_count),
                  ids(loaded.settings.strip_ids, loaded.settings.strip_count))
            << at;
        EXPECT_EQ(ids(copied.totals.line_ids, copied.totals.line_count),
                  ids(loaded.totals.line_ids, loaded.totals.line_count))
            << at;
        expect_same_grid(copied.grid, loaded.grid, at);
    }
}

// Writes `records` as a point file and compares the two loads of it.
void expect_file_loaded_equals_copy(const std::vector<PointRecord>& records, const std::string& what) {
    vork_test::TempDir dir;
    std::string path = dir.file("points.bin");
    vork_test::write_point_file(path, vork_test::make_header(kUnitsPerMetre), records);
    expect_loaded_equals_copy(path, what);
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

TEST(SquareGridPasses, EqualsTheSortedCopyOnGeneratedFiles) {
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
    for (const Case& c : cases) expect_file_loaded_equals_copy(*c.records, c.name);
    expect_file_loaded_equals_copy({}, "no points");
    expect_file_loaded_equals_copy({make_point(-7, 3, 1, 2, 1)}, "one point");
}

// Files large enough to be read in several ranges at once: in scan order,
// with more flightlines in each range than a range keeps (they are entered
// by a second reading), and spread over so many squares that the squares'
// tables allow fewer ranges than threads.
TEST(SquareGridPasses, EqualsTheSortedCopyInRangesOfALargeFile) {
    std::vector<PointRecord> scan = scan_survey(12, 100000, 13);
    std::vector<PointRecord> many_lines = scan;
    for (size_t k = 0; k < many_lines.size(); ++k) many_lines[k].line = static_cast<uint16_t>(k % 3000);
    std::vector<PointRecord> spread;
    std::mt19937 random(17);
    for (int32_t k = 0; k < 600000; ++k)
        spread.push_back(make_point(static_cast<int32_t>(random() % 10000000u) - 5000000,
                                    static_cast<int32_t>(random() % 10000000u), k, 2, static_cast<uint16_t>(k / 7000)));
    expect_file_loaded_equals_copy(scan, "scan order");
    expect_file_loaded_equals_copy(many_lines, "3000 flightlines in turn");
    expect_file_loaded_equals_copy(spread, "a million squares");
}

TEST(SquareGridPasses, EqualsTheSortedCopyOnRealFiles) {
    const std::string data = std::string(VORK_SHARED_DIR) + "/data/";
    if (!vork_test::file_exists(data + "sample_c.las")) GTEST_SKIP() << "no shared data at " << data;
    for (const char* name : {"sample_c.las", "faceraster.las", "mvk-thin.las", "autzen-thin.las",
                             "laz/autzen_trim.las", "laz/point-color-time.las",
                             // decoded on several threads, binned in ranges of the records
                             "laz/faceraster.laz", "laz/append-bug.laz", "laz/extra-byte-blocks-f8.laz"})
        if (vork_test::file_exists(data + name)) expect_loaded_equals_copy(data + name, name);
}

#ifdef VORK_FAULT_INJECTION
// Every counted call of the load failing in turn: the load reports the lack
// of memory and keeps no grid (the sanitizer build sees nothing leak); once
// no call fails, the grid is the sorted copy's.
TEST(SquareGridPasses, ALoadFailingAtAnyCallKeepsNoGrid) {
    std::vector<PointRecord> records = scan_survey(3, 5000, 5);
    std::shuffle(records.begin(), records.end(), std::mt19937(2));
    vork_test::TempDir dir;
    std::string path = dir.file("points.bin");
    vork_test::write_point_file(path, vork_test::make_header(kUnitsPerMetre), records);
    Loaded copied(path, 1, true);
    ASSERT_TRUE(copied.ok);
    int built = 0;
    for (long n = 1; !built && n < 200; ++n) {
        vork::fault_arm(n);
        Loaded loaded(path, 3, false);
        vork::fault_arm(0);
        if (loaded.ok) {
            built = 1;
            expect_same_grid(copied.grid, loaded.grid, "after " + std::to_string(n - 1) + " failures");
            continue;
        }
        EXPECT_NE(loaded.reason.find("out of memory"), std::string::npos) << n << ": " << loaded.reason;
        EXPECT_EQ(loaded.grid.square_count, 0) << n;
        EXPECT_EQ(loaded.grid.storage, nullptr) << n;
    }
    EXPECT_TRUE(built);
}
#endif

}  // namespace
