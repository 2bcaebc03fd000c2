// Replay of a square's measured differences into the run totals.
#include "stats/difference_log.h"

namespace vork {

void replay_differences(const DifferenceLog* log, RunTotals* totals) {
    // Runs of differences share their pair (a strip's points measured on
    // one surface after another), so its entry is looked up once a run.
    // The pairs were reserved before the square was measured: the lookup
    // finds them and needs no memory.
    int32_t point_line = -1, target_line = -1;
    PairEntry* entry = nullptr;
    for (int64_t i = 0; i < log->count; ++i) {
        const Difference* d = &log->entries[i];
        if (d->point_line != point_line || d->target_line != target_line || !entry) {
            int32_t found = reserve_pair(&totals->pairs, totals->line_ids[d->point_line],
                                         totals->line_ids[d->target_line]);
            entry = found >= 0 ? &totals->pairs.entries[found] : nullptr;
            point_line = d->point_line;
            target_line = d->target_line;
        }
        if (entry) add_entry_difference(entry, d->dz, d->accepted);
        if (d->accepted) add_line_difference(totals, d->point_line, d->dz);
    }
}

}  // namespace vork
