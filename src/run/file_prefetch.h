// Reading ahead: while the squares of one point file are compared, a loader
// thread reads and bins the file the job list (or the host's list) names
// next, into records of its own. The run takes that load only where the
// one-thread run would have loaded the same file with the same result;
// otherwise it loads the file itself, so whatever happens to the read-ahead
// (a missing file, a failing read, memory) shows nowhere.
#pragma once
#include <cstdint>
#include <cstdio>
#include <thread>

#include "base/file_io.h"
#include "base/run_error.h"
#include "points/square_grid.h"
#include "stats/file_settings.h"
#include "stats/run_totals.h"
#include "vork.h"

namespace vork {

struct RunState;

struct FilePrefetch {
    std::thread loader;
    int running;             // the loader was started and not yet joined
    // What the loader is given.
    const VorkRunOptions* options;
    int32_t load_threads;    // the run's thread count, for a LAZ file's chunks
    uint32_t plain_paths;    // the run's PlainPath bits, for the loader's own
    // What it gives.
    int loaded;              // 1 when the file was loaded
    char* path;              // the path it reads (owned)
    FILE* stream;            // that file
    FileState read_state;    // its state before and after the load, the same
    FileSettings settings;   // the file's settings and strips (strip table of the run's capacity)
    RunTotals lines;         // the run's flightline table with the file's lines added
    SquareGrid grid;
    int32_t stepI, stepJ;
    long load_calls;         // counted calls of the load (fault-injection builds)
    RunError error;
};

// Starts reading ahead the point file after the current one: entry
// `next_file` of the host's list or of the job list's kept entries. Does
// nothing when the run has one thread or the list ends.
void start_prefetch(FilePrefetch* p, const RunState* state, const VorkRunOptions* o, int32_t next_file);

// Takes the read-ahead as the load of `path`, open on `stream`, when it read
// that very file unchanged and its load is what loading it now would give;
// then the state's settings, flightline table and grid are the loaded ones
// and 1 is returned. 0: the caller loads the file itself.
int take_prefetch(FilePrefetch* p, RunState* state, const char* path, FILE* stream, int32_t* stepI,
                  int32_t* stepJ);

// Waits for the loader and releases what it holds.
void end_prefetch(FilePrefetch* p);

}  // namespace vork
