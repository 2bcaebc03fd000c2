// Pair table: a growable entry array in order of first reservation, found
// through an open-addressing hash index on the two flightline numbers, since
// every measured difference looks its pair up.
#include "stats/pair_table.h"

#include <cmath>
#include <cstring>

#include "base/fault.h"
#include "base/numeric.h"

namespace vork {

namespace {

// Fibonacci hashing of the two numbers; the index keeps the top bits.
uint32_t pair_hash(int32_t point_line, int32_t surface_line) {
    uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(point_line)) << 32) |
                   static_cast<uint32_t>(surface_line);
    return static_cast<uint32_t>((key * 0x9e3779b97f4a7c15ULL) >> 32);
}

// Slot of the pair, or of the free slot where it would go.
int32_t probe(const PairTable* table, int32_t point_line, int32_t surface_line) {
    uint32_t mask = static_cast<uint32_t>(table->slot_count - 1);
    uint32_t s = (pair_hash(point_line, surface_line) >> 8) & mask;
    for (;;) {
        int32_t held = table->slots[s];
        if (held == 0) return static_cast<int32_t>(s);
        const PairEntry* e = &table->entries[held - 1];
        if (e->point_line == point_line && e->surface_line == surface_line) return static_cast<int32_t>(s);
        s = (s + 1) & mask;
    }
}

// Rebuilds the hash index at twice the size; 0 when memory is exhausted.
int grow_slots(PairTable* table) {
    if (table->slot_count > INT32_MAX / 4) return 0;
    int32_t slot_count = table->slot_count ? table->slot_count * 2 : 64;
    int32_t* slots = static_cast<int32_t*>(vork_calloc(static_cast<size_t>(slot_count), sizeof(int32_t)));
    if (!slots) return 0;
    vork_free(table->slots);
    table->slots = slots;
    table->slot_count = slot_count;
    for (int32_t i = 0; i < table->count; ++i) {
        const PairEntry* e = &table->entries[i];
        table->slots[probe(table, e->point_line, e->surface_line)] = i + 1;
    }
    return 1;
}

int grow_entries(PairTable* table) {
    if (table->capacity > INT32_MAX / 4) return 0;
    int32_t capacity = table->capacity ? table->capacity * 2 : 32;
    uint64_t bytes;
    if (!mul_size(static_cast<uint64_t>(capacity), sizeof(PairEntry), &bytes)) return 0;
    void* grown = vork_realloc(table->entries, static_cast<size_t>(bytes));
    if (!grown) return 0;
    table->entries = static_cast<PairEntry*>(grown);
    table->capacity = capacity;
    return 1;
}

void add_to_sums(PairSums* sums, double dz) {
    if (std::fabs(sums->max_dz) < std::fabs(dz)) sums->max_dz = dz;
    sums->sum_dz += dz;
    sums->sum_dz2 += dz * dz;
    sums->observations += 1;
}

}  // namespace

int32_t find_pair(const PairTable* table, int32_t point_line, int32_t surface_line) {
    if (table->count == 0) return -1;
    int32_t held = table->slots[probe(table, point_line, surface_line)];
    return held - 1;
}

int32_t reserve_pair(PairTable* table, int32_t point_line, int32_t surface_line) {
    int32_t found = find_pair(table, point_line, surface_line);
    if (found >= 0) return found;
    // The index stays at most half full, so probing always ends.
    if (static_cast<int64_t>(table->count + 1) * 2 > table->slot_count && !grow_slots(table)) return -1;
    if (table->count == table->capacity && !grow_entries(table)) return -1;
    int32_t i = table->count++;
    PairEntry* e = &table->entries[i];
    std::memset(e, 0, sizeof *e);
    e->point_line = point_line;
    e->surface_line = surface_line;
    table->slots[probe(table, point_line, surface_line)] = i + 1;
    return i;
}

int add_pair_difference(PairTable* table, int32_t point_line, int32_t surface_line, double dz,
                        int accepted) {
    int32_t i = reserve_pair(table, point_line, surface_line);
    if (i < 0) return 0;
    PairEntry* e = &table->entries[i];
    add_to_sums(&e->all, dz);
    if (accepted) add_to_sums(&e->accepted, dz);
    return 1;
}

double pair_mean(const PairSums* sums) {
    return sums->observations > 0 ? sums->sum_dz / int64_to_double(sums->observations) : 0.0;
}

double pair_rms(const PairSums* sums) {
    return sums->observations > 0 ? std::sqrt(sums->sum_dz2 / int64_to_double(sums->observations)) : 0.0;
}

void drop_unmeasured_pairs(PairTable* table) {
    int32_t kept = 0;
    for (int32_t i = 0; i < table->count; ++i)
        if (table->entries[i].all.observations > 0) table->entries[kept++] = table->entries[i];
    table->count = kept;
    if (table->slot_count == 0) return;
    std::memset(table->slots, 0, sizeof(int32_t) * static_cast<size_t>(table->slot_count));
    for (int32_t i = 0; i < table->count; ++i) {
        const PairEntry* e = &table->entries[i];
        table->slots[probe(table, e->point_line, e->surface_line)] = i + 1;
    }
}

void reset_pair_table(PairTable* table) {
    table->count = 0;
    if (table->slots) std::memset(table->slots, 0, sizeof(int32_t) * static_cast<size_t>(table->slot_count));
}

void free_pair_table(PairTable* table) {
    vork_free(table->entries);
    vork_free(table->slots);
    std::memset(table, 0, sizeof *table);
}

}  // namespace vork
