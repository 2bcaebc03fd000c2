// One point set from several sources. The records are read straight into
// the growing result array and selected in place, so beside the result only
// one batch of extras is held.
#include "points/point_set.h"

#include <cmath>
#include <cstring>

#include "base/fault.h"
#include "base/numeric.h"
#include "points/point_source_frame.h"

namespace vork {

namespace {

constexpr size_t kBatchRecords = 65536;
constexpr size_t kFirstRecords = 16384;

int needs_extras(const PointSelection* selection) {
    return selection->returns != PointReturns::all || selection->lines != nullptr || selection->scan_angles;
}

int keeps_returns(PointReturns returns, const PointExtras* extras) {
    if (returns == PointReturns::single) return extras->return_count == 1;
    if (returns == PointReturns::first) return extras->return_number == 1;
    if (returns == PointReturns::last) return extras->return_count >= 1 && extras->return_number == extras->return_count;
    return 1;
}

struct SetReader {
    PointRecord* records;
    uint64_t count;       // records kept
    uint64_t capacity;
    PointExtras* extras;  // one batch, or null
    RunError* error;
};

int fail_memory(RunError* error, uint64_t count) {
    return set_run_error(error, VORK_ERROR_MEMORY, "out of memory for %llu points",
                         static_cast<unsigned long long>(count));
}

int reserve_records(SetReader* reader, uint64_t wanted) {
    if (wanted <= reader->capacity) return 1;
    uint64_t grown = reader->capacity ? reader->capacity : kFirstRecords;
    while (grown < wanted) grown *= 2;
    if (grown > static_cast<uint64_t>(INT32_MAX)) grown = static_cast<uint64_t>(INT32_MAX);
    uint64_t bytes = 0;
    if (!mul_size(grown, sizeof(PointRecord), &bytes) || bytes > SIZE_MAX) return fail_memory(reader->error, grown);
    void* block = vork_realloc(reader->records, static_cast<size_t>(bytes));
    if (!block) return fail_memory(reader->error, grown);
    reader->records = static_cast<PointRecord*>(block);
    reader->capacity = grown;
    return 1;
}

// Keeps the selected records of a batch (its first is point `first_index`
// of the source), moved to its front; relabels them by time where asked. Returns the number kept, or -1 with the reason.
int64_t select_batch(const PointSelection* selection, PointSource* source, PointRecord* batch,
                     const PointExtras* extras, size_t got, uint64_t first_index) {
    size_t kept = 0;
    for (size_t i = 0; i < got; ++i) {
        if (!keeps_returns(selection->returns, &extras[i])) continue;
        PointRecord record = batch[i];
        if (selection->lines) {
            size_t line = time_lines_number(selection->lines, extras[i].gps_time);
            if (line == 0 || line > UINT16_MAX) {
                point_source_fail(source, VORK_ERROR_POINT_FILE,
                                  "point %llu has a GPS time (%.17g) outside the flightlines found "
                                  "when the times were collected",
                                  static_cast<unsigned long long>(first_index + i), extras[i].gps_time);
                return -1;
            }
            record.line = static_cast<uint16_t>(line);
        }
        if (selection->scan_angles) {
            uint16_t bits = static_cast<uint16_t>(extras[i].scan_angle);
            record.reserved1[0] = static_cast<uint8_t>(bits & 0xff);
            record.reserved1[1] = static_cast<uint8_t>(bits >> 8);
        }
        batch[kept++] = record;
    }
    return static_cast<int64_t>(kept);
}

int read_source(SetReader* reader, PointSource* source, const PointSelection* selection) {
    for (;;) {
        uint64_t left = source->header.point_count - source->points_done;
        if (left == 0) return 1;
        size_t want = left < kBatchRecords ? static_cast<size_t>(left) : kBatchRecords;
        if (reader->count + want > static_cast<uint64_t>(INT32_MAX))
            return set_run_error(reader->error, VORK_ERROR_POINT_FILE,
                                 "the files hold more than %d points together", INT32_MAX);
        if (!reserve_records(reader, reader->count + want)) return 0;
        PointRecord* batch = reader->records + reader->count;
        uint64_t first_index = source->points_done;
        size_t got = 0;
        if (!point_source_fill_extras(source, batch, reader->extras, want, &got)) return 0;
        if (got == 0)
            return point_source_fail(source, VORK_ERROR_POINT_FILE, "the file ends after %llu of its %llu points",
                                     static_cast<unsigned long long>(source->points_done),
                                     static_cast<unsigned long long>(source->header.point_count));
        int64_t kept = static_cast<int64_t>(got);
        if (reader->extras) kept = select_batch(selection, source, batch, reader->extras, got, first_index);
        if (kept < 0) return 0;
        reader->count += static_cast<uint64_t>(kept);
    }
}

// The sum of promised counts when every source vouches for its count: the
// array is then allocated once.
uint64_t checked_total(const PointSource* sources, int32_t count) {
    uint64_t total = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (!sources[i].header.count_checked) return 0;
        if (!add_size(total, sources[i].header.point_count - sources[i].points_done, &total)) return 0;
    }
    return total;
}

}  // namespace

