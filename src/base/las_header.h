// The public header block of a LAS file and its variable-length records: one
// decoder and one record iterator for every reader of the LAS family (the
// LAS and LAZ point sources, the coordinate-system records). The decoder
// takes the count a version trusts by one rule; the iterator keeps every
// record inside its area (the VLRs between the header and the point data,
// the EVLRs of LAS 1.4 between their start and the end of the file) and
// says why it stops, so each reader decides what a damaged list means to it.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vork {

constexpr uint32_t kLasMinHeaderSize = 227;   // LAS 1.0 to 1.2
constexpr uint32_t kLas14HeaderSize = 375;    // adds the EVLRs and the 64-bit counts
constexpr int32_t kLasMaxFormat = 10;
constexpr uint32_t kLasVlrHeaderSize = 54;
constexpr uint32_t kLasEvlrHeaderSize = 60;
constexpr uint16_t kLaszipRecordId = 22204;
constexpr const char* kLaszipUserId = "laszip encoded";

// The header fields the readers use, as found in the file.
struct LasHeader {
    int32_t version_major;
    int32_t version_minor;
    uint32_t header_size;
    uint32_t point_data_offset;
    uint32_t vlr_count;
    int32_t point_format;        // the compression bits (0xc0) cleared
    uint8_t point_format_byte;   // as stored
    uint32_t record_length;
    // The count this version trusts: the 64-bit count of LAS 1.4 where it is
    // not 0, else the legacy 32-bit one.
    uint64_t point_count;
    uint64_t legacy_point_count;
    uint64_t wide_point_count;   // 0 below LAS 1.4
    uint64_t points_by_return[15];
    double scale[3];             // x, y, z
    double offset[3];            // x, y, z, in metres
    double extent_max[3];        // x, y, z, in metres, as the header records them
    double extent_min[3];
    uint64_t evlr_start;         // LAS 1.4; 0: none
    uint32_t evlr_count;
};

// Decodes the first `length` bytes of a file (at least kLasMinHeaderSize;
// the caller has checked the "LASF" signature). The fields of LAS 1.4 are
// read only from a 1.4 header of its full size that `length` holds; below
// 1.4 the bytes after the first 227 of a longer header are user data.
void las_header_decode(const uint8_t* bytes, size_t length, LasHeader* header);

// 1 when a LAS 1.4 header fills both counts with different numbers: one of
// them is stale, and neither can be trusted. (Formats 6-10 leave the legacy
// count 0, which is no conflict.)
int las_header_counts_conflict(const LasHeader* header);

// How a reader reaches the bytes of the file: 1 when all `size` bytes at
// `offset` were read, else 0. A forward-only reader is asked for increasing
// offsets only.
struct LasBytes {
    void* handle;
    int (*read)(void* handle, uint64_t offset, void* buffer, size_t size);
};

// One record as its header describes it.
struct LasRecord {
    char user_id[17];            // NUL-terminated
    uint16_t record_id;
    uint64_t header_offset;      // where the record starts
    uint64_t body_offset;        // where its payload starts
    uint64_t length;             // bytes of payload
    uint32_t index;              // 0 for the first record of its list
};

// Why an iteration stopped, or that it gave a record.
enum class LasRecordStep {
    kRecord,        // *record is the next record, wholly inside the area
    kEnd,           // every counted record was given
    kHeaderCut,     // the next record's header runs past the area's end
    kBodyCut,       // the next record's payload runs past the area's end
    kOutsideArea,   // the list starts outside its area (EVLRs before the points or past the file)
    kUnreadable,    // the bytes of a record header could not be read
};

// The records of one list, given one after another.
struct LasRecordList {
    uint64_t next;       // where the next record starts
    uint64_t end;        // the area ends here
    uint32_t left;       // records still counted
    uint32_t index;
    uint32_t header_bytes;  // kLasVlrHeaderSize or kLasEvlrHeaderSize
    int outside;         // the list starts outside its area
};

// The VLRs: vlr_count records from header_size up to the point data (and no
// further than `file_size` where it is known, else -1).
void las_vlr_list(const LasHeader* header, int64_t file_size, LasRecordList* list);

// The EVLRs of LAS 1.4: evlr_count records from evlr_start to the end of the
// file (`file_size`, which a reader of EVLRs knows). None below 1.4 or when
// the start is 0. A start before the point data or past the file's end is
// refused as kOutsideArea at the first step.
void las_evlr_list(const LasHeader* header, uint64_t file_size, LasRecordList* list);

// The next record of `list` read through `bytes` (its header only: the
// payload is the caller's to read). At kBodyCut *record holds the header of
// the record that does not fit. After any step but kRecord the list stays
// at its end.
LasRecordStep las_next_record(LasRecordList* list, const LasBytes* bytes, LasRecord* record);

// Reads on through the list to the first record with this user ID and
// record ID: kRecord with *record set, or the step that ended the search
// (at kBodyCut *record may be the one searched for).
LasRecordStep las_find_record(LasRecordList* list, const LasBytes* bytes, const char* user_id,
                              uint16_t record_id, LasRecord* record);

}  // namespace vork
