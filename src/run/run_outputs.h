// The streams a run holds and the lifetime of its outputs: the report and
// the grid file locked and emptied before anything is read, opened for
// appending per point set, closed with a check of every buffered write, and
// the report emptied again when a run fails after writing to it.
#pragma once
#include <cstdio>

#include "base/run_error.h"
#include "vork.h"

namespace vork {

struct RunState;

// The streams a run holds at a time; failing closes whichever are open.
struct RunStreams {
    FILE* point_file;
    FILE* report;
    FILE* grid;
    FILE* report_lock;  // held for the whole run: the lock, and the way to empty the report
    FILE* grid_lock;    // held for the whole run: the grid file's lock
};

// Closes a stream that was written to; 0 when buffered data could not be
// written (a full disk), with the reason.
int close_output(RunState* state, FILE** stream, const char* path);

void close_quietly(FILE** stream);

// Locks both outputs written in place, then empties them. `pending` is a
// failure met before (a job list that cannot be read): it fails the run
// once the outputs are emptied, as any failure leaves an empty report.
// `touched` says whether the outputs were emptied. 0 fails the run.
int lock_and_empty_outputs(RunState* state, const VorkRunOptions* o, RunStreams* streams,
                           const RunError* pending, int* touched);

// A failed run may have written part of the report (a full disk keeps its
// first blocks): it is emptied again so that it never looks complete.
void empty_report_again(RunState* state, RunStreams* streams);

// Opens the report and the grid file for appending the next point set (a
// partial run writes neither). 0 with the reason.
int open_outputs_for_set(RunState* state, const VorkRunOptions* o, RunStreams* streams);

// Closes them again; 0 when a write was lost.
int close_outputs(RunState* state, const VorkRunOptions* o, RunStreams* streams);

}  // namespace vork
