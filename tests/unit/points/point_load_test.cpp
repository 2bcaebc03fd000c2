// Tests of point-file loading and the square grid: header checks, entry
// sizes, extents, the strip and line tables, grid dimensions and which
// square each point lands in.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/fault.h"
#include "stats/run_totals.h"
#include "fixture.h"
#include "stats/file_settings.h"
#include "points/point_load.h"
#include "points/square_grid.h"

namespace {

using vork::PointFileHeader;
using vork::PointRecord;
using vork_test::make_header;
using vork_test::make_point;
using vork_test::TempDir;
using vork_test::write_point_file;

// Overwrites the int32 at `offset` of a file.
void patch_int32(const std::string& path, long offset, int32_t value) {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(offset);
    f.write(reinterpret_cast<const char*>(&value), sizeof value);
}

// One loader's worth of state, as the run keeps it across the files of a run.
struct Loader {
    vork::FileSettings settings{};
    vork::RunTotals totals{};
    vork::SquareGrid grid{};
    int32_t stepI = -1;
    int32_t stepJ = -1;
    char error[vork::kRunErrorSize] = "";  // the reason of the last failed load

    Loader() { vork::reset_run_totals(&totals); }
    ~Loader() {
        vork::free_square_grid(&grid);
        vork::free_file_settings(&settings);
        vork::free_run_totals(&totals);
    }

    // Loads `path` as the run loop does for each point file: settings reset
    // (cell size 2.5 m), then the loader.
    int load(const std::string& path, double cell_size_m = 2.5) {
        vork::free_square_grid(&grid);
        vork::reset_file_settings(&settings, 5, cell_size_m, 0.5f);
        error[0] = '\0';
        FILE* stream = std::fopen(path.c_str(), "rb");
        EXPECT_NE(stream, nullptr) << path;
        if (!stream) return 0;
        vork::RunError failure{};
        int ok = vork::load_point_file(stream, &settings, &totals, &grid, &stepI, &stepJ, &failure);
        std::memcpy(error, failure.text, sizeof error);
        std::fclose(stream);
        return ok;
    }

    // The occupied square at (row, column), or null.
    const vork::Square* square_at(int32_t row, int32_t column) const {
        for (int32_t k = 0; k < grid.square_count; ++k)
            if (grid.squares[k].row == row && grid.squares[k].column == column) return &grid.squares[k];
        return nullptr;
    }

    std::vector<int32_t> strips() const {
        return std::vector<int32_t>(settings.strip_ids, settings.strip_ids + settings.strip_count);
    }
    std::vector<int32_t> lines() const {
        return std::vector<int32_t>(totals.line_ids, totals.line_ids + totals.line_count);
    }
};

// Loads the points from one file written with the given header.
struct LoadedFile {
    TempDir dir;
    Loader loader;
    int result;
    LoadedFile(const PointFileHeader& header, const std::vector<PointRecord>& points) {
        std::string path = dir.file("p.bin");
        write_point_file(path, header, points);
        result = loader.load(path);
    }
};

TEST(PointLoad, SettingsBecomeFileUnits) {
    LoadedFile f(make_header(100), {make_point(0, 0, 0, 2, 1)});
    ASSERT_EQ(f.result, 1) << f.loader.error;
    EXPECT_EQ(f.loader.settings.square_size, 10000.0);
    EXPECT_EQ(f.loader.settings.cell_size, 250.0);
    EXPECT_EQ(f.loader.settings.header.units_per_metre, 100);
}

TEST(PointLoad, TagFlagSetsTheEntrySize) {
    const std::vector<PointRecord> points = {make_point(11, 12, 13, 2, 4), make_point(21, 22, 23, 3, 5),
                                             make_point(31, 32, 33, 4, 6)};
    for (int32_t tag_flag : {1, 7, 0, -1, INT32_MIN}) {
        PointFileHeader header = make_header(100);
        header.tag_flag = tag_flag;
        TempDir dir;
        std::string path = dir.file("p.bin");
        write_point_file(path, header, points);
        size_t entry = tag_flag > 0 ? 24 : 20;
        ASSERT_EQ(std::filesystem::file_size(path), 56 + 3 * entry) << "tag_flag " << tag_flag;
        Loader loader;
        ASSERT_EQ(loader.load(path), 1) << "tag_flag " << tag_flag << ": " << loader.error;
        // All three points in one square, in file order, read at the right offsets.
        ASSERT_EQ(loader.grid.square_count, 1);
        const vork::Square& s = loader.grid.squares[0];
        ASSERT_EQ(s.count, 3);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(s.points[i].x, points[i].x) << "tag_flag " << tag_flag;
            EXPECT_EQ(s.points[i].y, points[i].y) << "tag_flag " << tag_flag;
            EXPECT_EQ(s.points[i].z, points[i].z) << "tag_flag " << tag_flag;
            EXPECT_EQ(s.points[i].line, points[i].line) << "tag_flag " << tag_flag;
        }
    }
}

