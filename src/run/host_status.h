// What the host hears of a run while it goes on: the status callback
// (sets loaded, squares committed), the cancel callback, and the summary's
// log of the point files with their squares.
#pragma once
#include <cstdint>

#include "compare/compare.h"
#include "output/run_log.h"
#include "vork.h"

namespace vork {

struct RunState;
struct Square;

// What the host is told of where the run stands (null fn: nothing).
struct RunStatus {
    VorkStatusFn fn;
    void* user;
    VorkRunStatus now;
};

// Tells the host a set is loaded: its squares, and its points in place of
// the header counts of its entries (first ... first + entries - 1).
void report_file_loaded(RunState* state, int32_t squares, int32_t first_entry, int32_t entries);
// Tells the host one more square of the set is committed.
void report_square_committed(RunState* state, const Square* square);
// 1 while the host lets the run go on; 0 (the reason set) once its cancel
// callback asks to stop.
int run_goes_on(RunState* state);

// The current point file's entry of the summary's file log, or null when
// the summary lists no files.
FileRecord* current_file_record(RunState* state);
// Adds a point file to the file log (when kept); 0 when out of memory.
int log_file(RunState* state, const char* path, FileStatus status);
// Counts a committed square in the summary's entry of the current point
// file, when the summary lists the files.
void count_square(RunState* state, SquareOutcome outcome);

}  // namespace vork
