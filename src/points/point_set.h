// Several point sources read as one point set: brought onto one integer
// frame, read in order into one record array, with the points that a run
// selects (returns) and flightline numbers taken from GPS time where asked.
#pragma once
#include <cstdint>

#include "base/point_file.h"
#include "base/run_error.h"
#include "points/point_source.h"
#include "points/time_lines.h"

namespace vork {

enum class PointReturns : int32_t {
    all = 0,     // every point
    last = 1,    // the last return of each pulse (single returns included)
    single = 2,  // pulses with one return only
    first = 3,   // the first return of each pulse (single returns included)
};

struct PointSelection {
    PointReturns returns;
    const TimeLines* lines;   // not null: each point's flightline is its time segment's number
    // 1: each kept record carries its scan angle (hundredths of a degree,
    // int16 little-endian) in reserved1, which is otherwise not interpreted.
    int scan_angles;
};

// 1 when the selection reads no extras: the records are the file's as they stand.
int point_selection_is_plain(const PointSelection* selection);

// Checks that the opened source carries what the selection needs. Returns
// 1, or 0 with the reason in source->error.
int point_selection_check(const PointSelection* selection, PointSource* source);

// Sets every opened source, before its first fill, to the finest frame
// that holds them all (nothing changes where they share one). Returns 1, or
// 0 with the reason in `error` and *failed the index of the source at fault
// (-1 when no single one is).
int point_set_join_frames(PointSource* sources, int32_t count, int32_t* failed, RunError* error);

// Reads every point of the sources in order into one new vork_malloc'ed
// array (*records, nullptr for none; *record_count points), keeping the
// selected points. Memory grows with the points kept, as for one file of
// that many points. Returns 1, or 0 with the reason in `error`, *failed the
// index of the source at fault (-1 for memory and the total count) and
// nothing allocated.
int point_set_read(PointSource* sources, int32_t count, const PointSelection* selection,
                   PointRecord** records, int32_t* record_count, int32_t* failed, RunError* error);

// Applies the selection to a batch of `count` records with their extras
// (the first is point `first_index` of the source): the kept records move
// to the batch's front, relabelled by time where asked. Returns how many
// are kept, or -1 with the reason in source->error.
int64_t point_selection_apply(const PointSelection* selection, PointSource* source, PointRecord* batch,
                              const PointExtras* extras, size_t count, uint64_t first_index);

// Adds the GPS time of every point of an opened source to `lines`. Returns
// 1, or 0 with the reason in source->error.
int point_set_collect_times(PointSource* source, TimeLines* lines);

}  // namespace vork
