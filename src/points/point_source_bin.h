// The point-file source: the 56-byte header and 20-byte records (with or
// without 4-byte tags) of the system's own point files. Point files carry no
// signature, so this source is tried last, for any file no other format
// claims.
#pragma once
#include "points/point_source.h"

namespace vork {

extern const PointSourceOps kPointFileSourceOps;

// Checks a point file's header: a record count that is not negative, units
// per metre that are positive and, when `remaining` (the bytes after the
// header) is known (not negative), room for every record. Returns 1, or 0
// with the reason in `error` (VORK_ERROR_POINT_FILE).
int check_point_header(const PointFileHeader* header, int64_t remaining, RunError* error);

}  // namespace vork
