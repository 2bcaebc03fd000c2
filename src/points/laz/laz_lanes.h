// Two chunks decoded side by side on one thread. A chunk's symbols form one
// serial chain (each waits on the decoder state the last one left), so a
// point costs the chain's latency, not the processor's width; the points of
// two independent chunks, decoded step by step in turn, give the processor
// two chains to overlap. Only the version 2 items of point formats 0 to 3
// (POINT10, then GPSTIME11 and/or RGB12) take this path; every other item
// list decodes one chunk at a time. Both paths give the same records.
#pragma once
#include <cstdint>

#include "points/laz/laz_reader.h"

namespace vork::laz {

// The item lists the two-lane path decodes.
enum class LaneItems : uint8_t { none, point, point_time, point_color, point_time_color };

// The file's item list as a lane list, or none (another compressor, another
// item, version or size).
LaneItems lane_items(const LazInfo* info);

// Decodes records [from, to) of two chunks already started on workers `a`
// and `b` (whose item decoders are those of `items`), point by point side by
// side, into out_a and out_b (records of record_length bytes, the chunks'
// first records at out_a and out_b).
void decode_lanes(LaneItems items, LazWorker* a, LazWorker* b, uint64_t from, uint64_t to,
                  uint32_t record_length, uint8_t* out_a, uint8_t* out_b);

}  // namespace vork::laz
