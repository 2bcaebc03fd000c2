// Run totals: growable flightline tables and the RMS histogram.
#include "stats/run_totals.h"

#include <cmath>
#include <cstring>

#include "base/fault.h"
#include "base/numeric.h"

namespace vork {

int reset_run_totals(RunTotals* totals) {
    totals->line_count = 0;
    totals->observations = 0;
    std::memset(totals->rms_histogram, 0, sizeof totals->rms_histogram);
    reset_pair_table(&totals->pairs);
    return 1;
}

int32_t line_index(const RunTotals* totals, int32_t line) {
    for (int32_t i = 0; i < totals->line_count; ++i)
        if (totals->line_ids[i] == line) return i;
    return -1;
}

// Grows one table to `capacity` entries of `size` bytes; 0 on failure, the
// old block then stays valid.
static int grow_table(void** table, int32_t capacity, size_t size) {
    uint64_t bytes;
    if (!mul_size(static_cast<uint64_t>(capacity), size, &bytes)) return 0;
    void* grown = vork_realloc(*table, static_cast<size_t>(bytes));
    if (!grown) return 0;
    *table = grown;
    return 1;
}

static int grow_totals(RunTotals* totals) {
    if (totals->line_capacity > INT32_MAX / 2) return 0;
    int32_t capacity = totals->line_capacity ? totals->line_capacity * 2 : 256;
    if (!grow_table(reinterpret_cast<void**>(&totals->line_ids), capacity, sizeof(int32_t)) ||
        !grow_table(reinterpret_cast<void**>(&totals->line_obs), capacity, sizeof(int32_t)) ||
        !grow_table(reinterpret_cast<void**>(&totals->line_sum_dz), capacity, sizeof(double)) ||
        !grow_table(reinterpret_cast<void**>(&totals->line_sum_dz2), capacity, sizeof(double)) ||
        !grow_table(reinterpret_cast<void**>(&totals->line_max_dz), capacity, sizeof(double)))
        return 0;
    totals->line_capacity = capacity;
    return 1;
}

int32_t add_line(RunTotals* totals, int32_t line) {
    if (totals->line_count == totals->line_capacity && !grow_totals(totals)) return -1;
    int32_t i = totals->line_count++;
    totals->line_ids[i] = line;
    totals->line_obs[i] = 0;
    totals->line_sum_dz[i] = 0.0;
    totals->line_sum_dz2[i] = 0.0;
    totals->line_max_dz[i] = 0.0;
    return i;
}

LineSums take_line_sums(const RunTotals* totals, int32_t L) {
    return {totals->line_obs[L], totals->line_sum_dz[L], totals->line_sum_dz2[L], totals->line_max_dz[L]};
}

void put_line_sums(RunTotals* totals, int32_t L, const LineSums* sums, int64_t added) {
    totals->line_obs[L] = sums->observations;
    totals->line_sum_dz[L] = sums->sum_dz;
    totals->line_sum_dz2[L] = sums->sum_dz2;
    totals->line_max_dz[L] = sums->max_dz;
    totals->observations += added;
}

int mirror_line_table(RunTotals* mirror, const RunTotals* totals) {
    std::memset(mirror, 0, sizeof *mirror);
    if (totals->line_capacity == 0) return 1;
    int32_t capacity = totals->line_capacity;
    if (!grow_table(reinterpret_cast<void**>(&mirror->line_ids), capacity, sizeof(int32_t)) ||
        !grow_table(reinterpret_cast<void**>(&mirror->line_obs), capacity, sizeof(int32_t)) ||
        !grow_table(reinterpret_cast<void**>(&mirror->line_sum_dz), capacity, sizeof(double)) ||
        !grow_table(reinterpret_cast<void**>(&mirror->line_sum_dz2), capacity, sizeof(double)) ||
        !grow_table(reinterpret_cast<void**>(&mirror->line_max_dz), capacity, sizeof(double))) {
        free_run_totals(mirror);
        return 0;
    }
    mirror->line_capacity = capacity;
    mirror->line_count = totals->line_count;
    std::memcpy(mirror->line_ids, totals->line_ids, sizeof(int32_t) * static_cast<size_t>(totals->line_count));
    return 1;
}

void free_run_totals(RunTotals* totals) {
    vork_free(totals->line_ids);
    vork_free(totals->line_obs);
    vork_free(totals->line_sum_dz);
    vork_free(totals->line_sum_dz2);
    vork_free(totals->line_max_dz);
    totals->line_ids = totals->line_obs = nullptr;
    totals->line_sum_dz = totals->line_sum_dz2 = totals->line_max_dz = nullptr;
    totals->line_count = totals->line_capacity = 0;
    free_pair_table(&totals->pairs);
}

}  // namespace vork
