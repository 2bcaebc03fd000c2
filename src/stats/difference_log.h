// The height differences one square measured, in the order they were
// measured, kept so that they can be added to the run totals later and on
// another thread than the one that measured them: the totals are running
// floating-point sums, and only adding the differences one by one in the
// sequential order gives their last digits.
#pragma once
#include <cstdint>

#include "stats/run_totals.h"

namespace vork {

struct Difference {
    double dz;              // point height minus surface height, metres
    int32_t point_line;     // index in the run's line table of the point's flightline
    int32_t target_line;    // index of the flightline whose surface was measured
    int32_t accepted;       // 1 when |dz| is below the dz limit
    // The point's scan angle in hundredths of a degree, as a run that fits
    // dz on scan angle carries it in the record (else what the record's
    // uninterpreted bytes hold); in the struct's padding, so it costs no room.
    int32_t scan_angle;
};
static_assert(sizeof(Difference) == 24, "the scan angle fits the padding of a difference");

// The log fills caller-provided room of `capacity` entries (counted before
// measuring, so appending never allocates).
struct DifferenceLog {
    Difference* entries;
    int64_t count;
    int64_t capacity;
};

inline void log_difference(DifferenceLog* log, int32_t point_line, int32_t target_line, double dz,
                           int32_t accepted, int32_t scan_angle = 0) {
    log->entries[log->count++] = Difference{dz, point_line, target_line, accepted, scan_angle};
}

// Adds the logged differences to the run totals in log order, exactly as
// adding each one when it was measured would have.
void replay_differences(const DifferenceLog* log, RunTotals* totals);

}  // namespace vork