TEST(PointLoad, RecordsAreCopiedWithTheirUninterpretedBytes) {
    PointRecord p = make_point(5, 6, 7, 9, 3);
    p.reserved0[0] = 0xAB;
    p.reserved0[2] = 0xCD;
    p.reserved1[1] = 0xEF;
    LoadedFile f(make_header(100), {p});
    ASSERT_EQ(f.result, 1) << f.loader.error;
    EXPECT_EQ(std::memcmp(&f.loader.grid.squares[0].points[0], &p, sizeof p), 0);
}

struct BadFileCase {
    const char* name;
    int32_t record_count;      // written into the header
    int32_t units_per_metre;
    int32_t entries;           // entries actually written
    long truncate_by;          // bytes cut off the end afterwards
    const char* reason;        // part of the reason given
};

TEST(PointLoad, BadHeadersAndShortFilesFail) {
    const BadFileCase cases[] = {
        {"fewer entries than the count", 3, 100, 2, 0, "promises 3 points"},
        {"file ends inside the last tag", 2, 100, 2, 2, "promises 2 points"},
        {"file ends inside the last record", 2, 100, 2, 10, "promises 2 points"},
        {"count far beyond the file", INT32_MAX, 100, 1, 0, "promises 2147483647 points"},
        {"negative record count", -1, 100, 1, 0, "negative record count"},
        {"most negative record count", INT32_MIN, 100, 1, 0, "negative record count"},
        {"zero units per metre", 1, 0, 1, 0, "not positive"},
        {"negative units per metre", 1, -100, 1, 0, "not positive"},
    };
    for (const BadFileCase& c : cases) {
        TempDir dir;
        std::string path = dir.file("p.bin");
        std::vector<PointRecord> points;
        for (int32_t i = 0; i < c.entries; ++i) points.push_back(make_point(i, i, i, 2, 1));
        write_point_file(path, make_header(c.units_per_metre), points);
        patch_int32(path, 16, c.record_count);
        if (c.truncate_by)
            std::filesystem::resize_file(path, std::filesystem::file_size(path) - c.truncate_by);
        Loader loader;
        EXPECT_EQ(loader.load(path), 0) << c.name;
        EXPECT_NE(std::string(loader.error).find(c.reason), std::string::npos)
            << c.name << ": " << loader.error;
        EXPECT_EQ(loader.grid.squares, nullptr) << c.name;
        EXPECT_EQ(loader.totals.line_count, 0) << c.name;
    }
}

TEST(PointLoad, ShortHeaderFails) {
    TempDir dir;
    std::string path = dir.file("p.bin");
    std::string bytes(55, '\0');
    vork_test::write_text(path, bytes);
    Loader loader;
    EXPECT_EQ(loader.load(path), 0);
    EXPECT_NE(std::string(loader.error).find("shorter than 56"), std::string::npos) << loader.error;
}

#ifdef VORK_FAULT_INJECTION
// The size check comes before any allocation: a header that promises two
// billion points fails on the size even when the very first allocation
// would fail.
TEST(PointLoad, SizeIsCheckedBeforeAllocating) {
    TempDir dir;
    std::string path = dir.file("p.bin");
    write_point_file(path, make_header(100), {make_point(1, 1, 1, 2, 1)}, INT32_MAX);
    Loader loader;
    vork::fault_arm(1);
    int result = loader.load(path);
    vork::fault_arm(0);
    EXPECT_EQ(result, 0);
    EXPECT_NE(std::string(loader.error).find("promises"), std::string::npos) << loader.error;
}
#endif

