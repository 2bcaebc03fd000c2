// Per flightline pair statistics of a run: for every ordered pair (the
// flightline of a measured point, the flightline of the surface it was
// interpolated on) the sums of every height difference and of the accepted
// ones. Entries keep the order in which the pairs were first reserved, and
// differences are added in measurement order, the order of the run totals,
// so the figures are the same for every run of the same job.
#pragma once
#include <cstdint>

namespace vork {

// Sums of one set of differences (metres). max_dz keeps the first difference
// of largest magnitude, with its sign.
struct PairSums {
    int64_t observations;
    double sum_dz;
    double sum_dz2;
    double max_dz;
};

struct PairEntry {
    int32_t point_line;    // flightline number of the measured points
    int32_t surface_line;  // flightline number of the surface they were measured on
    PairSums all;          // every interpolated difference
    PairSums accepted;     // those below the dz limit, as in the run totals
};

struct PairTable {
    int32_t count;
    int32_t capacity;      // allocated entries
    PairEntry* entries;    // in order of first reservation
    int32_t slot_count;    // size of the hash index, a power of two (0 while empty)
    int32_t* slots;        // entry index + 1, or 0 for a free slot
};

// Index of the pair's entry, creating it with zero sums when it is new.
// Returns -1 when memory is exhausted; the table is then unchanged.
int32_t reserve_pair(PairTable* table, int32_t point_line, int32_t surface_line);

// Index of the pair's entry, or -1 when the pair has none.
int32_t find_pair(const PairTable* table, int32_t point_line, int32_t surface_line);

// Adds one difference of a point of `point_line` measured on the surface of
// `surface_line`: to the pair's `all` sums, and to its `accepted` sums when
// `accepted` is non-zero. The measurement and a replay of a logged square
// call this same function, so both add in the same order. Returns 1, or 0
// when the pair is new and memory is exhausted (nothing added). A pair
// reserved beforehand never fails.
int add_pair_difference(PairTable* table, int32_t point_line, int32_t surface_line, double dz,
                        int accepted);

// Mean and RMS of a set of sums; 0 for an empty set.
double pair_mean(const PairSums* sums);
double pair_rms(const PairSums* sums);

// Removes the pairs that were reserved but never measured, keeping the
// order of the others. Cannot fail.
void drop_unmeasured_pairs(PairTable* table);

// Empties the table, keeping its memory.
void reset_pair_table(PairTable* table);

// Releases the table's memory; the table is then empty.
void free_pair_table(PairTable* table);

}  // namespace vork
