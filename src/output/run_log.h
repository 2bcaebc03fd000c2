// What a run did with each point file, for the summary file: read or passed
// over, its points and flightlines, and what became of its squares.
#pragma once
#include <cstdint>

#include "vork.h"

namespace vork {

enum class FileStatus : int32_t {
    kRead = 0,         // loaded and every square visited
    kPassedOver = 1,   // could not be opened; the run went on without it
    kFailed = 2,       // opened, but the run failed on it
};

struct FileRecord {
    char* path;                    // vork_malloc'ed copy
    FileStatus status;
    int64_t points;
    int32_t flightlines;
    int32_t squares;               // occupied squares of the file's grid
    int32_t squares_compared;      // strip TINs built and measured
    int32_t squares_passed_over;   // fewer than 10 points
    int32_t squares_dropped;       // contribute nothing: their strip TINs could not
                                   // be built or measured (memory)
};

struct RunFileLog {
    int32_t count;
    int32_t capacity;
    FileRecord* files;
};

// A square of a point file, as the summary names it: file_index among the
// point files read, row and column in its square grid.
using SquarePlace = VorkDroppedSquare;

// Appends a file with zero counts. Returns its index, or -1 when memory is
// exhausted (the log is then unchanged).
int32_t log_point_file(RunFileLog* log, const char* path, FileStatus status);

void free_run_file_log(RunFileLog* log);

}  // namespace vork