TEST(PointLoad, OnlyTheCountedEntriesAreRead) {
    TempDir dir;
    std::string path = dir.file("p.bin");
    write_point_file(path, make_header(100),
                     {make_point(0, 0, 0, 2, 1), make_point(10, 10, 0, 2, 2), make_point(90000, 0, 0, 2, 3)}, 2);
    Loader loader;
    ASSERT_EQ(loader.load(path), 1) << loader.error;
    EXPECT_EQ(loader.stepI, 1);
    EXPECT_EQ(loader.stepJ, 1);
    EXPECT_EQ(loader.strips(), (std::vector<int32_t>{1, 2}));
    ASSERT_EQ(loader.grid.square_count, 1);
    EXPECT_EQ(loader.grid.squares[0].count, 2);
}

TEST(PointLoad, ZeroRecordsLoadAsAnEmptyFile) {
    TempDir dir;
    std::string path = dir.file("p.bin");
    // Entries after the header are not read when the count is 0.
    write_point_file(path, make_header(100), {make_point(0, 0, 0, 2, 1)}, 0);
    Loader loader;
    ASSERT_EQ(loader.load(path), 1) << loader.error;
    EXPECT_EQ(loader.stepI, 0);
    EXPECT_EQ(loader.stepJ, 0);
    EXPECT_EQ(loader.grid.square_count, 0);
    EXPECT_EQ(loader.settings.strip_count, 0);
    EXPECT_EQ(loader.totals.line_count, 0);
}

TEST(PointLoad, ExtentsAreTheExactMinimaAndMaxima) {
    LoadedFile f(make_header(100), {make_point(500, -300, 0, 2, 1), make_point(-700, 900, 0, 2, 1),
                                    make_point(100, 100, 0, 2, 1)});
    ASSERT_EQ(f.result, 1) << f.loader.error;
    EXPECT_EQ(f.loader.settings.file_min_u, -300.0);
    EXPECT_EQ(f.loader.settings.file_max_u, 900.0);
    EXPECT_EQ(f.loader.settings.file_min_v, -500.0);
    EXPECT_EQ(f.loader.settings.file_max_v, 700.0);
}

TEST(PointLoad, ExtentOfXAtInt32MinIsTheWrappedNegation) {
    LoadedFile f(make_header(100), {make_point(0, 0, 0, 2, 1), make_point(INT32_MIN, 0, 0, 2, 1)});
    ASSERT_EQ(f.result, 1) << f.loader.error;
    EXPECT_EQ(f.loader.settings.file_min_v, static_cast<double>(INT32_MIN));
    EXPECT_EQ(f.loader.settings.file_max_v, 0.0);
}

TEST(PointLoad, FlightlinesInOrderOfFirstAppearance) {
    // Interleaved lines, flightline 0 among them, and the largest number a
    // record can hold.
    std::vector<PointRecord> points;
    for (uint16_t line : {5, 7, 5, 9, 7, 0, 65535, 0, 5})
        points.push_back(make_point(static_cast<int32_t>(points.size()), 0, 0, 2, line));
    LoadedFile f(make_header(100), points);
    ASSERT_EQ(f.result, 1) << f.loader.error;
    EXPECT_EQ(f.loader.strips(), (std::vector<int32_t>{5, 7, 9, 0, 65535}));
    EXPECT_EQ(f.loader.lines(), (std::vector<int32_t>{5, 7, 9, 0, 65535}));
}

TEST(PointLoad, SharedFlightlinesCountAgainPerFileButOncePerRun) {
    TempDir dir;
    write_point_file(dir.file("a.bin"), make_header(100),
                     {make_point(0, 0, 0, 2, 3), make_point(1, 0, 0, 2, 1)});
    write_point_file(dir.file("b.bin"), make_header(100),
                     {make_point(0, 0, 0, 2, 2), make_point(1, 0, 0, 2, 1), make_point(2, 0, 0, 2, 3)});
    Loader loader;
    ASSERT_EQ(loader.load(dir.file("a.bin")), 1) << loader.error;
    ASSERT_EQ(loader.load(dir.file("b.bin")), 1) << loader.error;
    EXPECT_EQ(loader.strips(), (std::vector<int32_t>{2, 1, 3}));
    EXPECT_EQ(loader.lines(), (std::vector<int32_t>{3, 1, 2}));
}

