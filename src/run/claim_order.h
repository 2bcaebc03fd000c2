// The order in which a run's workers claim the squares of a point file.
// Squares are committed in visit order whatever the order they are compared
// in, so claims follow visit order as long as squares wait beyond the
// window of results in flight. Once every square left fits in the window,
// the largest are claimed first: squares differ fifty-fold in work, and a
// big square claimed among the last keeps one thread busy while the others
// have nothing left (on 14 threads, a survey of 111 squares in visit order
// had threads idle for the last twelfth of its comparing).
#pragma once
#include <cstdint>

#include "points/square_grid.h"

namespace vork {

struct ClaimOrder {
    const Square* squares;
    int32_t square_count;
    int32_t window;        // results in flight at most
    int largest_first;     // 0: visit order to the end
    int32_t tail_from;     // the claim from which the tail order holds; square_count: not begun
    int32_t* tail;         // room for `window` squares: the tail, largest first
};

// Visit order until the tail, then the tail largest first when
// `largest_first`; `tail` has room for `window` squares.
void claim_order_init(ClaimOrder* order, const Square* squares, int32_t square_count, int32_t window,
                      int largest_first, int32_t* tail);

// The square of the `claim`-th claim (from 0, one after the other), when
// `committed` squares are committed; every claim before it was made
// through this call.
int32_t claim_order_square(ClaimOrder* order, int32_t claim, int32_t committed);

// Visit order from here on: claims resume at the square after the one
// being committed, in turn (a run that goes on alone).
void claim_order_in_turn(ClaimOrder* order);

}  // namespace vork
