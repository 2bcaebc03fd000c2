// LAZ decoding speed: points per second on one core and on every core, for
// point formats 1, 3, 6 and 8, decoding every field (and, for the layered
// formats, only the fields a run needs). The shared files are small, so a
// benchmark file repeats the chunks of one shared file: the reader's chunk
// list names the same bytes many times, which decodes exactly as that many
// chunks of a large file would (chunks are independent).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/cpu_count.h"
#include "base/fault.h"
#include "file_bytes.h"
#include "points/laz/laz_reader.h"

namespace {

using namespace vork::laz;

constexpr uint64_t kTargetPoints = 20000000;  // points per decoded "file"

struct Workload {
    std::vector<uint8_t> bytes;
    LazReader reader{};
    std::vector<LazChunk> chunks;
    std::vector<uint8_t> records;
    bool ok = false;
    std::string error;
};

// Opens the shared file and repeats its chunks until about kTargetPoints.
Workload* make_workload(const char* name) {
    Workload* w = new Workload;
    w->bytes = vork_test::read_bytes(std::string(VORK_SHARED_DIR) + "/data/laz/" + name);
    if (w->bytes.empty()) {
        w->error = std::string("cannot read ") + name;
        return w;
    }
    LazSource source;
    laz_memory_source(w->bytes.data(), w->bytes.size(), &source);
    vork::RunError error{};
    if (!laz_reader_open(&w->reader, &source, name, &error)) {
        w->error = error.text;
        return w;
    }
    uint64_t file_points = w->reader.info.point_count;
    uint64_t repeats = (kTargetPoints + file_points - 1) / file_points;
    uint64_t first = 0;
    for (uint64_t r = 0; r < repeats; r++) {
        for (uint64_t c = 0; c < w->reader.info.chunk_count; c++) {
            LazChunk chunk = w->reader.chunks[c];
            chunk.first_point = first;
            first += chunk.point_count;
            w->chunks.push_back(chunk);
        }
    }
    vork::vork_free(w->reader.chunks);
    w->reader.chunks = w->chunks.data();
    w->reader.info.chunk_count = w->chunks.size();
    w->reader.info.point_count = first;
    w->records.resize(first * w->reader.info.record_length);
    w->ok = true;
    return w;
}

Workload* workload_for(const char* name) {
    static std::vector<std::pair<std::string, Workload*>> made;
    for (auto& [n, w] : made)
        if (n == name) return w;
    made.emplace_back(name, make_workload(name));
    return made.back().second;
}

void decode(benchmark::State& state, const char* name, uint32_t wanted) {
    Workload* w = workload_for(name);
    if (!w->ok) {
        state.SkipWithError(w->error.c_str());
        return;
    }
    uint32_t threads = static_cast<uint32_t>(vork::threads_to_use(static_cast<int32_t>(state.range(0))));
    vork::RunError error{};
    for (auto _ : state) {
        if (!laz_decode_all(&w->reader, threads, wanted, w->records.data(), &error)) {
            state.SkipWithError(error.text);
            return;
        }
        benchmark::DoNotOptimize(w->records.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * w->reader.info.point_count));
    state.counters["threads"] = threads;
    state.counters["Mpts/s/thread"] = benchmark::Counter(
        static_cast<double>(state.iterations() * w->reader.info.point_count) / 1e6 / threads,
        benchmark::Counter::kIsRate);
}

constexpr uint32_t kRunFields = want_xy | want_z | want_classification | want_point_source;

void format1(benchmark::State& s) { decode(s, "1815.laz", want_all); }
void format3(benchmark::State& s) { decode(s, "autzen_trim.laz", want_all); }
void format6(benchmark::State& s) { decode(s, "1_4_w_evlr.laz", want_all); }
void format6_run_fields(benchmark::State& s) { decode(s, "1_4_w_evlr.laz", kRunFields); }
void format8(benchmark::State& s) { decode(s, "extra-byte-blocks-f8.laz", want_all); }
void format8_run_fields(benchmark::State& s) { decode(s, "extra-byte-blocks-f8.laz", kRunFields); }

// Argument: threads (0: one per CPU this process may use).
#define LAZ_BENCH(fn) BENCHMARK(fn)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()
LAZ_BENCH(format1);
LAZ_BENCH(format3);
LAZ_BENCH(format6);
LAZ_BENCH(format6_run_fields);
LAZ_BENCH(format8);
LAZ_BENCH(format8_run_fields);

}  // namespace

BENCHMARK_MAIN();
