// Tests of the per flightline pair statistics: entries in order of first
// appearance, the tie rule of the signed maximum, accepted and all sums kept
// apart, lookups that survive the index growing, and a reservation that runs
// out of memory leaving the table as it was.
#include <gtest/gtest.h>

#include <cmath>

#include "base/fault.h"
#include "stats/pair_table.h"

namespace {

// Feeds line pairs and height differences into a pair table and checks the entries, sums and
// indices that result. The tests that need a table start from a zeroed one, and the destructor
// frees it even when a failed ASSERT leaves the test early. add_pair_difference creates an entry
// on first use and its last argument marks the difference accepted (1) or rejected (0), while
// reserve_pair makes an entry with nothing measured. find_pair gives an entry's index, or -1.
struct Table {
    vork::PairTable t{};
    ~Table() { vork::free_pair_table(&t); }
};

TEST(PairTable, PairsAreOrderedAndKeptApartByDirection) {
    Table table;
    ASSERT_EQ(vork::add_pair_difference(&table.t, 7, 3, 0.10, 1), 1);
    ASSERT_EQ(vork::add_pair_difference(&table.t, 3, 7, -0.20, 1), 1);
    ASSERT_EQ(vork::add_pair_difference(&table.t, 7, 3, 0.30, 1), 1);
    ASSERT_EQ(table.t.count, 2);
    EXPECT_EQ(table.t.entries[0].point_line, 7);
    EXPECT_EQ(table.t.entries[0].surface_line, 3);
    EXPECT_EQ(table.t.entries[1].point_line, 3);
    EXPECT_EQ(table.t.entries[0].accepted.observations, 2);
    // Exact comparison holds because the expected sum adds the same values in the same order as
    // the calls, so both round alike.
    EXPECT_EQ(table.t.entries[0].accepted.sum_dz, 0.10 + 0.30);
    EXPECT_EQ(table.t.entries[0].accepted.sum_dz2, 0.10 * 0.10 + 0.30 * 0.30);
    EXPECT_EQ(vork::pair_mean(&table.t.entries[0].accepted), (0.10 + 0.30) / 2);
    EXPECT_EQ(vork::pair_rms(&table.t.entries[1].accepted), 0.20);
}

TEST(PairTable, TheFirstOfEqualMagnitudesStaysTheMaximumWithItsSign) {
    struct Case {
        // Only a strictly larger magnitude replaces the maximum: 0.25 after -0.25 leaves -0.25,
        // while -0.3 after 0.1 takes over.
        double a, b, max;
    } cases[] = {{-0.25, 0.25, -0.25}, {0.25, -0.25, 0.25}, {0.1, -0.3, -0.3}, {0.0, 0.0, 0.0}};
    for (const Case& c : cases) {
        Table table;
        vork::add_pair_difference(&table.t, 1, 2, c.a, 1);
        vork::add_pair_difference(&table.t, 1, 2, c.b, 1);
        EXPECT_EQ(table.t.entries[0].accepted.max_dz, c.max) << c.a << " then " << c.b;
    }
}

TEST(PairTable, RejectedDifferencesCountOnlyInAll) {
    Table table;
    vork::add_pair_difference(&table.t, 1, 2, 0.05, 1);
    vork::add_pair_difference(&table.t, 1, 2, -0.90, 0);
    const vork::PairEntry& e = table.t.entries[0];
    EXPECT_EQ(e.all.observations, 2);
    EXPECT_EQ(e.all.max_dz, -0.90);
    EXPECT_EQ(e.accepted.observations, 1);
    EXPECT_EQ(e.accepted.max_dz, 0.05);
    EXPECT_EQ(e.accepted.sum_dz2, 0.05 * 0.05);
}

TEST(PairTable, UnmeasuredPairsAreDroppedAndTheRestStillFound) {
    Table table;
    vork::reserve_pair(&table.t, 1, 2);
    vork::add_pair_difference(&table.t, 2, 1, 0.1, 1);
    vork::reserve_pair(&table.t, 3, 1);
    vork::add_pair_difference(&table.t, 1, 3, 0.9, 0);
    vork::drop_unmeasured_pairs(&table.t);
    // Survivors close up in order, so (2, 1) moves from index 1 to 0 and (1, 3) from 3 to 1;
    // indices held from before the drop are stale. The rejected 0.9 still counts as a measurement
    // and keeps its pair.
    ASSERT_EQ(table.t.count, 2);
    EXPECT_EQ(vork::find_pair(&table.t, 2, 1), 0);
    EXPECT_EQ(vork::find_pair(&table.t, 1, 3), 1);
    EXPECT_EQ(vork::find_pair(&table.t, 1, 2), -1);
    EXPECT_EQ(vork::find_pair(&table.t, 3, 1), -1);
}

TEST(PairTable, AnEmptySetHasZeroMeanAndRms) {
    // With no observations a plain division would give NaN, which equals nothing and would fail
    // here.
    vork::PairSums empty{};
    EXPECT_EQ(vork::pair_mean(&empty), 0.0);
    EXPECT_EQ(vork::pair_rms(&empty), 0.0);
}

TEST(PairTable, EveryPairIsFoundAfterTheIndexGrew) {
    Table table;
    for (int32_t a = 0; a < 40; ++a)
        for (int32_t b = 0; b < 40; ++b)
            if (a != b) {
                ASSERT_GE(vork::reserve_pair(&table.t, a * 1000, b), 0);
            }
    ASSERT_EQ(table.t.count, 40 * 39);
    int32_t k = 0;
    for (int32_t a = 0; a < 40; ++a)
        for (int32_t b = 0; b < 40; ++b)
            if (a != b) {
                EXPECT_EQ(vork::find_pair(&table.t, a * 1000, b), k++);
            }
    EXPECT_EQ(vork::find_pair(&table.t, 5, 5), -1);
}

#ifdef VORK_FAULT_INJECTION
TEST(PairTable, AReservationWithoutMemoryLeavesTheTableAsItWas) {
    Table table;
    for (int32_t b = 0; b < 32; ++b) ASSERT_GE(vork::reserve_pair(&table.t, 1, b), 0);
    // The 33rd pair needs a larger index first, then larger entries.
    for (long n = 1; n <= 2; ++n) {
        // Failing the first allocation stops the index growth; failing the second lets the index
        // grow and stops the entries, so a half-finished reservation is covered too.
        vork::fault_arm(n);
        EXPECT_EQ(vork::add_pair_difference(&table.t, 1, 99, 0.5, 1), 0) << n;
        vork::fault_arm(0);
        EXPECT_EQ(table.t.count, 32);
        EXPECT_EQ(vork::find_pair(&table.t, 1, 99), -1);
        for (int32_t b = 0; b < 32; ++b) EXPECT_EQ(vork::find_pair(&table.t, 1, b), b);
    }
    EXPECT_EQ(vork::add_pair_difference(&table.t, 1, 99, 0.5, 1), 1);
    // One observation shows that the two failed attempts added nothing to the new entry.
    EXPECT_EQ(table.t.entries[32].accepted.observations, 1);
}
#endif

}  // namespace
