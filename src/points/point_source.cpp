// The point-source seam: the table of formats tried by their signature, and
// the reading every caller shares (batches, the whole file into one array).
#include "points/point_source.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <sys/stat.h>

#include "base/fault.h"
#include "base/numeric.h"
#include "points/las_read.h"
#include "points/point_source_bin.h"
#include "points/point_source_laz.h"

namespace vork {

namespace {

// Tried in order; the first whose signature the file's first bytes carry
// opens it. A point file has no signature, so it comes last and takes the
// rest. A compressed LAS source goes before LAS, whose signature it shares.
const PointSourceOps* const kSources[] = {&kLazSourceOps, &kLasSourceOps, &kPointFileSourceOps};

// Batches of an unchecked count start here and double with the data.
constexpr uint64_t kGrowFirstRecords = 16384;

// A character device (/dev/urandom, /dev/zero, a terminal) has no end and
// no size: read as a stream it would grow the records up to whatever count
// its first bytes make of a header. No point file lives there, so it is
// refused before anything is read.
int is_character_device(FILE* stream) {
#if defined(_WIN32)
    struct _stat64 info;
    return _fstat64(_fileno(stream), &info) == 0 && (info.st_mode & _S_IFMT) == _S_IFCHR;
#else
    struct stat info;
    return fstat(fileno(stream), &info) == 0 && S_ISCHR(info.st_mode);
#endif
}

int start(PointSource* source, FILE* stream, RunError* error) {
    std::memset(source, 0, sizeof *source);
    source->error = error;
    if (is_character_device(stream))
        return point_source_fail(source, VORK_ERROR_POINT_FILE,
                                 "a character device is not a point file (it would be read without end)");
    if (!source_file_open(&source->file, stream))
        return point_source_fail(source, VORK_ERROR_POINT_FILE, "cannot read the file: %s",
                                 std::strerror(errno));
    return 1;
}

int open_with(PointSource* source, const PointSourceOps* ops) {
    if (ops->open(source)) {
        source->ops = ops;
        return 1;
    }
    source->state = nullptr;  // a failed open leaves nothing to release
    free_las_crs(&source->header.crs);
    return 0;
}

int grow_records(PointRecord** records, uint64_t* capacity, uint64_t limit) {
    uint64_t grown = *capacity ? *capacity * 2 : kGrowFirstRecords;
    if (grown > limit) grown = limit;
    uint64_t bytes = 0;
    if (!mul_size(grown, sizeof(PointRecord), &bytes) || bytes > SIZE_MAX) return 0;
    void* block = vork_realloc(*records, static_cast<size_t>(bytes));
    if (!block) return 0;
    *records = static_cast<PointRecord*>(block);
    *capacity = grown;
    return 1;
}

// An unchecked count: the array grows only as points arrive.
int read_growing(PointSource* source, PointRecord** out, uint64_t count) {
    PointRecord* records = nullptr;
    uint64_t capacity = 0, done = 0;
    while (done < count) {
        if (done == capacity && !grow_records(&records, &capacity, count)) {
            vork_free(records);
            return point_source_fail(source, VORK_ERROR_MEMORY, "out of memory for %llu points",
                                     static_cast<unsigned long long>(count));
        }
        size_t got = 0;
        int ok = point_source_fill(source, records + done, static_cast<size_t>(capacity - done), &got);
        if (ok && got == 0)
            ok = point_source_fail(source, VORK_ERROR_POINT_FILE,
                                   "the file ends after %llu of its %llu points",
                                   static_cast<unsigned long long>(done),
                                   static_cast<unsigned long long>(count));
        if (!ok) {
            vork_free(records);
            return 0;
        }
        done += got;
    }
    *out = records;
    return 1;
}

}  // namespace

int point_source_fail(PointSource* source, VorkErrorCode code, const char* format, ...) {
    char text[kRunErrorSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return set_run_error(source->error, code, "%s", text);
}

int point_file_fail(RunError* error, const char* format, ...) {
    char text[kRunErrorSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return set_run_error(error, VORK_ERROR_POINT_FILE, "%s", text);
}

namespace {

int open_by_signature(PointSource* source) {
    for (const PointSourceOps* ops : kSources)
        if (ops->matches(source->file.head, source->file.head_length)) return open_with(source, ops);
    return point_source_fail(source, VORK_ERROR_POINT_FILE, "unknown point format");
}

// A source whose coordinates a run refuses hands out no points.
int refuse_points(PointSource* source) {
    if (source->header.run_refusal.text[0] == '\0') return 0;
    *source->error = source->header.run_refusal;
    return 1;
}

}  // namespace

int point_source_open(PointSource* source, FILE* stream, RunError* error) {
    return start(source, stream, error) && open_by_signature(source);
}

int point_source_open_any_units(PointSource* source, FILE* stream, RunError* error) {
    if (!start(source, stream, error)) return 0;
    source->any_units = 1;
    return open_by_signature(source);
}

uint64_t point_source_header_count(FILE* stream) {
    RunError error = {VORK_OK, ""};
    PointSource source;
    uint64_t count = point_source_open_any_units(&source, stream, &error) ? source.header.point_count : 0;
    point_source_close(&source);
    return count;
}

int point_source_open_format(PointSource* source, FILE* stream, const PointSourceOps* ops,
                             RunError* error) {
    return start(source, stream, error) && open_with(source, ops);
}

int point_source_fill(PointSource* source, PointRecord* records, size_t capacity, size_t* count) {
    if (refuse_points(source)) return 0;
    return source->ops->fill(source, records, capacity, count);
}

int point_source_fill_extras(PointSource* source, PointRecord* records, PointExtras* extras,
                             size_t capacity, size_t* count) {
    if (!extras) return point_source_fill(source, records, capacity, count);
    if (refuse_points(source)) return 0;
    if (!source->ops->fill_extras)
        return point_source_fail(source, VORK_ERROR_POINT_FILE,
                                 "%s files carry no return numbers or GPS times", source->ops->format_name);
    return source->ops->fill_extras(source, records, extras, capacity, count);
}

int point_source_fill_all(PointSource* source, PointRecord* records, uint64_t count, int32_t threads) {
    if (refuse_points(source)) return 0;
    if (source->ops->fill_all) return source->ops->fill_all(source, records, count, threads);
    uint64_t done = 0;
    while (done < count) {
        size_t got = 0;
        if (!point_source_fill(source, records + done, static_cast<size_t>(count - done), &got)) return 0;
        if (got == 0)
            return point_source_fail(source, VORK_ERROR_POINT_FILE,
                                     "the file ends after %llu of its %llu points",
                                     static_cast<unsigned long long>(done),
                                     static_cast<unsigned long long>(count));
        done += got;
    }
    return 1;
}

int point_source_read_all(PointSource* source, PointRecord** out, int32_t threads) {
    *out = nullptr;
    if (refuse_points(source)) return 0;
    uint64_t count = source->header.point_count - source->points_done;
    if (count == 0) return 1;
    if (count > static_cast<uint64_t>(INT32_MAX))
        return point_source_fail(source, VORK_ERROR_POINT_FILE,
                                 "%llu points are more than a point file can hold (%d)",
                                 static_cast<unsigned long long>(count), INT32_MAX);
    if (!source->header.count_checked) return read_growing(source, out, count);
    uint64_t bytes = 0;
    PointRecord* records = nullptr;
    if (mul_size(count, sizeof(PointRecord), &bytes) && bytes <= SIZE_MAX)
        records = static_cast<PointRecord*>(vork_malloc(static_cast<size_t>(bytes)));
    if (!records)
        return point_source_fail(source, VORK_ERROR_MEMORY, "out of memory for %llu points",
                                 static_cast<unsigned long long>(count));
    if (!point_source_fill_all(source, records, count, threads)) {
        vork_free(records);
        return 0;
    }
    *out = records;
    return 1;
}

void point_source_close(PointSource* source) {
    if (source->ops && source->ops->close) source->ops->close(source);
    source->ops = nullptr;
    source->state = nullptr;
    free_las_crs(&source->header.crs);
}

void point_source_take_crs(PointSource* source, LasCrs* crs) {
    if (!crs) return;
    *crs = source->header.crs;
    source->header.crs.wkt = nullptr;
}

}  // namespace vork
