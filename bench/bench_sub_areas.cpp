// Sub-areas of one square: a survey's observations added to the square's
// sub-areas and written as grid lines, in the dense form (every sub-area)
// and the sparse form (observed sub-areas only), for a 100 m square at cell
// sizes from 5 m down to 2 cm. The observations lie on a 1 m lattice of
// points, so the observed sub-areas stay few however small the cell.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "run/sub_area_commit.h"
#include "stats/file_settings.h"
#include "stats/run_totals.h"
#include "stats/square_state.h"

namespace {

constexpr int32_t kUnitsPerMetre = 100;
constexpr int32_t kSquareUnits = 100 * kUnitsPerMetre;

void sub_areas(benchmark::State& bench, bool sparse) {
    const double cell = static_cast<double>(bench.range(0)) / 100.0;  // units, given in hundredths
    const int32_t cells = static_cast<int32_t>(kSquareUnits / cell) + 1;
    vork::FileSettings settings{};
    settings.header.units_per_metre = kUnitsPerMetre;
    settings.cell_size = cell;
    vork::RunTotals totals{};
    vork::reset_run_totals(&totals);
    FILE* sink = std::fopen("/dev/null", "w");
    const int32_t points = 100 * 100;
    for (auto _ : bench) {
        vork::SquareState state{};
        int ok = sparse ? vork::alloc_sparse_sub_areas(&state, cells, cells, points)
                        : vork::alloc_square_matrices(&state, cells, cells);
        if (!ok) {
            bench.SkipWithError("out of memory");
            break;
        }
        for (int32_t y = 0; y < 100; ++y)
            for (int32_t x = 0; x < 100; ++x) {
                int32_t i = static_cast<int32_t>(y * kUnitsPerMetre / cell);
                int32_t j = static_cast<int32_t>(x * kUnitsPerMetre / cell);
                vork::add_sub_area_observation(&state, i, j, 0.01 * ((x + y) % 7));
                vork::add_sub_area_observation(&state, i, j, 0.02);
            }
        vork::commit_sub_areas(sink, points, &state, &settings, &totals, nullptr);
        vork::free_square_matrices(&state);
    }
    std::fclose(sink);
    vork::free_run_totals(&totals);
    bench.counters["sub_areas"] = static_cast<double>(cells) * cells;
}

void BM_DenseSubAreas(benchmark::State& bench) { sub_areas(bench, false); }
void BM_SparseSubAreas(benchmark::State& bench) { sub_areas(bench, true); }

// Cell sizes in hundredths of a unit at 100 units per metre: 5 m, 1 m, 10 cm, 5 cm, 2.45 cm, 2 cm.
BENCHMARK(BM_DenseSubAreas)->Arg(50000)->Arg(10000)->Arg(1000)->Arg(500)->Arg(245)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SparseSubAreas)->Arg(50000)->Arg(10000)->Arg(1000)->Arg(500)->Arg(245)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
