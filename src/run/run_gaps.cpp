// The lists of passed-over point files and dropped squares. The paths are
// copied: the job-list entry they come from does not outlive the run.
#include "run/run_gaps.h"

#include <cstring>

#include "base/fault.h"
#include "run/list_growth.h"
#include "run/run_state.h"

namespace vork {

// Counts the point files passed over and the squares dropped and, when keep is set, lists them in
// arrays grown on demand. A count rises only once its entry is stored, so after a failed
// allocation count and list still agree. free_run_gaps releases what the run still owns at the
// end.
int record_passed_over(RunState* state, const char* path) {
    RunGaps* gaps = &state->gaps;
    if (gaps->keep) {
        size_t length = std::strlen(path);
        char* copy = static_cast<char*>(vork_malloc(length + 1));
        // The copy is in no list yet when either allocation fails, so it is freed here.
        if (!copy || !reserve_list_entry(reinterpret_cast<void**>(&gaps->passed_over), gaps->passed_over_count,
                                         &gaps->passed_over_capacity, sizeof(char*))) {
            vork_free(copy);
            return set_run_error(&state->error, VORK_ERROR_MEMORY,
                                 "out of memory listing the point files passed over");
        }
        std::memcpy(copy, path, length + 1);
        gaps->passed_over[gaps->passed_over_count] = copy;
    }
    gaps->passed_over_count += 1;
    return 1;
}

int record_dropped(RunState* state, const Square* square) {
    RunGaps* gaps = &state->gaps;
    if (gaps->keep) {
        if (!reserve_list_entry(reinterpret_cast<void**>(&gaps->dropped), gaps->dropped_count,
                                &gaps->dropped_capacity, sizeof(VorkDroppedSquare)))
            return set_run_error(&state->error, VORK_ERROR_MEMORY,
                                 "out of memory listing the squares dropped");
        // The count of sets becomes a zero-based index: with three sets counted, the entry says 2.
        gaps->dropped[gaps->dropped_count] = {state->point_sets_read - 1, square->row, square->column};
    }
    gaps->dropped_count += 1;
    return 1;
}

void free_run_gaps(RunGaps* gaps) {
    // The count can be above zero without a list, when keep was off or fill_result took it.
    for (int32_t i = 0; gaps->passed_over && i < gaps->passed_over_count; ++i) vork_free(gaps->passed_over[i]);
    vork_free(gaps->passed_over);
    vork_free(gaps->dropped);
    std::memset(gaps, 0, sizeof *gaps);
}

}  // namespace vork
