// The cost of the extra outputs per measured difference and per sub-area:
// the pair table's add (a hash lookup and two sums), beside the flightline
// totals' add it accompanies, and the raster accumulator's append.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "output/raster_grid.h"
#include "stats/line_bias.h"
#include "stats/pair_table.h"
#include "stats/run_totals.h"

namespace {

// Differences as the measurement produces them: every point of a strip on
// each of the other strips in turn (four flightlines, so three targets).
void BM_PairAdd(benchmark::State& state) {
    vork::PairTable table{};
    const int32_t lines[4] = {11, 12, 13, 14};
    double dz = 0.001;
    for (auto _ : state) {
        for (int32_t s = 0; s < 4; ++s)
            for (int32_t t = 0; t < 4; ++t) {
                if (t == s) continue;
                dz = -dz * 1.0000001;
                vork::add_pair_difference(&table, lines[s], lines[t], dz, std::fabs(dz) < 0.5);
            }
    }
    benchmark::DoNotOptimize(table.entries[0].all.sum_dz);
    state.SetItemsProcessed(state.iterations() * 12);
    vork::free_pair_table(&table);
}
BENCHMARK(BM_PairAdd);

// The flightline totals' add of the same differences, for scale.
void BM_LineAdd(benchmark::State& state) {
    double sum[4] = {}, sum2[4] = {}, max[4] = {};
    int32_t obs[4] = {};
    double dz = 0.001;
    for (auto _ : state) {
        for (int32_t s = 0; s < 4; ++s)
            for (int32_t t = 0; t < 4; ++t) {
                if (t == s) continue;
                dz = -dz * 1.0000001;
                if (std::fabs(max[s]) < std::fabs(dz)) max[s] = dz;
                sum[s] += dz;
                sum2[s] += dz * dz;
                obs[s] += 1;
            }
        benchmark::DoNotOptimize(sum);
    }
    benchmark::DoNotOptimize(obs);
    state.SetItemsProcessed(state.iterations() * 12);
}
BENCHMARK(BM_LineAdd);

// One sub-area per call, over a 10 km x 10 km survey of 5 m cells, then the
// regular grid built from all of them.
void BM_RasterCollectAndBuild(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    for (auto _ : state) {
        vork::RasterAccumulator acc;
        vork::raster_accumulator_init(&acc, 5.0);
        for (int i = 0; i < side; ++i)
            for (int j = 0; j < side; ++j) vork::raster_add_sums(&acc, j * 5.0 + 1.3, i * 5.0 + 2.1, 0.001, 7);
        vork::RasterGrid grid;
        vork::RunError error = {VORK_OK, ""};
        vork::build_raster_grid(&acc, &grid, &error);
        benchmark::DoNotOptimize(grid.obs);
        vork::free_raster_grid(&grid);
        vork::free_raster_accumulator(&acc);
    }
    state.SetItemsProcessed(state.iterations() * side * side);
}
BENCHMARK(BM_RasterCollectAndBuild)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace

// The line-bias fit at the end of a run of N parallel lines, each
// overlapping its two neighbours and every tenth one crossed by a cross
// line of the block: the dense solve grows with the cube of the lines.
void BM_LineBias(benchmark::State& state) {
    int32_t lines = static_cast<int32_t>(state.range(0));
    vork::RunTotals totals{};
    vork::reset_run_totals(&totals);
    for (int32_t L = 1; L <= lines; ++L) vork::add_line(&totals, L);
    for (int32_t L = 1; L < lines; ++L)
        for (int k = 0; k < 100; ++k) {
            vork::add_pair_difference(&totals.pairs, L, L + 1, 0.001 * (k % 7), 1);
            vork::add_pair_difference(&totals.pairs, L + 1, L, -0.001 * (k % 5), 1);
            if (L % 10 == 0) vork::add_pair_difference(&totals.pairs, L, 1, 0.002, 1);
        }
    for (auto _ : state) {
        vork::LineBias bias;
        benchmark::DoNotOptimize(vork::estimate_line_bias(&totals, 0.01, &bias));
        vork::free_line_bias(&bias);
    }
    vork::free_run_totals(&totals);
}
BENCHMARK(BM_LineBias)->Arg(20)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
