// One integer frame for the points of several files: a unit per metre and
// an offset per axis that hold every file's coordinates exactly, so that
// files of different scales or offsets can be read as one point set. A
// source is set to the common frame before its first fill and then hands
// out its records, and describes its header, in that frame.
#pragma once
#include <cstddef>
#include <cstdint>

#include "points/point_source.h"

namespace vork {

struct PointFrame {
    int32_t units_per_metre;
    double offset[3];   // x, y, z in file units: metres = (stored - offset) / units_per_metre
};

// The frame an opened source's records are in.
PointFrame point_source_frame(const PointSource* source);

// The finest frame that holds each of `count` frames exactly: the least
// common multiple of their units per metre and the first frame's offsets.
// Returns 1, or 0 with the reason in `error` (VORK_ERROR_POINT_FILE: no
// common unit within 32 bits, offsets that are not whole units apart).
int point_frame_common(const PointFrame* frames, size_t count, PointFrame* common, RunError* error);

// How stored coordinates of `from` become those of `to`: stored × factor +
// shift[axis]. Needs to.units_per_metre a whole multiple of
// from.units_per_metre and offsets whole units of `to` apart (within 1e-6
// of a unit, as scales are matched). Returns 1, or 0 with the reason.
int point_frame_shift(const PointFrame* from, const PointFrame* to, int64_t* factor, int64_t shift[3],
                      RunError* error);

// Sets an opened source, before its first fill, to hand out its points in
// `frame`. Returns 1, or 0 with the reason in source->error (the frame does
// not hold the file's, or the format cannot). A point whose coordinate then
// does not fit 32 bits is refused by the fill that reaches it.
int point_source_set_frame(PointSource* source, const PointFrame* frame);

// stored × factor + shift when it fits int32 (1), else 0.
int frame_coordinate(int64_t stored, int64_t factor, int64_t shift, int32_t* out);

}  // namespace vork