TEST(PointLoad, FlightlineTablesGrowPastTwoHundred) {
    TempDir dir;
    // 250 distinct lines in one file, in a scrambled order of appearance.
    std::vector<PointRecord> a;
    std::vector<int32_t> a_order;
    for (int32_t i = 0; i < 250; ++i) {
        int32_t line = (i * 37) % 250;
        a.push_back(make_point(i, 0, 0, 2, static_cast<uint16_t>(line)));
        a.push_back(make_point(i, 1, 0, 2, static_cast<uint16_t>(line)));
        a_order.push_back(line);
    }
    write_point_file(dir.file("a.bin"), make_header(100), a);
    // A second file with 50 of those lines and 50 new ones: 300 in the run.
    std::vector<PointRecord> b;
    for (int32_t line = 200; line < 300; ++line) b.push_back(make_point(line, 0, 0, 2, static_cast<uint16_t>(line)));
    write_point_file(dir.file("b.bin"), make_header(100), b);

    Loader loader;
    ASSERT_EQ(loader.load(dir.file("a.bin")), 1) << loader.error;
    EXPECT_EQ(loader.strips(), a_order);
    EXPECT_EQ(loader.lines(), a_order);
    ASSERT_EQ(loader.load(dir.file("b.bin")), 1) << loader.error;
    ASSERT_EQ(loader.settings.strip_count, 100);
    EXPECT_EQ(loader.settings.strip_ids[0], 200);
    EXPECT_EQ(loader.settings.strip_ids[99], 299);
    ASSERT_EQ(loader.totals.line_count, 300);
    std::vector<int32_t> expected = a_order;
    for (int32_t line = 250; line < 300; ++line) expected.push_back(line);
    EXPECT_EQ(loader.lines(), expected);

    // Far beyond: 1000 lines in one file, every table regrown more than once.
    std::vector<PointRecord> many;
    for (int32_t line = 999; line >= 0; --line) many.push_back(make_point(line, 0, 0, 2, static_cast<uint16_t>(line * 7)));
    write_point_file(dir.file("many.bin"), make_header(100), many);
    Loader fresh;
    ASSERT_EQ(fresh.load(dir.file("many.bin")), 1) << fresh.error;
    ASSERT_EQ(fresh.settings.strip_count, 1000);
    ASSERT_EQ(fresh.totals.line_count, 1000);
    for (int32_t k = 0; k < 1000; ++k) {
        EXPECT_EQ(fresh.settings.strip_ids[k], (999 - k) * 7) << k;
        EXPECT_EQ(fresh.totals.line_ids[k], (999 - k) * 7) << k;
    }
}

// Rows and columns of the grid and the square of each point, upm 100 (S =
// 10000 units).
struct GridCase {
    const char* name;
    std::vector<PointRecord> points;
    int32_t rows, columns;
    // (row, column) of each point, in file order
    std::vector<std::pair<int32_t, int32_t>> squares;
};

