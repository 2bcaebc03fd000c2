// Writing of a LAZ file's points as a plain LAS file: the same header with
// the compression bits of the point format cleared, the same VLRs without
// the LASzip record (offsets and the VLR count adjusted), the decoded point
// records, and the same EVLRs (the chunk table, which only the compressed
// file has, is left out).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "points/laz/laz_reader.h"

namespace vork::laz {

// Writes the plain LAS file to `out` (positioned at its start), decoding on
// up to `threads` threads a batch of chunks at a time, so memory holds one
// chunk's records per thread. Returns 1, or 0 with the reason; the output is
// then incomplete, and the caller discards it.
int laz_write_plain_las(const LazReader* reader, FILE* out, uint32_t threads, RunError* error);

}  // namespace vork::laz
