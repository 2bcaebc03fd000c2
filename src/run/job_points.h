// The points of a whole job, for the host's status: the header count of
// every entry, read up front, and each set's own count in place of its
// entries' once the set is loaded (a selection of returns keeps fewer).
#pragma once
#include <cstdint>

namespace vork {

struct JobPoints {
    int active;          // counting; 0 once memory ran out (the total is then 0, unknown)
    int64_t* entries;    // header count of each entry, from entry 0
    int32_t count;
    int32_t capacity;
    int64_t total;       // sum of `entries`
};

// Appends the next entry: the header count of the point file at `path`, or
// 0 when `path` is null (the entry is not run, or names no file) or names no
// regular, readable point, LAS or LAZ file. Never fails the run: without
// memory the count stops and the total becomes 0.
void job_points_add(JobPoints* job, const char* path);

// Replaces the counts of entries first ... first + n - 1 by `loaded`, the
// points of the set they were loaded into.
void job_points_loaded(JobPoints* job, int32_t first, int32_t n, int64_t loaded);

void free_job_points(JobPoints* job);

}  // namespace vork
