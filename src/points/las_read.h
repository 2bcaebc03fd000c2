// Reading of ASPRS LAS files (versions 1.0 to 1.4, point formats 0 to 10)
// into point-file records. Every header field is checked against the file's
// size before any count is trusted, so a damaged header is refused without a
// large allocation; a refused file leaves nothing allocated.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/point_file.h"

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
    uint64_t point_count;        // the 64-bit count of LAS 1.4 where it applies
    double scale[3];             // x, y, z
    double offset[3];            // x, y, z, in metres
};

// A LAS file open for streaming conversion. Fields are private to las_read.cpp
// except `las` and `point_header`, which callers may read after las_reader_open.
struct LasReader {
    FILE* stream;
    LasHeader las;
    PointFileHeader point_header;  // what a point file of the same points holds
    int32_t axis_factor[3];        // stored coordinate = raw integer × axis_factor
    int32_t class_offset;          // byte of the classification in a record
    uint8_t class_mask;            // 0x1f for formats 0-5, 0xff for 6-10
    int32_t source_offset;         // byte of the point source ID in a record
    uint64_t points_done;
    uint8_t* block;                // read buffer of block_records records
    size_t block_records;
};

// Checks the LAS header on `stream` (positioned anywhere) and prepares to read
// its points in file order. Returns 1, or 0 with the reason in `error` and
// nothing allocated. A reader that was opened must be closed.
int las_reader_open(LasReader* reader, FILE* stream, char* error, size_t error_size);

// Converts up to `capacity` of the next points into `records`; *count is how
// many (0 once every point is read). Returns 1, or 0 with the reason in
// `error` (a short read, a coordinate that does not fit 32 bits).
int las_reader_next(LasReader* reader, PointRecord* records, size_t capacity, size_t* count,
                    char* error, size_t error_size);

// Releases the read buffer. The stream stays open: it belongs to the caller.
void las_reader_close(LasReader* reader);

// Reads a whole LAS file from a stream positioned anywhere (it seeks itself).
// On success: returns 1, *header is the point-file header a point file of the
// same points would have (reserved bytes zero, tag_flag 1), *records a
// vork_malloc'ed array of record_count PointRecords in file order (the caller
// frees it with vork_free; nullptr when record_count is 0). On failure:
// returns 0, nothing allocated, the reason written to `error` (NUL-terminated).
int las_read_file(FILE* stream, PointFileHeader* header, PointRecord** records, char* error,
                  size_t error_size);

// 1 when the first 4 bytes of the stream are "LASF", else 0; the stream is
// left at offset 0 either way.
int las_has_signature(FILE* stream);

}  // namespace vork
