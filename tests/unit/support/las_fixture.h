// A small writer of LAS files for tests: any version 1.0 to 1.4, any point
// format 0 to 10, extra bytes per record and optional VLRs. Fields the reader
// must skip (intensity, return bits, GPS time, colours, classification flag
// bits) are filled with non-zero bytes, so a reader that looks in the wrong
// place gets the wrong answer.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace las_fixture {

struct LasPoint {
    int32_t x, y, z;           // raw integers, before scale and offset
    uint8_t classification;    // formats 0-5 keep only the low 5 bits
    uint16_t source_id;
    int return_number = -1;    // with return_count: byte 14, else noise
    int return_count = -1;
    bool has_gps_time = false; // formats with a GPS time: written, else noise
    double gps_time = 0.0;
    bool has_scan_angle = false;   // written, else noise
    int scan_angle = 0;        // raw: degrees (formats 0-5, int8), 0.006 degrees (6-10, int16)
};

struct LasSpec {
    int version_minor = 2;
    int point_format = 3;
    int extra_bytes = 0;                       // record length = format's own + extra_bytes
    double scale[3] = {0.01, 0.01, 0.01};
    double offset[3] = {0.0, 0.0, 0.0};
    int plain_vlrs = 0;                        // VLRs of 10 payload bytes with another user ID
    bool laszip_vlr = false;                   // adds the LAZ compression record
    bool legacy_count = true;                  // LAS 1.4: also fill the 32-bit count
    std::vector<LasPoint> points;
};

// Offsets of header fields that the tests patch.
constexpr size_t kVersionMajor = 24, kVersionMinor = 25, kHeaderSize = 94, kPointOffset = 96,
                 kVlrCount = 100, kPointFormat = 104, kRecordLength = 105, kLegacyCount = 107,
                 kScale = 131, kOffset = 155, kMaxX = 179, kCount64 = 247;

inline const int kFormatLength[11] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};

inline int header_size_of(int version_minor) {
    return version_minor >= 4 ? 375 : version_minor == 3 ? 235 : 227;
}

template <typename T>
void put(std::vector<uint8_t>& bytes, size_t at, T value) {
    if (bytes.size() < at + sizeof value) bytes.resize(at + sizeof value);
    std::memcpy(bytes.data() + at, &value, sizeof value);   // the test host is little-endian
}

inline void put_vlr(std::vector<uint8_t>& bytes, size_t at, const char* user_id, uint16_t record_id,
                    uint16_t payload) {
    char id[16] = {};
    std::memcpy(id, user_id, std::strlen(user_id) < sizeof id ? std::strlen(user_id) : sizeof id);
    bytes.resize(at + 54 + payload, 0x5a);
    put<uint16_t>(bytes, at, 0);
    std::memcpy(bytes.data() + at + 2, id, sizeof id);
    put<uint16_t>(bytes, at + 18, record_id);
    put<uint16_t>(bytes, at + 20, payload);
}

inline void put_point(std::vector<uint8_t>& bytes, size_t at, int format, int record_length,
                      const LasPoint& p) {
    bytes.resize(at + record_length, 0xab);   // every byte not set below is noise
    put<int32_t>(bytes, at, p.x);
    put<int32_t>(bytes, at + 4, p.y);
    put<int32_t>(bytes, at + 8, p.z);
    if (p.return_number >= 0) {
        int bits = format <= 5 ? 3 : 4;
        bytes[at + 14] = static_cast<uint8_t>(p.return_number | (p.return_count << bits));
    }
    int gps_at = format >= 6 ? 22 : (format == 1 || format >= 3) ? 20 : -1;
    if (p.has_gps_time && gps_at > 0) put<double>(bytes, at + gps_at, p.gps_time);
    if (format <= 5) {
        bytes[at + 15] = static_cast<uint8_t>(0xe0 | (p.classification & 0x1f));   // flag bits set
        if (p.has_scan_angle) bytes[at + 16] = static_cast<uint8_t>(static_cast<int8_t>(p.scan_angle));
        put<uint16_t>(bytes, at + 18, p.source_id);
    } else {
        bytes[at + 15] = 0xff;                  // classification flags and scanner channel
        bytes[at + 16] = p.classification;
        if (p.has_scan_angle) put<int16_t>(bytes, at + 18, static_cast<int16_t>(p.scan_angle));
        put<uint16_t>(bytes, at + 20, p.source_id);
    }
}

inline std::vector<uint8_t> las_bytes(const LasSpec& spec) {
    const int header_size = header_size_of(spec.version_minor);
    const int record_length = kFormatLength[spec.point_format] + spec.extra_bytes;
    std::vector<uint8_t> bytes(header_size, 0);
    std::memcpy(bytes.data(), "LASF", 4);
    bytes[kVersionMajor] = 1;
    bytes[kVersionMinor] = static_cast<uint8_t>(spec.version_minor);
    std::memcpy(bytes.data() + 26, "vork test fixture", 17);
    put<uint16_t>(bytes, kHeaderSize, static_cast<uint16_t>(header_size));
    put<uint32_t>(bytes, kVlrCount, static_cast<uint32_t>(spec.plain_vlrs + (spec.laszip_vlr ? 1 : 0)));
    bytes[kPointFormat] = static_cast<uint8_t>(spec.point_format);
    put<uint16_t>(bytes, kRecordLength, static_cast<uint16_t>(record_length));
    uint32_t count = static_cast<uint32_t>(spec.points.size());
    put<uint32_t>(bytes, kLegacyCount, spec.legacy_count ? count : 0);
    for (int axis = 0; axis < 3; ++axis) {
        put<double>(bytes, kScale + 8 * axis, spec.scale[axis]);
        put<double>(bytes, kOffset + 8 * axis, spec.offset[axis]);
    }
    if (spec.version_minor >= 4) put<uint64_t>(bytes, kCount64, count);
    size_t at = bytes.size();
    for (int i = 0; i < spec.plain_vlrs; ++i) {
        put_vlr(bytes, at, "vork fixture", static_cast<uint16_t>(i), 10);
        at = bytes.size();
    }
    if (spec.laszip_vlr) {
        put_vlr(bytes, at, "laszip encoded", 22204, 34);
        at = bytes.size();
    }
    put<uint32_t>(bytes, kPointOffset, static_cast<uint32_t>(at));
    for (const LasPoint& p : spec.points) {
        put_point(bytes, at, spec.point_format, record_length, p);
        at += record_length;
    }
    return bytes;
}

inline void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
}

// A few points spread over flightlines and classes.
inline std::vector<LasPoint> sample_points() {
    return {{0, 0, 0, 2, 7},           {12345, -678, 90, 6, 7},  {-2000000, 3000000, -5, 31, 0},
            {1, 2, 3, 2, 65535},       {INT32_MAX, INT32_MIN, 7, 1, 7}};
}

}  // namespace las_fixture
