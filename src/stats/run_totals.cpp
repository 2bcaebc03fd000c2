// Run totals: growable flightline tables and the RMS histogram.
#include "stats/run_totals.h"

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
