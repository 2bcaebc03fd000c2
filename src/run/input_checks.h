// The checks a run makes of its files before it touches any: no two outputs
// are one file, and no output is the job list, a point file the run reads
// or a partial a merge replays.
#pragma once
#include "base/run_error.h"
#include "output/extra_outputs.h"
#include "run/job_list.h"
#include "vork.h"

namespace vork {

// Refuses, touching no file, a run whose outputs are one file or name an
// input: the job list, an entry of `jobs` (null: no job list), a point
// file of the host's list or a partial. 0 with the reason
// (VORK_ERROR_ARGUMENT).
int check_outputs_are_not_inputs(const VorkRunOptions* o, const ExtraRequest* extra, const JobList* jobs,
                                 RunError* error);

// An entry outside the entries a partial run takes is not read.
int entry_is_run(const VorkRunOptions* o, int64_t entry);

// Makes the checks a run of `options` makes before it touches any file (its
// arguments, and its outputs against each other, the job list and every
// point file the list names) and touches nothing itself: for a driver that
// runs the job as a merge of partials made elsewhere, whose own run sees no
// job list. Returns 1 when the run may start, else 0 with the reason in
// `error` (VORK_ERROR_ARGUMENT, or VORK_ERROR_JOB_LIST when the job list
// cannot be read through). A job list that cannot be opened is left to the
// run, which fails on it.
int check_run_files(const VorkRunOptions* options, RunError* error);

}  // namespace vork
