// Triangulation speed on points laid out as an airborne scanner lays them:
// scan lines zig-zagging across a 300 m swath at 8 points per square metre
// (100 units per metre), with a little jitter and a gently varying surface.
// Reports points per second, flips per point, and the shares of locations
// whose walk failed: those that scanned all triangles and those answered
// without a scan because the position lies beyond every vertex. The order
// benchmarks compare scan order with shuffled points, and report the share
// of locations answered from a grid start (grid_share) and of those that
// had to walk on from the hint (hint_walk_share), with the steps of each
// per location.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "tin/tin_internal.h"

namespace {

using namespace vork;

constexpr double kUnitsPerMetre = 100.0;
constexpr double kSwathMetres = 300.0;
constexpr double kSpacingMetres = 0.35355339059327373;  // 8 points per square metre

// n scanner points in scan order; `offset` shifts the pattern (another strip).
std::vector<TinPoint> scanner_points(int64_t n, uint32_t seed, int32_t offset, double swath_m = kSwathMetres) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> jitter(-4, 4);
    const double step = kSpacingMetres * kUnitsPerMetre;
    const int per_line = static_cast<int>(swath_m / kSpacingMetres);
    std::vector<TinPoint> pts(static_cast<size_t>(n) + 4);
    for (int64_t i = 0; i < n; ++i) {
        int64_t line = i / per_line;
        int64_t k = i % per_line;
        if (line % 2 == 1) k = per_line - 1 - k;  // back and forth across the swath
        double across = k * step + offset, along = line * step + 0.3 * k * step / per_line + offset;
        TinPoint& p = pts[static_cast<size_t>(i)];
        p = TinPoint{};
        p.u = static_cast<int32_t>(across) + jitter(rng);
        p.v = static_cast<int32_t>(along) + jitter(rng);
        p.z = static_cast<int32_t>(20000.0 + 800.0 * std::sin(across / 4000.0) + 500.0 * std::cos(along / 6000.0)) +
              jitter(rng);
        p.insert_flag = 1;
    }
    return pts;
}

void bounds(const std::vector<TinPoint>& pts, int64_t n, TinCorner* Rmn, TinCorner* Rmx) {
    *Rmn = TinCorner{pts[0].u, pts[0].v, 0};
    *Rmx = *Rmn;
    for (int64_t i = 1; i < n; ++i) {
        const TinPoint& p = pts[static_cast<size_t>(i)];
        if (p.u < Rmn->u) Rmn->u = p.u;
        if (p.v < Rmn->v) Rmn->v = p.v;
        if (p.u > Rmx->u) Rmx->u = p.u;
        if (p.v > Rmx->v) Rmx->v = p.v;
    }
}

// Frame, insert, optimise and trim, as a strip TIN is prepared.
int build_tin(TinContext* ctx, Tin* tin, std::vector<TinPoint>& pts, int64_t n, double units = kUnitsPerMetre) {
    tin_reset(tin);
    tin->points = pts.data();
    tin->point_count = static_cast<int32_t>(n);
    tin->capacity_hint = static_cast<int32_t>(n);
    TinCorner Rmn, Rmx;
    bounds(pts, n, &Rmn, &Rmx);
    set_tin_units(ctx, units);
    if (!tin_frame(ctx, tin, &Rmn, &Rmx, 55.0)) return 0;
    if (!tin_insert_flagged(ctx, tin, 1)) return 0;
    tin_optimise(ctx, tin);
    tin_release_cache(tin);
    if (!tin_erode_boundary(ctx, tin, 5.0)) return 0;
    tin_exclude_long_edges(tin, units * 5.0 * 5.0 * units);
    return 1;
}

void set_share(benchmark::State& state, const TinStats& stats) {
    double calls = stats.locate_calls ? static_cast<double>(stats.locate_calls) : 1.0;
    state.counters["exhaustive_share"] = static_cast<double>(stats.exhaustive_scans) / calls;
    state.counters["exhaustive_scans"] = static_cast<double>(stats.exhaustive_scans);
    state.counters["skipped_share"] = static_cast<double>(stats.scans_skipped) / calls;
    state.counters["grid_share"] = static_cast<double>(stats.grid_answers) / calls;
    state.counters["hint_walk_share"] = static_cast<double>(stats.path_fallbacks) / calls;
    state.counters["grid_steps"] = static_cast<double>(stats.grid_steps) / calls;
    state.counters["hint_walk_steps"] = static_cast<double>(stats.fallback_steps) / calls;
}

// The orders point files come in: as scanned, or shuffled.
enum BenchOrder : int64_t { kScanOrder = 0, kShuffledOrder = 1 };