TEST(SquareGrid, DimensionsAndSquaresOfPoints) {
    const GridCase cases[] = {
        {"one point", {make_point(123, 456, 0, 2, 1)}, 1, 1, {{0, 0}}},
        {"span below 100 m", {make_point(0, 0, 0, 2, 1), make_point(9999, 9999, 0, 2, 1)}, 1, 1, {{0, 0}, {0, 0}}},
        {"u = file_min_u + S lies in row 1",
         {make_point(0, 0, 0, 2, 1), make_point(0, 10000, 0, 2, 1), make_point(0, 9999, 0, 2, 1)},
         2, 1, {{0, 0}, {1, 0}, {0, 0}}},
        {"exact multiple 2S: three rows, the last only at file_max_u",
         {make_point(0, 0, 0, 2, 1), make_point(0, 19999, 0, 2, 1), make_point(0, 20000, 0, 2, 1)},
         3, 1, {{0, 0}, {1, 0}, {2, 0}}},
        {"largest x lies in column 0, smallest x in the last column",
         {make_point(0, 0, 0, 2, 1), make_point(15000, 0, 0, 2, 1), make_point(5000, 0, 0, 2, 1)},
         1, 2, {{0, 1}, {0, 0}, {0, 1}}},
        {"exact multiple in v", {make_point(0, 0, 0, 2, 1), make_point(-20000, 0, 0, 2, 1)}, 1, 3, {{0, 0}, {0, 2}}},
        {"25000 x 8000 units: 3 rows, 1 column",
         {make_point(-1000, -2000, 0, 2, 1), make_point(7000, 23000, 0, 2, 1), make_point(3000, 8000, 0, 2, 1)},
         3, 1, {{0, 0}, {2, 0}, {1, 0}}},
        {"negative coordinates", {make_point(-30000, -30000, 0, 2, 1), make_point(-10001, -10001, 0, 2, 1)},
         2, 2, {{0, 1}, {1, 0}}},
        // v = -x is int32 negation, as in the strip TINs: -INT_MIN wraps to
        // INT_MIN, the neighbour of -INT_MAX, not 2^31 at the far end.
        {"x = INT_MIN negates to itself, beside x = INT_MAX",
         {make_point(INT32_MIN, 0, 0, 2, 1), make_point(INT32_MAX, 0, 0, 2, 1),
          make_point(INT32_MAX - 10000, 0, 0, 2, 1)},
         1, 2, {{0, 0}, {0, 0}, {0, 1}}},
    };
    for (const GridCase& c : cases) {
        LoadedFile f(make_header(100), c.points);
        ASSERT_EQ(f.result, 1) << c.name << ": " << f.loader.error;
        EXPECT_EQ(f.loader.stepI, c.rows) << c.name;
        EXPECT_EQ(f.loader.stepJ, c.columns) << c.name;
        // Every point sits in its square, and each square holds its points in
        // file order.
        int32_t placed = 0;
        for (size_t i = 0; i < c.points.size(); ++i) {
            const vork::Square* s = f.loader.square_at(c.squares[i].first, c.squares[i].second);
            ASSERT_NE(s, nullptr) << c.name << " point " << i;
            int32_t before = 0;
            for (size_t k = 0; k < i; ++k) before += c.squares[k] == c.squares[i];
            ASSERT_LT(before, s->count) << c.name << " point " << i;
            EXPECT_EQ(std::memcmp(&s->points[before], &c.points[i], sizeof(PointRecord)), 0)
                << c.name << " point " << i;
            ++placed;
        }
        int32_t total = 0;
        for (int32_t k = 0; k < f.loader.grid.square_count; ++k) total += f.loader.grid.squares[k].count;
        EXPECT_EQ(total, placed) << c.name;
    }
}

TEST(SquareGrid, OccupiedSquaresAreSortedByRowThenColumn) {
    // Points scattered over a 4 x 4 grid in a scrambled order.
    std::vector<PointRecord> points;
    for (int32_t k = 0; k < 16; ++k) {
        int32_t cell = (k * 7) % 16;
        points.push_back(make_point(-(cell % 4) * 10000 - 50, (cell / 4) * 10000 + 50, 0, 2, 1));
    }
    points.push_back(make_point(0, 0, 0, 2, 1));  // pins the extents' minimum corner
    LoadedFile f(make_header(100), points);
    ASSERT_EQ(f.result, 1) << f.loader.error;
    ASSERT_EQ(f.loader.grid.square_count, 16);
    for (int32_t k = 0; k < 16; ++k) {
        EXPECT_EQ(f.loader.grid.squares[k].row, k / 4);
        EXPECT_EQ(f.loader.grid.squares[k].column, k % 4);
    }
}

