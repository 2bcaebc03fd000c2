// Coordinate system records of a LAS file. WKT (record 2112 of
// "LASF_Projection") wins over GeoTIFF keys (record 34735), as LAS 1.4
// prescribes for files that carry both; of the keys only the EPSG codes of
// ProjectedCSTypeGeoKey and GeographicTypeGeoKey are read, since a
// user-defined system needs the whole GeoTIFF model to be rebuilt.
#include "points/las_crs.h"

#include <cstring>

#include "base/fault.h"
#include "base/file_io.h"

namespace vork {

namespace {

constexpr size_t kLasHeaderRead = 251;
constexpr size_t kVlrHeaderSize = 54;
constexpr size_t kEvlrHeaderSize = 60;
constexpr uint16_t kWktRecord = 2112;
constexpr uint16_t kGeoKeyRecord = 34735;
constexpr uint16_t kProjectedKey = 3072;
constexpr uint16_t kGeographicKey = 2048;
constexpr uint16_t kUserDefined = 32767;
constexpr uint64_t kMaxWktBytes = 1 << 20;

uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t u32(const uint8_t* p) { return u16(p) | (static_cast<uint32_t>(u16(p + 2)) << 16); }
uint64_t u64(const uint8_t* p) { return u32(p) | (static_cast<uint64_t>(u32(p + 4)) << 32); }

int read_at(FILE* stream, uint64_t offset, void* buffer, size_t size) {
    if (offset > static_cast<uint64_t>(INT64_MAX) || file_seek(stream, static_cast<int64_t>(offset), SEEK_SET) != 0)
        return 0;
    return std::fread(buffer, 1, size, stream) == size;
}

struct Found {
    int32_t projected, geographic;
    int user_defined;
    uint64_t wkt_offset, wkt_length;  // 0 length: none
};

int is_projection(const uint8_t* user_id) {
    char id[17];
    std::memcpy(id, user_id, 16);
    id[16] = '\0';
    return std::strcmp(id, "LASF_Projection") == 0;
}

// Takes the two EPSG keys out of a GeoKeyDirectory body.
void read_geokeys(FILE* stream, uint64_t offset, uint64_t length, Found* found) {
    uint8_t body[8 * 512];
    if (length < 8 || length > sizeof body || !read_at(stream, offset, body, static_cast<size_t>(length))) return;
    uint32_t keys = u16(body + 6);
    for (uint32_t k = 0; k < keys && 8 + 8 * (k + 1) <= length; ++k) {
        const uint8_t* entry = body + 8 + 8 * k;
        uint16_t id = u16(entry), location = u16(entry + 2), value = u16(entry + 6);
        if (location != 0) continue;
        if (value == kUserDefined && (id == kProjectedKey || id == kGeographicKey)) found->user_defined = 1;
        else if (id == kProjectedKey && value > 0) found->projected = value;
        else if (id == kGeographicKey && value > 0) found->geographic = value;
    }
}

void consider(FILE* stream, const uint8_t* user_id, uint16_t record, uint64_t body, uint64_t length, Found* found) {
    if (!is_projection(user_id)) return;
    if (record == kWktRecord && found->wkt_length == 0 && length > 0 && length <= kMaxWktBytes) {
        found->wkt_offset = body;
        found->wkt_length = length;
    } else if (record == kGeoKeyRecord) {
        read_geokeys(stream, body, length, found);
    }
}

void scan_records(FILE* stream, uint64_t file_size, Found* found) {
    uint8_t head[kLasHeaderRead] = {};
    if (!read_at(stream, 0, head, 235)) return;
    uint64_t at = u16(head + 94);
    uint32_t count = u32(head + 100);
    for (uint32_t i = 0; i < count && at + kVlrHeaderSize <= file_size; ++i) {
        uint8_t vlr[kVlrHeaderSize];
        if (!read_at(stream, at, vlr, sizeof vlr)) return;
        uint64_t length = u16(vlr + 20), body = at + kVlrHeaderSize;
        if (body + length > file_size) return;
        consider(stream, vlr + 2, u16(vlr + 18), body, length, found);
        at = body + length;
    }
    // LAS 1.4 keeps further records after the points.
    if (head[25] < 4 || u16(head + 94) < 375 || !read_at(stream, 0, head, sizeof head)) return;
    at = u64(head + 235);
    count = u32(head + 243);
    for (uint32_t i = 0; i < count && at != 0 && at + kEvlrHeaderSize <= file_size; ++i) {
        uint8_t evlr[kEvlrHeaderSize];
        if (!read_at(stream, at, evlr, sizeof evlr)) return;
        uint64_t length = u64(evlr + 20), body = at + kEvlrHeaderSize;
        if (length > file_size - body) return;
        consider(stream, evlr + 2, u16(evlr + 18), body, length, found);
        at = body + length;
    }
}

}  // namespace

int las_read_crs(FILE* stream, LasCrs* crs) {
    std::memset(crs, 0, sizeof *crs);
    Found found = {0, 0, 0, 0, 0};
    char signature[4];
    if (!read_at(stream, 0, signature, sizeof signature) || std::memcmp(signature, "LASF", 4) != 0) {
        std::snprintf(crs->note, sizeof crs->note, "point files declare no coordinate system");
        return 1;
    }
    if (file_seek(stream, 0, SEEK_END) == 0) {
        int64_t size = file_tell(stream);
        if (size > 0) scan_records(stream, static_cast<uint64_t>(size), &found);
    }
    if (found.wkt_length > 0) {
        char* text = static_cast<char*>(vork_malloc(static_cast<size_t>(found.wkt_length) + 1));
        if (!text) return 0;
        if (read_at(stream, found.wkt_offset, text, static_cast<size_t>(found.wkt_length))) {
            text[found.wkt_length] = '\0';
            if (text[0] != '\0') {
                crs->wkt = text;
                return 1;
            }
        }
        vork_free(text);
    }
    crs->epsg = found.projected ? found.projected : found.geographic;
    if (crs->epsg > 0) return 1;
    std::snprintf(crs->note, sizeof crs->note, "%s",
                  found.user_defined ? "the LAS file's GeoTIFF keys define their own coordinate system (no EPSG code, no WKT)"
                                     : "the LAS file declares no coordinate system");
    return 1;
}

void free_las_crs(LasCrs* crs) {
    vork_free(crs->wkt);
    crs->wkt = nullptr;
}

}  // namespace vork
