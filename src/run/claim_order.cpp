#include "run/claim_order.h"

#include <algorithm>

namespace vork {

void claim_order_init(ClaimOrder* order, const Square* squares, int32_t square_count, int32_t window,
                      int largest_first, int32_t* tail) {
    order->squares = squares;
    order->square_count = square_count;
    order->window = window;
    order->largest_first = largest_first;
    order->tail_from = square_count;
    order->tail = tail;
}

namespace {

// Sorts the squares from `claim` on, all unclaimed, by their points, the
// most first (equal counts in visit order). Every slot of the window is
// free for them: square k waits for the slot of square k - window, which
// is committed once k < committed + window, as every square left is now.
void begin_tail(ClaimOrder* order, int32_t claim) {
    int32_t left = order->square_count - claim;
    for (int32_t i = 0; i < left; ++i) order->tail[i] = claim + i;
    const Square* squares = order->squares;
    std::stable_sort(order->tail, order->tail + left,
                     [squares](int32_t a, int32_t b) { return squares[a].count > squares[b].count; });
    order->tail_from = claim;
}

}  // namespace

int32_t claim_order_square(ClaimOrder* order, int32_t claim, int32_t committed) {
    if (claim >= order->tail_from) return order->tail[claim - order->tail_from];
    // The window's bound is a square count below 2^31 - 1 plus at most
    // 4 x 256 results: int64 keeps the sum exact.
    if (order->largest_first && int64_t{order->square_count} <= int64_t{committed} + order->window) {
        begin_tail(order, claim);
        return order->tail[0];
    }
    return claim;
}

void claim_order_in_turn(ClaimOrder* order) {
    order->largest_first = 0;
    order->tail_from = order->square_count;
}

}  // namespace vork
