// The claim order of a run's squares: every square claimed once, each while
// its slot of the window is free, in visit order until the rest fits in the
// window and then the largest first.
#include <gtest/gtest.h>

#include <vector>

#include "run/claim_order.h"

namespace {

std::vector<vork::Square> squares_of(const std::vector<int32_t>& counts) {
    std::vector<vork::Square> squares;
    for (int32_t c : counts) squares.push_back(vork::Square{nullptr, c, 0, 0});
    return squares;
}

// Claims every square as a run whose commits trail the claims by
// `behind` would: square `committed` is committed once `behind` claims
// follow it or nothing is left to claim. Checks that each claim's slot is
// free (the square `window` before it is committed).
std::vector<int32_t> claim_all(const std::vector<int32_t>& counts, int32_t window, int largest_first,
                               int32_t behind) {
    std::vector<vork::Square> squares = squares_of(counts);
    int32_t n = static_cast<int32_t>(counts.size());
    std::vector<int32_t> tail(static_cast<size_t>(window));
    vork::ClaimOrder order;
    vork::claim_order_init(&order, squares.data(), n, window, largest_first, tail.data());
    std::vector<int32_t> claimed, taken(static_cast<size_t>(n), 0);
    int32_t committed = 0;
    for (int32_t c = 0; c < n; ++c) {
        while (committed < n && taken[static_cast<size_t>(committed)] && c - committed > behind) ++committed;
        int32_t k = vork::claim_order_square(&order, c, committed);
        EXPECT_GE(k, committed);
        EXPECT_LT(k, committed + window) << "claim " << c << " takes square " << k << " whose slot is in use";
        claimed.push_back(k);
        taken[static_cast<size_t>(k)] += 1;
    }
    for (int32_t k = 0; k < n; ++k) EXPECT_EQ(taken[static_cast<size_t>(k)], 1) << "square " << k;
    return claimed;
}

TEST(ClaimOrder, VisitOrderUntilTheRestFitsTheWindowThenTheLargestFirst) {
    const struct {
        std::vector<int32_t> counts;
        int32_t window;
        int32_t behind;
        std::vector<int32_t> expected;
    } kCases[] = {
        // Everything fits at once: the largest first, equal counts in visit order.
        {{5, 9, 9, 1, 7}, 8, 2, {1, 2, 4, 0, 3}},
        // Visit order while squares wait beyond the window.
        {{1, 2, 3, 4, 50, 6, 7, 80}, 4, 1, {0, 1, 2, 3, 4, 7, 6, 5}},
        // A window of one result is visit order throughout.
        {{3, 1, 2}, 1, 0, {0, 1, 2}},
    };
    for (const auto& c : kCases) EXPECT_EQ(claim_all(c.counts, c.window, 1, c.behind), c.expected);
}

TEST(ClaimOrder, PlainClaimsKeepVisitOrder) {
    std::vector<int32_t> counts = {5, 90, 9, 1, 70, 2};
    EXPECT_EQ(claim_all(counts, 8, 0, 2), (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
}

// A run that goes on alone after square 1 resumes at square 2, in turn,
// whatever the tail order had claimed.
TEST(ClaimOrder, InTurnResumesInVisitOrder) {
    std::vector<vork::Square> squares = squares_of({4, 8, 1, 6, 3});
    std::vector<int32_t> tail(8);
    vork::ClaimOrder order;
    vork::claim_order_init(&order, squares.data(), 5, 8, 1, tail.data());
    EXPECT_EQ(vork::claim_order_square(&order, 0, 0), 1);
    EXPECT_EQ(vork::claim_order_square(&order, 1, 0), 3);
    vork::claim_order_in_turn(&order);
    for (int32_t k = 2; k < 5; ++k) EXPECT_EQ(vork::claim_order_square(&order, k, 1), k);
}

}  // namespace
