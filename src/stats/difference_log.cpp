// Replay of a square's measured differences into the run totals.
#include "stats/difference_log.h"

namespace vork {

namespace {

// Replays differences first ... end - 1, which share their pair, into its
// entry and their point line's sums, held in locals for the run: the same
// additions in the same order as one difference at a time.
void replay_run(const Difference* first, const Difference* end, PairEntry* entry, RunTotals* totals) {
    int32_t L = first->point_line;
    LineSums line = take_line_sums(totals, L);
    PairSums all = entry ? entry->all : PairSums{};
    PairSums accepted = entry ? entry->accepted : PairSums{};
    int64_t added = 0;
    for (const Difference* d = first; d != end; ++d) {
        add_to_pair_sums(&all, d->dz);
        if (!d->accepted) continue;
        add_to_pair_sums(&accepted, d->dz);
        add_to_line_sums(&line, d->dz);
        added += 1;
    }
    if (entry) {
        entry->all = all;
        entry->accepted = accepted;
    }
    put_line_sums(totals, L, &line, added);
}

}  // namespace

void replay_differences(const DifferenceLog* log, RunTotals* totals) {
    const Difference* d = log->entries;
    const Difference* end = log->entries + log->count;
    while (d != end) {
        // Runs of differences share their pair (a strip's points measured
        // on one surface after another). The pairs were reserved before the
        // square was measured: the lookup finds them and needs no memory.
        const Difference* run_end = d + 1;
        while (run_end != end && run_end->point_line == d->point_line && run_end->target_line == d->target_line)
            ++run_end;
        int32_t found = reserve_pair(&totals->pairs, totals->line_ids[d->point_line], totals->line_ids[d->target_line]);
        replay_run(d, run_end, found >= 0 ? &totals->pairs.entries[found] : nullptr, totals);
        d = run_end;
    }
}

}  // namespace vork
