// Replay of a square's measured differences into the run totals.
#include "stats/difference_log.h"

namespace vork {

void replay_differences(const DifferenceLog* log, RunTotals* totals) {
    for (int64_t i = 0; i < log->count; ++i) {
        const Difference* d = &log->entries[i];
        // The pairs were reserved before the square was measured: the add
        // needs no memory.
        add_pair_difference(&totals->pairs, totals->line_ids[d->point_line], totals->line_ids[d->target_line],
                            d->dz, d->accepted);
        if (d->accepted) add_line_difference(totals, d->point_line, d->dz);
    }
}

}  // namespace vork
