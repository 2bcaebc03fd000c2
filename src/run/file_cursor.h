// Where the next point file comes from: the kept entries of the job list,
// the host's list, or (in a merge of partials) the partials; and the opening of each,
// with the entries that name no readable file reported and passed over.
#pragma once
#include <cstdint>

#include "run/run_outputs.h"
#include "vork.h"

namespace vork {

struct RunState;

// The place of a run in its list of point files.
struct PointFileCursor {
    const VorkRunOptions* options;
    int32_t next_file;  // the next entry of the job list or the host's list
    const char* path;   // the current point file's path; null when the entry names no file
    const char* shown;  // the entry as the progress line and the gap list show it
    int missing;        // a merge of partials: the entry could not be opened
    int64_t entry;      // entries of the list met so far
};

// A cursor at the first entry of the options' list.
PointFileCursor first_point_file(const VorkRunOptions* o);

enum class EntryRead {
    entry,       // cursor->path and cursor->shown are the next entry's
    exhausted,   // no entry left
    failed,      // a damaged partial or a host failure (reason in state->error)
};

// The next entry of the run's list.
EntryRead next_entry(RunState* state, PointFileCursor* cursor);

enum class NextFile {
    opened,      // streams->point_file is open on cursor->path
    exhausted,   // no point file left
    failed,      // a partial could not be read, or memory (reason in state->error)
};

// Opens the next point file of the run's slice. A path that names no
// readable file is reported, recorded and passed over.
NextFile open_next_point_file(RunState* state, PointFileCursor* cursor, RunStreams* streams);

}  // namespace vork
