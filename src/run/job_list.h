// The job list: whitespace-separated tokens, of which a keyword starting
// with "B" (and not having "S" as its sixth character) is followed by the
// path of a point file. A run opens its job list once and keeps the entries
// in memory (up to kMaxJobListBytes of paths), so that the checks before
// the run, the GPS-time pass, the read-ahead and the run itself take the
// same entries, a pipe as well as a file, without a rewind.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/run_error.h"

namespace vork {

// A job-list token: stored up to kMaxTokenLength bytes, the rest of a longer
// token read and dropped, so that no input grows memory without bound.
struct TokenBuffer {
    char* text;
    size_t length;
    size_t capacity;
    int truncated;   // longer than kMaxTokenLength: names no file
};

constexpr size_t kMaxTokenLength = 64 * 1024;

// One pass of the token reader over a stream (zeroed to start).
struct JobListReader {
    TokenBuffer textstring;   // the token under examination
    TokenBuffer binfilename;  // the path of the entry found last
    RunError error;           // why the pass failed
};

enum class JobListRead {
    entry,       // reader->binfilename holds the next path
    exhausted,   // end of the list
    failed,      // a read error, or a token that cannot be stored (reason in reader->error)
};

// Next entry of the job list, read on from where the stream stands.
JobListRead next_point_file(JobListReader* reader, FILE* joblist);

void free_job_list_reader(JobListReader* reader);

// An entry as kept: its path (up to kMaxTokenLength bytes of it) and
// whether that names a file at all.
struct JobEntry {
    char* text;
    size_t length;    // bytes of the token kept; a NUL inside ends `text` early
    int names_file;   // 0: too long or holding a NUL byte, passed over by the run
};

struct JobList {
    JobEntry* entries;
    int32_t count;
    int32_t capacity;
    size_t bytes;     // paths kept so far, one byte more each
};

constexpr size_t kMaxJobListBytes = size_t{64} << 20;

// Reads every entry of the stream into `list` (zeroed to start). 0 with the
// reason (VORK_ERROR_JOB_LIST: a read error or more than kMaxJobListBytes
// of paths; VORK_ERROR_MEMORY); the entries before the failure stay.
int read_job_list_stream(FILE* joblist, JobList* list, RunError* error);

// Opens the job list at `path`, reads it through and closes it: the one
// opening a run makes of its job list. 0 with the reason, as above, or
// VORK_ERROR_JOB_LIST when it cannot be opened.
int read_job_list(const char* path, JobList* list, RunError* error);

void free_job_list(JobList* list);

}  // namespace vork
