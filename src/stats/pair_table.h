// Per flightline pair statistics of a run: for every ordered pair (the
// flightline of a measured point, the flightline of the surface it was
// interpolated on) the sums of every height difference and of the accepted
// ones. Entries keep the order in which the pairs were first reserved, and
// differences are added in measurement order, the order of the run totals,
// so the figures are the same for every run of the same job.
#pragma once
#include <cmath>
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

// The order the pairs are reported in is that of a run that reserves, in
// every square, each measured strip's pair with every other strip of the
// point set, and later drops the pairs never measured: a pair's place is the
// first square where its point line is measured in a point set that holds
// its surface line, then the point line's and the surface line's places in
// that set's strips. Reserving all of them costs a square of many
// flightlines memory that grows with their square (6 GB for 8192 lines of
// 12 points). Only the measured pairs are reserved; what their order needs
// is kept per point set: its strips, and its lines in order of first
// measurement, and order_pairs puts the entries in that order at the end.
struct PairOrderSet {
    int64_t strips_from, strips_to;   // in PairOrder.strips
    int64_t lines_from, lines_to;     // in PairOrder.lines
};

struct PairOrder {
    PairOrderSet* sets;
    int32_t set_count, set_capacity;
    int32_t* strips;       // every set's strip lines, in strip order, set after set
    int64_t strip_count, strip_capacity;
    int32_t* lines;        // every set's measured lines, in order of first measurement
    int64_t line_count, line_capacity;
    int32_t* noted;        // per strip of the current set: 1 when its line is in `lines`
    int32_t noted_capacity;
    int set_open;          // a point set began and has no record yet
};

struct PairTable {
    int32_t count;
    int32_t capacity;      // allocated entries
    PairEntry* entries;    // in order of first reservation (first measurement), then of order_pairs
    int32_t slot_count;    // size of the hash index, a power of two (0 while empty)
    int32_t* slots;        // entry index + 1, or 0 for a free slot
    PairOrder order;
    int reserve_all;       // the straightforward path: every strip's pair with every other, as described above
};

// Index of the pair's entry, creating it with zero sums when it is new.
// Returns -1 when memory is exhausted; the table is then unchanged.
int32_t reserve_pair(PairTable* table, int32_t point_line, int32_t surface_line);

// Index of the pair's entry, or -1 when the pair has none.
int32_t find_pair(const PairTable* table, int32_t point_line, int32_t surface_line);

// Adds one difference of a point of `point_line` measured on the surface of
// `surface_line`: to the pair's `all` sums, and to its `accepted` sums when
// `accepted` is non-zero, through add_to_pair_sums as the replay of a
// logged square adds a run of one pair's differences. Returns 1, or 0
// when the pair is new and memory is exhausted (nothing added). A pair
// reserved beforehand never fails.
int add_pair_difference(PairTable* table, int32_t point_line, int32_t surface_line, double dz,
                        int accepted);

// The addition to one set of sums, which both take: the first difference
// of largest magnitude kept, then the running sums.
inline void add_to_pair_sums(PairSums* sums, double dz) {
    if (std::fabs(sums->max_dz) < std::fabs(dz)) sums->max_dz = dz;
    sums->sum_dz += dz;
    sums->sum_dz2 += dz * dz;
    sums->observations += 1;
}

// Mean and RMS of a set of sums; 0 for an empty set.
double pair_mean(const PairSums* sums);
double pair_rms(const PairSums* sums);

// Removes the pairs that were reserved but never measured, keeping the
// order of the others. Cannot fail.
void drop_unmeasured_pairs(PairTable* table);

// A point set (a point file, or all files merged) begins.
void begin_pair_set(PairTable* table);

// Notes a square's measured strips (`measured[s]` non-zero) for the order:
// the point set's strips `strip_ids` on its first square, and the lines of
// the measured strips not noted before in the set. 0 when memory is
// exhausted (the square is then dropped; what was noted stays valid).
int note_measured_strips(PairTable* table, const int32_t* strip_ids, int32_t strip_count, const int32_t* measured);

// Drops the unmeasured pairs and puts the others in the order described
// above PairOrder. Returns 1, or 0 when memory is exhausted (the entries
// then keep the order of their first measurement).
int order_pairs(PairTable* table);

// Empties the table, keeping its memory.
void reset_pair_table(PairTable* table);

// Releases the table's memory; the table is then empty.
void free_pair_table(PairTable* table);

}  // namespace vork
