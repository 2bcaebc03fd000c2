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

#include "base/point_file.h"
#include "base/run_error.h"
#include "base/las_header.h"
#include "points/point_source.h"

namespace vork {

// How LAS point records become PointRecords: the unit of the point file and
// where a record keeps the fields the system uses.
struct LasConversion {
    int32_t units_per_metre;   // from the finest axis scale
    int64_t axis_factor[3];    // stored coordinate = raw integer × axis_factor + axis_shift
    int64_t axis_shift[3];     // 0 in the file's own frame
    int32_t class_offset;      // byte of the classification in a record
    uint8_t class_mask;        // 0x1f for formats 0-5, 0xff for 6-10
    int32_t source_offset;     // byte of the point source ID in a record
    int32_t return_bits;       // bits of the return number in byte 14 (3, or 4 for formats 6-10)
    int32_t gps_offset;        // byte of the GPS time in a record, -1 for formats without
    int32_t scan_offset;       // byte of the scan angle: an int8 of degrees (formats 0-5) at 16,
    int32_t scan_wide;         // or (1) an int16 of 0.006 degrees (formats 6-10) at 18
    // The x and y scales when they look like fractions of a degree (else 0),
    // for the reason of a point that does not fit.
    double degree_scale[2];
};

// Whether the point records follow the header as plain records (LAS) or
// compressed (LAZ, whose source decodes them to plain records first).
enum class LasRecords { kPlain, kCompressed };

// The LAS source: files that begin with "LASF". Its open refuses compressed
// point formats (LAZ) with their reason.
extern const PointSourceOps kLasSourceOps;

// The building blocks of every LAS-family source, reading source->file
// forward. Each returns 1, or 0 with the reason in source->error.
//
// Decodes and checks the header in the file's first bytes: versions, sizes,
// the count this version trusts, point format and record length, scales and
// offsets. For kPlain the count is also checked against the file's size
// where it is known (*count_checked 1) and a compressed point format is
// refused; for kCompressed the compression bits are cleared from
// las->point_format and the count is left to the caller (*count_checked 0).
int las_check_header(PointSource* source, LasRecords records, LasHeader* las,
                     LasConversion* conversion, int* count_checked);

// Reads forward to the point data, taking the coordinate system of the VLRs
// on the way (and of the EVLRs, read at their place, where the stream can
// seek) into source->header.crs. Where the file's size was unknown, a
// truncated header or a point data offset beyond the end shows here.
int las_skip_to_points(PointSource* source, const LasHeader* las);

// Converts one plain LAS point record (`index` names it in a reason).
int las_convert_record(const LasConversion* conversion, const uint8_t* bytes, uint64_t index,
                       PointRecord* record, RunError* error);

// Sets a LAS-family source's conversion, before its first fill, to the
// frame stored' = stored × factor + shift[axis] (see set_frame in
// point_source.h), and its header's units and offsets. Returns 1, or 0 with
// the reason when a factor no longer fits.
int las_conversion_set_frame(PointSource* source, LasConversion* conversion, int32_t units_per_metre,
                             const double offset[3], int64_t factor, const int64_t shift[3]);
// The return numbering and GPS time (0 where the format has none) of one
// plain LAS point record.
void las_convert_extras(const LasConversion* conversion, const uint8_t* bytes, PointExtras* extras);

// The PointExtraFlags a conversion can hand out.
int las_extra_flags(const LasConversion* conversion);

// Fills the neutral header of an opened LAS-family source.
void las_describe(const LasHeader* las, const LasConversion* conversion, int count_checked,
                  const char* format_name, PointSourceHeader* header);

// The header of an opened LAS source.
const LasHeader* las_source_header(const PointSource* source);

// Reads a whole LAS file from a stream positioned anywhere: a stream that
// can seek is rewound first. On success: returns 1, *header is the
// point-file header a point file of the same points would have (reserved
// bytes zero, tag_flag 1), *records a vork_malloc'ed array of record_count
// PointRecords in file order (the caller frees it with vork_free; nullptr
// when record_count is 0). On failure: returns 0, nothing allocated, the
// reason in `error` (VORK_ERROR_POINT_FILE or VORK_ERROR_MEMORY).
int las_read_file(FILE* stream, PointFileHeader* header, PointRecord** records, RunError* error);

}  // namespace vork