int point_selection_is_plain(const PointSelection* selection) { return !needs_extras(selection); }

int64_t point_selection_apply(const PointSelection* selection, PointSource* source, PointRecord* batch,
                              const PointExtras* extras, size_t count, uint64_t first_index) {
    return select_batch(selection, source, batch, extras, count, first_index);
}

int point_selection_check(const PointSelection* selection, PointSource* source) {
    int have = source->header.extras;
    const char* what = source->header.description;
    if (selection->returns != PointReturns::all && !(have & kPointExtraReturns))
        return point_source_fail(source, VORK_ERROR_POINT_FILE,
                                 "returns cannot be selected: this file (%s) has no return numbers", what);
    if (selection->scan_angles && !(have & kPointExtraScanAngle))
        return point_source_fail(source, VORK_ERROR_POINT_FILE,
                                 "the scan-angle fit needs each point's scan angle: this file (%s) has none "
                                 "(point files carry no scan angle; LAS and LAZ records do)",
                                 what);
    if (selection->lines && !(have & kPointExtraGpsTime))
        return point_source_fail(source, VORK_ERROR_POINT_FILE,
                                 "flightlines cannot be recovered from GPS time: this file (%s) has none",
                                 what);
    return 1;
}

int point_set_join_frames(PointSource* sources, int32_t count, int32_t* failed, RunError* error) {
    *failed = -1;
    if (count <= 1) return 1;
    PointFrame* frames = static_cast<PointFrame*>(vork_malloc(sizeof(PointFrame) * static_cast<size_t>(count)));
    if (!frames) return set_run_error(error, VORK_ERROR_MEMORY, "out of memory joining the files' frames");
    int same = 1;
    for (int32_t i = 0; i < count; ++i) {
        frames[i] = point_source_frame(&sources[i]);
        same = same && frames[i].units_per_metre == frames[0].units_per_metre &&
               std::memcmp(frames[i].offset, frames[0].offset, sizeof frames[i].offset) == 0;
    }
    PointFrame common;
    int ok = same || point_frame_common(frames, static_cast<size_t>(count), &common, error);
    vork_free(frames);
    if (!ok || same) return ok;
    for (int32_t i = 0; i < count; ++i)
        if (!point_source_set_frame(&sources[i], &common)) {
            *failed = i;
            return 0;
        }
    return 1;
}

int point_set_read(PointSource* sources, int32_t count, const PointSelection* selection,
                   PointRecord** records, int32_t* record_count, int32_t* failed, RunError* error) {
    *records = nullptr;
    *record_count = 0;
    *failed = -1;
    SetReader reader = {nullptr, 0, 0, nullptr, error};
    if (needs_extras(selection)) {
        reader.extras = static_cast<PointExtras*>(vork_malloc(sizeof(PointExtras) * kBatchRecords));
        if (!reader.extras) return fail_memory(error, kBatchRecords);
    }
    uint64_t total = checked_total(sources, count);
    int ok = total == 0 || total > static_cast<uint64_t>(INT32_MAX) || reserve_records(&reader, total);
    for (int32_t i = 0; ok && i < count; ++i) {
        ok = point_selection_check(selection, &sources[i]) && read_source(&reader, &sources[i], selection);
        if (!ok && error->code != VORK_ERROR_MEMORY) *failed = i;
    }
    vork_free(reader.extras);
    if (!ok) {
        vork_free(reader.records);
        return 0;
    }
    *records = reader.records;
    *record_count = static_cast<int32_t>(reader.count);
    return 1;
}

int point_set_collect_times(PointSource* source, TimeLines* lines) {
    PointSelection selection = {PointReturns::all, lines, 0};
    if (!point_selection_check(&selection, source)) return 0;
    PointRecord* records = static_cast<PointRecord*>(vork_malloc(sizeof(PointRecord) * kBatchRecords));
    PointExtras* extras = static_cast<PointExtras*>(vork_malloc(sizeof(PointExtras) * kBatchRecords));
    int ok = records && extras;
    if (!ok) point_source_fail(source, VORK_ERROR_MEMORY, "out of memory reading GPS times");
    while (ok && source->points_done < source->header.point_count) {
        size_t got = 0;
        uint64_t first_index = source->points_done;
        ok = point_source_fill_extras(source, records, extras, kBatchRecords, &got);
        if (ok && got == 0)
            ok = point_source_fail(source, VORK_ERROR_POINT_FILE, "the file ends after %llu of its %llu points",
                                   static_cast<unsigned long long>(source->points_done),
                                   static_cast<unsigned long long>(source->header.point_count));
        for (size_t i = 0; ok && i < got; ++i) {
            if (!std::isfinite(extras[i].gps_time))
                ok = point_source_fail(source, VORK_ERROR_POINT_FILE, "point %llu has a GPS time that is not a number",
                                       static_cast<unsigned long long>(first_index + i));
            else if (!time_lines_add(lines, extras[i].gps_time))
                ok = point_source_fail(source, VORK_ERROR_MEMORY, "out of memory for the GPS-time segments");
        }
    }
    vork_free(records);
    vork_free(extras);
    return ok;
}

}  // namespace vork
