// The per-file log of a run: a growable array of records with path copies.
#include "output/run_log.h"

#include <cstring>

#include "base/fault.h"
#include "base/numeric.h"

namespace vork {

int32_t log_point_file(RunFileLog* log, const char* path, FileStatus status) {
    if (log->count == log->capacity) {
        // Keeps the doubling below inside int32. Growth starts at 16 records.
        if (log->capacity > INT32_MAX / 4) return -1;
        int32_t capacity = log->capacity ? log->capacity * 2 : 16;
        uint64_t bytes;
        if (!mul_size(static_cast<uint64_t>(capacity), sizeof(FileRecord), &bytes)) return -1;
        void* grown = vork_realloc(log->files, static_cast<size_t>(bytes));
        if (!grown) return -1;
        // Stored before the path is copied: if that copy fails, the array stays larger but count,
        // and so the logged files, do not change.
        log->files = static_cast<FileRecord*>(grown);
        log->capacity = capacity;
    }
    size_t length = std::strlen(path);
    char* copy = static_cast<char*>(vork_malloc(length + 1));
    if (!copy) return -1;
    // The extra byte copies the terminating null.
    std::memcpy(copy, path, length + 1);
    FileRecord* f = &log->files[log->count];
    std::memset(f, 0, sizeof *f);
    f->path = copy;
    f->status = status;
    // count grows only once the record is complete, so free_run_file_log never meets a half-filled
    // one.
    return log->count++;
}

void free_run_file_log(RunFileLog* log) {
    // Each record owns its path copy, so the paths go before the array that holds them.
    for (int32_t i = 0; i < log->count; ++i) vork_free(log->files[i].path);
    vork_free(log->files);
    std::memset(log, 0, sizeof *log);
}

}  // namespace vork