// n points of one 100 m square, scanned in zig-zag lines as dense as n
// needs, at `units` per metre; shuffled when asked.
std::vector<TinPoint> square_points(int64_t n, int64_t order, double units, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> jitter(-0.25, 0.25);
    const int64_t per_line = static_cast<int64_t>(std::sqrt(static_cast<double>(n)));
    const double step = 100.0 * units / static_cast<double>(per_line);
    std::vector<TinPoint> pts(static_cast<size_t>(n) + 4);
    for (int64_t i = 0; i < n; ++i) {
        int64_t line = i / per_line, k = i % per_line;
        if (line % 2 == 1) k = per_line - 1 - k;
        double across = (k + jitter(rng)) * step, along = (line + 0.3 * k / per_line + jitter(rng)) * step;
        TinPoint& p = pts[static_cast<size_t>(i)];
        p = TinPoint{};
        p.u = static_cast<int32_t>(across);
        p.v = static_cast<int32_t>(along);
        p.z = static_cast<int32_t>(units * (200.0 + 8.0 * std::sin(across / (40.0 * units)))) +
              static_cast<int32_t>(jitter(rng) * 8.0);
        p.insert_flag = 1;
    }
    if (order == kShuffledOrder) std::shuffle(pts.begin(), pts.begin() + n, rng);
    return pts;
}