TEST(SquareGrid, FarClustersLeaveOnlyTheirOwnSquares) {
    // Two clusters 10 000 km apart in y: 100 001 rows, two of them occupied.
    std::vector<PointRecord> points;
    for (int32_t i = 0; i < 20; ++i) points.push_back(make_point(i * 100, i * 100, 0, 2, 1));
    for (int32_t i = 0; i < 20; ++i) points.push_back(make_point(i * 100, 1000000000 + i * 100, 0, 2, 2));
    LoadedFile f(make_header(100), points);
    ASSERT_EQ(f.result, 1) << f.loader.error;
    EXPECT_EQ(f.loader.stepI, 100001);
    EXPECT_EQ(f.loader.stepJ, 1);
    ASSERT_EQ(f.loader.grid.square_count, 2);
    EXPECT_EQ(f.loader.grid.squares[0].row, 0);
    EXPECT_EQ(f.loader.grid.squares[0].count, 20);
    EXPECT_EQ(f.loader.grid.squares[1].row, 100000);
    EXPECT_EQ(f.loader.grid.squares[1].count, 20);
}

TEST(SquareGrid, GridsBeyondInt32MaxSquaresAreRefused) {
    // 46340 rows x 46341 columns (2 147 441 940 squares) still fit in int32;
    // 46341 x 46341 do not.
    struct Case {
        int32_t max_x, max_y;
        int result;
    };
    const Case cases[] = {
        {463400000, 463390000, 1},
        {463400000, 463400000, 0},
        {1000000000, 1000000000, 0},  // points 10 000 km apart in both axes
        {INT32_MAX, INT32_MAX, 0},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::string path = dir.file("p.bin");
        write_point_file(path, make_header(100),
                         {make_point(0, 0, 0, 2, 1), make_point(c.max_x, c.max_y, 0, 2, 1)});
        Loader loader;
        EXPECT_EQ(loader.load(path), c.result) << c.max_x << " " << c.max_y;
        if (c.result) {
            EXPECT_EQ(loader.stepI, 46340);
            EXPECT_EQ(loader.stepJ, 46341);
            EXPECT_EQ(loader.grid.square_count, 2);
        } else {
            EXPECT_NE(std::string(loader.error).find("more than 2147483647 squares"), std::string::npos)
                << loader.error;
            EXPECT_EQ(loader.grid.squares, nullptr);
        }
    }
    // The widest extents int32 coordinates allow, at 1 unit per metre: v = -x
    // wraps, so x = INT_MIN gives the smallest v and x = INT_MIN + 1 the largest.
    TempDir dir;
    std::string path = dir.file("p.bin");
    write_point_file(path, make_header(1),
                     {make_point(INT32_MIN, INT32_MIN, 0, 2, 1), make_point(INT32_MIN + 1, INT32_MAX, 0, 2, 1)});
    Loader loader;
    EXPECT_EQ(loader.load(path), 0);
    EXPECT_NE(std::string(loader.error).find("more than"), std::string::npos) << loader.error;
}

#ifdef VORK_FAULT_INJECTION
// Every allocation of the loader can fail: the load then fails with no grid
// left behind, and a later load on the same state works.
TEST(PointLoad, EveryAllocationFailureFailsCleanly) {
    TempDir dir;
    std::string path = dir.file("p.bin");
    std::vector<PointRecord> points;
    for (int32_t i = 0; i < 300; ++i)
        points.push_back(make_point((i * 7919) % 50000, (i * 104729) % 40000, 0, 2, static_cast<uint16_t>(i % 260)));
    write_point_file(path, make_header(100), points);
    Loader reference;
    ASSERT_EQ(reference.load(path), 1);
    for (long n = 1;; ++n) {
        Loader loader;
        vork::fault_arm(n);
        int result = loader.load(path);
        int fired = vork::fault_fired();
        vork::fault_arm(0);
        if (!fired) {
            EXPECT_EQ(result, 1);
            break;
        }
        EXPECT_EQ(result, 0) << "allocation " << n;
        EXPECT_EQ(loader.grid.squares, nullptr) << "allocation " << n;
        EXPECT_NE(std::string(loader.error), "") << "allocation " << n;
        ASSERT_EQ(loader.load(path), 1) << "allocation " << n << " then a clean load";
        EXPECT_EQ(loader.grid.square_count, reference.grid.square_count);
        EXPECT_EQ(loader.lines(), reference.lines());
    }
}
#endif

}  // namespace
