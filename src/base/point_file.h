// The binary point file: a 56-byte little-endian header followed by one
// 20-byte record (and, when the header says so, a 4-byte tag) per point.
// PointRecord has the same layout in memory as in the file.
#pragma once
#include <cstdint>

namespace vork {

struct PointFileHeader {
    uint8_t reserved0[16];   // not interpreted
    int32_t record_count;
    int32_t units_per_metre;
    double x_offset;
    double y_offset;
    double z_offset;
    int32_t tag_flag;        // positive: a 4-byte tag follows every record
    uint8_t reserved1[4];    // not interpreted
};
static_assert(sizeof(PointFileHeader) == 56, "point file header is 56 bytes");

struct PointRecord {
    int32_t x;
    int32_t y;
    int32_t z;
    uint8_t point_class;
    uint8_t reserved0[3];    // not interpreted; copied along with the record
    uint16_t line;           // flightline number
    uint8_t reserved1[2];    // not interpreted; copied along with the record
};
static_assert(sizeof(PointRecord) == 20, "point record is 20 bytes");

constexpr int kPointHeaderSize = 56;
constexpr int kPointRecordSize = 20;
constexpr int kPointTagSize = 4;

// Bytes per point entry for a header's tag_flag: 24 with a tag, 20 without.
inline int point_entry_size(int32_t tag_flag) {
    return tag_flag > 0 ? kPointRecordSize + kPointTagSize : kPointRecordSize;
}

}  // namespace vork
