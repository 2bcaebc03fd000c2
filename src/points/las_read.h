// Reading of ASPRS LAS files (versions 1.0 to 1.4, point formats 0 to 10)
// into point-file records: the LAS point source. Every header field is
// checked against the file's size, where the stream can tell it, before any
// count is trusted, so a damaged header is refused without a large
// allocation; a refused file leaves nothing allocated. The file is read
// forward only, so a LAS file arrives through a pipe as well.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "points/point_file.h"
#include "points/point_source.h"

namespace vork {

// The LAS header fields the conversion uses, as found in the file.
struct LasHeader {
    int32_t version_major;
    int32_t version_minor;
    uint32_t header_size;
    uint32_t point_data_offset;
    uint32_t vlr_count;
    int32_t point_format;
    uint32_t record_length;
    uint64_t point_count;        // the count this version trusts (legacy or 64-bit)
    double scale[3];             // x, y, z
    double offset[3];            // x, y, z, in metres
    double extent_max[3];        // x, y, z, in metres, as the header records them
    double extent_min[3];
};

// The LAS source: files that begin with "LASF". Its open refuses compressed
// point formats (LAZ) with their reason.
extern const PointSourceOps kLasSourceOps;

// The header of an opened LAS source.
const LasHeader* las_source_header(const PointSource* source);

// Reads a whole LAS file from a stream positioned anywhere: a stream that
// can seek is rewound first. On success: returns 1, *header is the
// point-file header a point file of the same points would have (reserved
// bytes zero, tag_flag 1), *records a vork_malloc'ed array of record_count
// PointRecords in file order (the caller frees it with vork_free; nullptr
// when record_count is 0). On failure: returns 0, nothing allocated, the
// reason written to `error` (NUL-terminated).
int las_read_file(FILE* stream, PointFileHeader* header, PointRecord** records, char* error,
                  size_t error_size);

}  // namespace vork
