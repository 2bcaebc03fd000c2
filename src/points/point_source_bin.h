// The point-file source: the 56-byte header and 20-byte records (with or
// without 4-byte tags) of the system's own point files. Point files carry no
// signature, so this source is tried last, for any file no other format
// claims.
#pragma once
#include "points/point_source.h"

namespace vork {

extern const PointSourceOps kPointFileSourceOps;

}  // namespace vork
