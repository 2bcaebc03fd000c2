// Pair table: a growable entry array in order of first reservation, found
// through an open-addressing hash index on the two flightline numbers, since
// every measured difference looks its pair up.
#include "stats/pair_table.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "base/fault.h"
#include "base/numeric.h"

namespace vork {

namespace {

// Fibonacci hashing of the two numbers: the top bits of the product, as
// many as the index has. (Taking 24 bits for every size made tables of more
// than 2^24 slots cluster, and probing them took minutes.)
uint32_t pair_slot(int32_t point_line, int32_t surface_line, int32_t slot_count) {
    uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(point_line)) << 32) |
                   static_cast<uint32_t>(surface_line);
    int bits = std::countr_zero(static_cast<uint32_t>(slot_count));  // a power of two
    return bits == 0 ? 0u : static_cast<uint32_t>((key * 0x9e3779b97f4a7c15ULL) >> (64 - bits));
}

// Slot of the pair, or of the free slot where it would go.
int32_t probe(const PairTable* table, int32_t point_line, int32_t surface_line) {
    uint32_t mask = static_cast<uint32_t>(table->slot_count - 1);
    uint32_t s = pair_slot(point_line, surface_line, table->slot_count) & mask;
    for (;;) {
        int32_t held = table->slots[s];
        if (held == 0) return static_cast<int32_t>(s);
        const PairEntry* e = &table->entries[held - 1];
        if (e->point_line == point_line && e->surface_line == surface_line) return static_cast<int32_t>(s);
        s = (s + 1) & mask;
    }
}

