// Reading speed of the point sources: a point file and a LAS file of the
// same 4 M points (a 2 km x 2 km block, two flightlines), read whole into
// records (LAS) and loaded into the square grid (both), from files in the
// system's temporary directory written once per process. Reports points
// per second; the files are in the page cache after the first repetition.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/fault.h"
#include "stats/run_totals.h"
#include "stats/file_settings.h"
#include "points/las_read.h"
#include "points/point_load.h"
#include "points/square_grid.h"

namespace {

using namespace vork;

constexpr int64_t kPoints = 4000000;

std::vector<PointRecord> block_points() {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> coordinate(0, 200000);
    std::vector<PointRecord> points(kPoints);
    for (int64_t i = 0; i < kPoints; ++i) {
        PointRecord& p = points[static_cast<size_t>(i)];
        std::memset(&p, 0, sizeof p);
        p.x = coordinate(rng);
        p.y = coordinate(rng);
        p.z = 10000 + coordinate(rng) / 100;
        p.point_class = static_cast<uint8_t>(2 + (i % 3));
        p.line = static_cast<uint16_t>(1 + (i / 1000) % 2);
    }
    return points;
}

template <typename T>
void put(std::vector<uint8_t>& bytes, size_t at, T value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

std::string temp_path(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/vork_bench_" + std::to_string(getpid()) + "_" + name;
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* out = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
}

// Point file: header and 24-byte tagged entries.
std::string point_file(const std::vector<PointRecord>& points) {
    std::vector<uint8_t> bytes(56 + 24 * points.size(), 0);
    put<int32_t>(bytes, 16, static_cast<int32_t>(points.size()));
    put<int32_t>(bytes, 20, 100);
    put<int32_t>(bytes, 48, 1);
    for (size_t i = 0; i < points.size(); ++i) std::memcpy(bytes.data() + 56 + 24 * i, &points[i], 20);
    std::string path = temp_path("points.bin");
    write_file(path, bytes);
    return path;
}

// LAS 1.2, point format 1 (28-byte records), scale 0.01 m.
std::string las_file(const std::vector<PointRecord>& points) {
    const size_t header = 227, record = 28;
    std::vector<uint8_t> bytes(header + record * points.size(), 0);
    std::memcpy(bytes.data(), "LASF", 4);
    bytes[24] = 1;
    bytes[25] = 2;
    put<uint16_t>(bytes, 94, header);
    put<uint32_t>(bytes, 96, header);
    bytes[104] = 1;
    put<uint16_t>(bytes, 105, record);
    put<uint32_t>(bytes, 107, static_cast<uint32_t>(points.size()));
    for (int axis = 0; axis < 3; ++axis) put<double>(bytes, 131 + 8 * axis, 0.01);
    for (size_t i = 0; i < points.size(); ++i) {
        uint8_t* r = bytes.data() + header + record * i;
        std::memcpy(r, &points[i], 12);
        r[15] = points[i].point_class;
        std::memcpy(r + 18, &points[i].line, 2);
    }
    std::string path = temp_path("points.las");
    write_file(path, bytes);
    return path;
}

struct Files {
    std::string points, las;
    Files() {
        std::vector<PointRecord> p = block_points();
        points = point_file(p);
        las = las_file(p);
    }
    ~Files() {
        std::remove(points.c_str());
        std::remove(las.c_str());
    }
};

const Files& files() {
    static Files f;
    return f;
}

void load(benchmark::State& state, const std::string& path) {
    for (auto _ : state) {
        FileSettings settings{};
        RunTotals totals{};
        SquareGrid grid{};
        reset_run_totals(&totals);
        reset_file_settings(&settings, 5, 5.0, 0.5f);
        int32_t stepI = 0, stepJ = 0;
        RunError error{};
        FILE* stream = std::fopen(path.c_str(), "rb");
        if (!load_point_file(stream, &settings, &totals, &grid, &stepI, &stepJ, &error))
            state.SkipWithError(error.text);
        std::fclose(stream);
        benchmark::DoNotOptimize(grid.square_count);
        free_square_grid(&grid);
        free_file_settings(&settings);
        free_run_totals(&totals);
    }
    state.counters["points/s"] = benchmark::Counter(static_cast<double>(kPoints) * state.iterations(),
                                                    benchmark::Counter::kIsRate);
}

void BM_LoadPointFile(benchmark::State& state) { load(state, files().points); }
void BM_LoadLasFile(benchmark::State& state) { load(state, files().las); }

void BM_ReadLasRecords(benchmark::State& state) {
    for (auto _ : state) {
        FILE* stream = std::fopen(files().las.c_str(), "rb");
        PointFileHeader header;
        PointRecord* records = nullptr;
        RunError error{};
        if (!las_read_file(stream, &header, &records, &error)) state.SkipWithError(error.text);
        std::fclose(stream);
        benchmark::DoNotOptimize(records);
        vork_free(records);
    }
    state.counters["points/s"] = benchmark::Counter(static_cast<double>(kPoints) * state.iterations(),
                                                    benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_LoadPointFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadLasFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLasRecords)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
