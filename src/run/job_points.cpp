// The job's point count from the headers of its files.
#include "run/job_points.h"

#include <cstdint>
#include <cstdio>

#include "base/fault.h"
#include "base/file_io.h"
#include "points/point_source.h"

namespace vork {

namespace {

// A named pipe, a folder or a device is not opened: reading its first bytes
// here would take them from the run.
int64_t header_count_of(const char* path) {
    if (!path || !path_is_regular_file(path)) return 0;
    FILE* stream = vork_fopen(path, "rb");
    if (!stream) return 0;
    uint64_t count = point_source_header_count(stream);
    std::fclose(stream);
    return count > static_cast<uint64_t>(INT64_MAX) ? 0 : static_cast<int64_t>(count);
}

void stop_counting(JobPoints* job) {
    free_job_points(job);
    job->active = 0;
}

}  // namespace

void job_points_add(JobPoints* job, const char* path) {
    if (!job->active) return;
    if (job->count == job->capacity) {
        if (job->capacity > INT32_MAX / 2) return stop_counting(job);
        int32_t grown = job->capacity ? job->capacity * 2 : 16;
        void* block = vork_realloc(job->entries, static_cast<size_t>(grown) * sizeof(int64_t));
        if (!block) return stop_counting(job);
        job->entries = static_cast<int64_t*>(block);
        job->capacity = grown;
    }
    int64_t count = header_count_of(path);
    job->entries[job->count++] = count;
    job->total += count;
}

void job_points_loaded(JobPoints* job, int32_t first, int32_t n, int64_t loaded) {
    if (!job->active || first < 0 || n < 1 || first > job->count - n) return;
    for (int32_t k = first; k < first + n; ++k) {
        job->total -= job->entries[k];
        job->entries[k] = 0;
    }
    job->entries[first] = loaded;
    job->total += loaded;
}

void free_job_points(JobPoints* job) {
    vork_free(job->entries);
    job->entries = nullptr;
    job->count = job->capacity = 0;
    job->total = 0;
}

}  // namespace vork