void BM_BuildTin(benchmark::State& state) {
    const int64_t n = state.range(0);
    std::vector<TinPoint> pts = scanner_points(n, 1, 0);
    TinContext ctx;
    tin_context_init(&ctx);
    int32_t triangles = 0;
    for (auto _ : state) {
        Tin tin;
        if (!build_tin(&ctx, &tin, pts, n)) state.SkipWithError("out of memory");
        triangles = tin.triangle_count;
        benchmark::DoNotOptimize(tin.triangles);
        tin_free(&tin);
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["triangles"] = triangles;
    state.counters["flips_per_point"] =
        static_cast<double>(ctx.stats.flips) / static_cast<double>(state.iterations() * n);
    set_share(state, ctx.stats);
}
BENCHMARK(BM_BuildTin)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// What each speed path of the triangulation gains: a TIN of n scanner
// points built with PlainPath bits set (arguments: n, bits). The points lie
// within one square at 100 units per metre (a planar Tin); scaled by 10^4
// (10^6 units per metre) the frame is too wide for exact tests, the Tin is
// not planar, and neither settled tests nor the location grid are taken.
void BM_BuildTinPaths(benchmark::State& state) {
    const int64_t n = state.range(0);
    std::vector<TinPoint> pts = scanner_points(n, 1, 0);
    const int64_t scale = state.range(2);
    for (int64_t i = 0; i < n; ++i) {
        pts[static_cast<size_t>(i)].u = static_cast<int32_t>(pts[static_cast<size_t>(i)].u * scale);
        pts[static_cast<size_t>(i)].v = static_cast<int32_t>(pts[static_cast<size_t>(i)].v * scale);
    }
    TinContext ctx;
    tin_context_init(&ctx);
    ctx.plain_paths = static_cast<uint32_t>(state.range(1));
    for (auto _ : state) {
        Tin tin;
        if (!build_tin(&ctx, &tin, pts, n, kUnitsPerMetre * static_cast<double>(scale)))
            state.SkipWithError("out of memory");
        benchmark::DoNotOptimize(tin.triangles);
        tin_free(&tin);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_BuildTinPaths)
    ->ArgNames({"n", "plain", "scale"})
    ->Args({1000000, 0, 1})
    ->Args({1000000, kPlainFlipTests, 1})
    ->Args({1000000, kPlainFlipCache, 1})
    ->Args({1000000, kPlainLocation, 1})
    ->Args({1000000, kAllPlainPaths, 1})
    ->Args({1000000, 0, 10000})
    ->Args({1000000, kAllPlainPaths, 10000})
    ->Unit(benchmark::kMillisecond);

// One square of n points in scan order against the same points shuffled,
// at 100 and 1000 units per metre (arguments: n, order, units per metre).
void BM_BuildSquare(benchmark::State& state) {
    const int64_t n = state.range(0);
    const double units = static_cast<double>(state.range(2));
    std::vector<TinPoint> pts = square_points(n, state.range(1), units, 7);
    TinContext ctx;
    tin_context_init(&ctx);
    for (auto _ : state) {
        Tin tin;
        if (!build_tin(&ctx, &tin, pts, n, units)) state.SkipWithError("out of memory");
        benchmark::DoNotOptimize(tin.triangles);
        tin_free(&tin);
    }
    state.SetItemsProcessed(state.iterations() * n);
    set_share(state, ctx.stats);
}
BENCHMARK(BM_BuildSquare)
    ->ArgNames({"n", "shuffled", "units"})
    ->Args({1000000, kScanOrder, 1000})
    ->Args({1000000, kShuffledOrder, 1000})
    ->Args({2000000, kScanOrder, 1000})
    ->Args({2000000, kShuffledOrder, 1000})
    ->Args({1000000, kScanOrder, 100})
    ->Args({1000000, kShuffledOrder, 100})
    ->Args({2000000, kScanOrder, 100})
    ->Args({2000000, kShuffledOrder, 100})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A scanner strip of n points (the pattern of BM_BuildTin), in scan order
// or shuffled: a survey's strip as a sorted or cloud-optimised file has it.
void BM_BuildStrip(benchmark::State& state) {
    const int64_t n = state.range(0);
    std::vector<TinPoint> pts = scanner_points(n, 1, 0);
    if (state.range(1) == kShuffledOrder) {
        std::mt19937 rng(5);
        std::shuffle(pts.begin(), pts.begin() + n, rng);
    }
    TinContext ctx;
    tin_context_init(&ctx);
    for (auto _ : state) {
        Tin tin;
        if (!build_tin(&ctx, &tin, pts, n)) state.SkipWithError("out of memory");
        benchmark::DoNotOptimize(tin.triangles);
        tin_free(&tin);
    }
    state.SetItemsProcessed(state.iterations() * n);
    set_share(state, ctx.stats);
}
BENCHMARK(BM_BuildStrip)
    ->ArgNames({"n", "shuffled"})
    ->Args({100000, kScanOrder})
    ->Args({100000, kShuffledOrder})
    ->Args({1000000, kScanOrder})
    ->Args({1000000, kShuffledOrder})
    ->Unit(benchmark::kMillisecond);

// Builds a TIN of the first `point_count` of `pts` and interpolates the first
// `probe_count` probes on it, in order, with one hint, as the measurement of
// a square does. (The point vectors hold 4 more entries, room for the frame.)
void interpolate_probes(benchmark::State& state, std::vector<TinPoint> pts, int64_t point_count,
                        const std::vector<TinPoint>& probes, int64_t probe_count) {
    TinContext ctx;
    tin_context_init(&ctx);
    Tin tin;
    if (!build_tin(&ctx, &tin, pts, point_count)) {
        state.SkipWithError("out of memory");
        return;
    }
    ctx.stats = TinStats{};
    int64_t heights = 0;
    for (auto _ : state) {
        int32_t hint = 1;
        for (int64_t i = 0; i < probe_count; ++i) {
            TinCorner p{probes[static_cast<size_t>(i)].u, probes[static_cast<size_t>(i)].v, 0};
            heights += tin_interpolate_counted(&ctx, &p, &hint, &tin);
            benchmark::DoNotOptimize(p.z);
        }
    }
    state.SetItemsProcessed(state.iterations() * probe_count);
    state.counters["height_share"] =
        static_cast<double>(heights) / static_cast<double>(state.iterations() * probe_count);
    set_share(state, ctx.stats);
    tin_free(&tin);
}

void BM_Interpolate(benchmark::State& state) {
    const int64_t n = 1000000;
    interpolate_probes(state, scanner_points(n, 1, 0), n, scanner_points(n, 2, 17), n);
}
BENCHMARK(BM_Interpolate)->Unit(benchmark::kMillisecond);

// Measuring across a 100 m square: a strip that covers only a 25 m corner of
// it, and points of another strip over the whole square, most of which lie
// beyond the corner strip's frame (its points plus 55 m), where every walk
// leaves the mesh.
void BM_InterpolateAcrossSquare(benchmark::State& state) {
    const int64_t corner_n = 5000, square_n = 80000;
    interpolate_probes(state, scanner_points(corner_n, 3, 0, 25.0), corner_n,
                       scanner_points(square_n, 4, 9, 100.0), square_n);
}
BENCHMARK(BM_InterpolateAcrossSquare)->Unit(benchmark::kMillisecond);

// Interpolation of another strip's points in scan order and shuffled.
void BM_InterpolateOrder(benchmark::State& state) {
    const int64_t n = 1000000;
    std::vector<TinPoint> probes = scanner_points(n, 2, 17);
    if (state.range(0) == kShuffledOrder) {
        std::mt19937 rng(9);
        std::shuffle(probes.begin(), probes.begin() + n, rng);
    }
    interpolate_probes(state, scanner_points(n, 1, 0), n, probes, n);
}
BENCHMARK(BM_InterpolateOrder)->ArgName("shuffled")->Arg(kScanOrder)->Arg(kShuffledOrder)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