// Enters every entry into the (empty) hash index.
void index_entries(PairTable* table) {
    for (int32_t i = 0; i < table->count; ++i) {
        const PairEntry* e = &table->entries[i];
        table->slots[probe(table, e->point_line, e->surface_line)] = i + 1;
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
    index_entries(table);
    return 1;
}

int grow_entries(PairTable* table) {
    if (table->capacity > INT32_MAX / 4) return 0;
    int32_t capacity = table->capacity ? table->capacity * 2 : 32;
    uint64_t bytes;
    if (!mul_size(static_cast<uint64_t>(capacity), sizeof(PairEntry), &bytes) || bytes > SIZE_MAX) return 0;
    void* grown = vork_realloc(table->entries, static_cast<size_t>(bytes));
    if (!grown) return 0;
    table->entries = static_cast<PairEntry*>(grown);
    table->capacity = capacity;
    return 1;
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
    add_to_pair_sums(&e->all, dz);
    if (accepted) add_to_pair_sums(&e->accepted, dz);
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
    index_entries(table);
}

// ---- The order of first comparison ----------------------------------------------

namespace {

// Makes room for `more` entries of `size` bytes after `count` of an array
// of `*capacity`; 0 when memory is exhausted (the array is unchanged).
int reserve_items(void** items, int64_t count, int64_t more, int64_t* capacity, size_t size) {
    if (count + more <= *capacity) return 1;
    int64_t grown = *capacity ? *capacity : 16;
    while (grown < count + more) {
        if (grown > INT64_MAX / 2) return 0;
        grown *= 2;
    }
    uint64_t bytes;
    if (!mul_size(static_cast<uint64_t>(grown), size, &bytes) || bytes > SIZE_MAX) return 0;
    void* block = vork_realloc(*items, static_cast<size_t>(bytes));
    if (!block) return 0;
    *items = block;
    *capacity = grown;
    return 1;
}

// The record of the point set that began, with its strips, and the strips'
// noted flags cleared.
int open_set(PairOrder* o, const int32_t* strip_ids, int32_t strip_count) {
    int64_t set_capacity = o->set_capacity, noted_capacity = o->noted_capacity;
    if (!reserve_items(reinterpret_cast<void**>(&o->sets), o->set_count, 1, &set_capacity, sizeof(PairOrderSet)))
        return 0;
    o->set_capacity = static_cast<int32_t>(set_capacity > INT32_MAX ? INT32_MAX : set_capacity);
    if (!reserve_items(reinterpret_cast<void**>(&o->strips), o->strip_count, strip_count, &o->strip_capacity,
                       sizeof(int32_t)) ||
        !reserve_items(reinterpret_cast<void**>(&o->noted), 0, strip_count, &noted_capacity, sizeof(int32_t)))
        return 0;
    o->noted_capacity = static_cast<int32_t>(noted_capacity);
    std::memcpy(o->strips + o->strip_count, strip_ids, sizeof(int32_t) * static_cast<size_t>(strip_count));
    std::memset(o->noted, 0, sizeof(int32_t) * static_cast<size_t>(strip_count));
    o->sets[o->set_count++] = PairOrderSet{o->strip_count, o->strip_count + strip_count, o->line_count, o->line_count};
    o->strip_count += strip_count;
    o->set_open = 0;
    return 1;
}

// A strip line and its place in its set, for finding a surface line's place.
struct StripPlace {
    int32_t line;
    int32_t place;
};

// The work space of order_pairs: entry indexes grouped by point line, the
// current set's strips sorted by line, the candidates of one point line,
// and the new order.
struct OrderWork {
    int32_t* by_point_line;   // entry indexes, sorted by point line, then index
    uint8_t* placed;
    StripPlace* set_strips;
    int32_t* candidates;
    int32_t* order;
    int32_t placed_count;
};

int32_t strip_place(const OrderWork* w, int64_t count, int32_t line) {
    int64_t lo = 0, hi = count;
    while (lo < hi) {
        int64_t mid = lo + (hi - lo) / 2;
        if (w->set_strips[mid].line < line) lo = mid + 1;
        else hi = mid;
    }
    return lo < count && w->set_strips[lo].line == line ? w->set_strips[lo].place : -1;
}

// The first of the entries whose point line is `line` in by_point_line.
int32_t first_of_line(const PairTable* table, const OrderWork* w, int32_t line) {
    int32_t lo = 0, hi = table->count;
    while (lo < hi) {
        int32_t mid = lo + (hi - lo) / 2;
        if (table->entries[w->by_point_line[mid]].point_line < line) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

// Places the pairs of `line` measured on a surface line of the set, in the
// order of the surface lines' places, after those placed before.
void place_line(const PairTable* table, OrderWork* w, int32_t line, int64_t strip_total) {
    int32_t n = 0;
    for (int32_t k = first_of_line(table, w, line);
         k < table->count && table->entries[w->by_point_line[k]].point_line == line; ++k) {
        int32_t e = w->by_point_line[k];
        if (!w->placed[e] && strip_place(w, strip_total, table->entries[e].surface_line) >= 0) w->candidates[n++] = e;
    }
    std::sort(w->candidates, w->candidates + n, [&](int32_t a, int32_t b) {
        return strip_place(w, strip_total, table->entries[a].surface_line) <
               strip_place(w, strip_total, table->entries[b].surface_line);
    });
    for (int32_t k = 0; k < n; ++k) {
        w->placed[w->candidates[k]] = 1;
        w->order[w->placed_count++] = w->candidates[k];
    }
}

void place_set(const PairTable* table, OrderWork* w, const PairOrderSet* set) {
    const PairOrder* o = &table->order;
    int64_t n = set->strips_to - set->strips_from;
    for (int64_t k = 0; k < n; ++k)
        w->set_strips[k] = StripPlace{o->strips[set->strips_from + k], static_cast<int32_t>(k)};
    std::sort(w->set_strips, w->set_strips + n,
              [](const StripPlace& a, const StripPlace& b) { return a.line < b.line; });
    for (int64_t k = set->lines_from; k < set->lines_to; ++k) place_line(table, w, o->lines[k], n);
}

int64_t largest_set(const PairOrder* o) {
    int64_t most = 0;
    for (int32_t i = 0; i < o->set_count; ++i)
        if (o->sets[i].strips_to - o->sets[i].strips_from > most) most = o->sets[i].strips_to - o->sets[i].strips_from;
    return most;
}

}  // namespace

void begin_pair_set(PairTable* table) { table->order.set_open = 1; }

int note_measured_strips(PairTable* table, const int32_t* strip_ids, int32_t strip_count, const int32_t* measured) {
    PairOrder* o = &table->order;
    if ((o->set_open || o->set_count == 0) && !open_set(o, strip_ids, strip_count)) return 0;
    PairOrderSet* set = &o->sets[o->set_count - 1];
    for (int32_t s = 0; s < strip_count; ++s) {
        if (!measured[s] || o->noted[s]) continue;
        if (!reserve_items(reinterpret_cast<void**>(&o->lines), o->line_count, 1, &o->line_capacity, sizeof(int32_t)))
            return 0;
        o->lines[o->line_count++] = strip_ids[s];
        o->noted[s] = 1;
        set->lines_to = o->line_count;
    }
    return 1;
}

int order_pairs(PairTable* table) {
    drop_unmeasured_pairs(table);
    int32_t n = table->count;
    if (n == 0 || table->reserve_all) return 1;
    uint64_t strip_bytes;
    if (!mul_size(static_cast<uint64_t>(largest_set(&table->order)), sizeof(StripPlace), &strip_bytes) ||
        strip_bytes > SIZE_MAX)
        return 0;
    size_t count = static_cast<size_t>(n);
    OrderWork w = {static_cast<int32_t*>(vork_malloc(count * sizeof(int32_t))),
                   static_cast<uint8_t*>(vork_calloc(count, 1)),
                   static_cast<StripPlace*>(vork_malloc(static_cast<size_t>(strip_bytes) + sizeof(StripPlace))),
                   static_cast<int32_t*>(vork_malloc(count * sizeof(int32_t))),
                   static_cast<int32_t*>(vork_malloc(count * sizeof(int32_t))), 0};
    PairEntry* sorted = static_cast<PairEntry*>(vork_malloc(count * sizeof(PairEntry)));
    int ok = w.by_point_line && w.placed && w.set_strips && w.candidates && w.order && sorted;
    if (ok) {
        for (int32_t i = 0; i < n; ++i) w.by_point_line[i] = i;
        const PairEntry* entries = table->entries;
        std::sort(w.by_point_line, w.by_point_line + n, [entries](int32_t a, int32_t b) {
            return entries[a].point_line != entries[b].point_line ? entries[a].point_line < entries[b].point_line
                                                                  : a < b;
        });
        for (int32_t i = 0; i < table->order.set_count; ++i) place_set(table, &w, &table->order.sets[i]);
        // Every measured pair's point line was noted in a set holding its
        // surface line; any other keeps its place after them.
        for (int32_t i = 0; i < n; ++i)
            if (!w.placed[i]) w.order[w.placed_count++] = i;
        for (int32_t i = 0; i < n; ++i) sorted[i] = table->entries[w.order[i]];
        std::memcpy(table->entries, sorted, count * sizeof(PairEntry));
        std::memset(table->slots, 0, sizeof(int32_t) * static_cast<size_t>(table->slot_count));
        index_entries(table);
    }
    vork_free(w.by_point_line);
    vork_free(w.placed);
    vork_free(w.set_strips);
    vork_free(w.candidates);
    vork_free(w.order);
    vork_free(sorted);
    return ok;
}

void reset_pair_table(PairTable* table) {
    table->count = 0;
    // reserve_all is the run's choice and stays.
    if (table->slots) std::memset(table->slots, 0, sizeof(int32_t) * static_cast<size_t>(table->slot_count));
    PairOrder* o = &table->order;
    o->set_count = 0;
    o->strip_count = 0;
    o->line_count = 0;
    o->set_open = 0;
}

void free_pair_table(PairTable* table) {
    int reserve_all = table->reserve_all;
    vork_free(table->entries);
    vork_free(table->slots);
    vork_free(table->order.sets);
    vork_free(table->order.strips);
    vork_free(table->order.lines);
    vork_free(table->order.noted);
    std::memset(table, 0, sizeof *table);
    table->reserve_all = reserve_all;
}

}  // namespace vork
