// Coordinate system records of a LAS file. WKT (record 2112 of
// "LASF_Projection") wins over GeoTIFF keys (record 34735), as LAS 1.4
// prescribes for files that carry both; of the keys only the EPSG codes of
// ProjectedCSTypeGeoKey and GeographicTypeGeoKey are read, since a
// user-defined system needs the whole GeoTIFF model to be rebuilt.
#include "points/las_crs.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/fault.h"
#include "base/file_io.h"
#include "base/le_bytes.h"
#include "points/point_source_file.h"

namespace vork {

namespace {

constexpr uint16_t kWktRecord = 2112;
constexpr uint16_t kGeoKeyRecord = 34735;
constexpr uint16_t kProjectedKey = 3072;
constexpr uint16_t kGeographicKey = 2048;
constexpr uint16_t kUserDefined = 32767;
constexpr uint16_t kProjLinearUnitsKey = 3076;
constexpr uint16_t kVerticalUnitsKey = 4099;
constexpr uint64_t kMaxWktBytes = 1 << 20;

struct Found {
    int32_t projected, geographic;
    int user_defined;
    int32_t horizontal_unit, vertical_unit;  // EPSG unit codes of the keys, 0: none
    char* wkt;                               // the first WKT record's text, or null
    int wkt_seen;                            // a WKT record was taken (its text may be unusable)
};

// Takes the two EPSG keys out of a GeoKeyDirectory body.
void read_geokeys(const LasBytes* bytes, uint64_t offset, uint64_t length, Found* found) {
    uint8_t body[8 * 512];
    if (length < 8 || length > sizeof body || !bytes->read(bytes->handle, offset, body, static_cast<size_t>(length)))
        return;
    uint32_t keys = get_u16(body + 6);
    for (uint32_t k = 0; k < keys && 8 + 8 * (k + 1) <= length; ++k) {
        const uint8_t* entry = body + 8 + 8 * k;
        uint16_t id = get_u16(entry), location = get_u16(entry + 2), value = get_u16(entry + 6);
        if (location != 0) continue;
        if (id == kProjLinearUnitsKey) found->horizontal_unit = value;
        else if (id == kVerticalUnitsKey) found->vertical_unit = value;
        else if (value == kUserDefined && (id == kProjectedKey || id == kGeographicKey)) found->user_defined = 1;
        else if (id == kProjectedKey && value > 0) found->projected = value;
        else if (id == kGeographicKey && value > 0) found->geographic = value;
    }
}

// The first WKT record's text, read when the record is met (a reader that
// goes forward only cannot come back for it). An empty or unreadable text
// leaves the GeoTIFF keys to speak. 0 when memory is exhausted.
int read_wkt(const LasBytes* bytes, uint64_t offset, uint64_t length, Found* found) {
    found->wkt_seen = 1;
    char* text = static_cast<char*>(vork_malloc(static_cast<size_t>(length) + 1));
    if (!text) return 0;
    if (bytes->read(bytes->handle, offset, text, static_cast<size_t>(length))) {
        text[length] = '\0';
        if (text[0] != '\0') {
            found->wkt = text;
            return 1;
        }
    }
    vork_free(text);
    return 1;
}

int consider(const LasBytes* bytes, const LasRecord* record, Found* found) {
    if (std::strcmp(record->user_id, "LASF_Projection") != 0) return 1;
    if (record->record_id == kWktRecord && !found->wkt_seen && record->length > 0 && record->length <= kMaxWktBytes)
        return read_wkt(bytes, record->body_offset, record->length, found);
    if (record->record_id == kGeoKeyRecord) read_geokeys(bytes, record->body_offset, record->length, found);
    return 1;
}

// Every record of the list in turn; a damaged list ends the search without
// failing. 0 when memory is exhausted.
int consider_list(LasRecordList* list, const LasBytes* bytes, Found* found) {
    LasRecord record;
    while (las_next_record(list, bytes, &record) == LasRecordStep::kRecord)
        if (!consider(bytes, &record, found)) return 0;
    return 1;
}

void describe_found(Found* found, LasCrs* crs) {
    if (found->wkt) {
        crs->wkt = found->wkt;
        found->wkt = nullptr;
        wkt_linear_units(crs->wkt, &crs->horizontal, &crs->vertical);
        return;
    }
    epsg_length_unit(found->horizontal_unit, &crs->horizontal);
    epsg_length_unit(found->vertical_unit, &crs->vertical);
    crs->epsg = found->projected ? found->projected : found->geographic;
    if (crs->epsg > 0) return;
    std::snprintf(crs->note, sizeof crs->note, "%s",
                  found->user_defined ? "the LAS file's GeoTIFF keys define their own coordinate system (no EPSG code, no WKT)"
                                      : "the LAS file declares no coordinate system");
}

}  // namespace

int las_collect_crs(const LasHeader* header, int64_t file_size, const LasBytes* vlr_bytes,
                    const LasBytes* evlr_bytes, LasCrs* crs) {
    std::memset(crs, 0, sizeof *crs);
    Found found = {0, 0, 0, 0, 0, nullptr, 0};
    LasRecordList list;
    las_vlr_list(header, file_size, &list);
    int ok = consider_list(&list, vlr_bytes, &found);
    // LAS 1.4 keeps further records after the points.
    if (ok && evlr_bytes && file_size >= 0) {
        las_evlr_list(header, static_cast<uint64_t>(file_size), &list);
        ok = consider_list(&list, evlr_bytes, &found);
    }
    if (!ok) {
        vork_free(found.wkt);
        return 0;
    }
    describe_found(&found, crs);
    return 1;
}

int las_read_crs(FILE* stream, LasCrs* crs) {
    std::memset(crs, 0, sizeof *crs);
    SourceFile file;
    if (file_seek(stream, 0, SEEK_SET) != 0 || !source_file_open(&file, stream) || file.head_length < 4 ||
        std::memcmp(file.head, "LASF", 4) != 0) {
        std::snprintf(crs->note, sizeof crs->note, "point files declare no coordinate system");
        return 1;
    }
    if (file.head_length < kLasMinHeaderSize) {
        std::snprintf(crs->note, sizeof crs->note, "the LAS file declares no coordinate system");
        return 1;
    }
    LasHeader header;
    las_header_decode(file.head, file.head_length, &header);
    LasBytes forward = {&file, source_file_read_forward};
    LasBytes at_place = {&file, source_file_read_in_place};
    return las_collect_crs(&header, file.size, &forward, &at_place, crs);
}

namespace {

constexpr double kUsSurveyFootMetres = 1200.0 / 3937.0;

int is_keyword(const char* word, size_t length, const char* keyword) {
    return std::strlen(keyword) == length && strncasecmp(word, keyword, length) == 0;
}

// What a WKT node's keyword says of the units inside it.
enum class WktScope {
    other,
    projected,   // PROJCS, PROJCRS
    geographic,  // GEOGCS, BASEGEOGCRS, GEOGCRS: angular units, not lengths
    vertical,    // VERT_CS, VERTCRS
    parameter,   // CONVERSION, PARAMETER: a parameter's unit is not the axes'
    unit,        // UNIT, LENGTHUNIT
};

WktScope scope_of(const char* word, size_t length) {
    if (is_keyword(word, length, "PROJCS") || is_keyword(word, length, "PROJCRS")) return WktScope::projected;
    if (is_keyword(word, length, "GEOGCS") || is_keyword(word, length, "BASEGEOGCRS") ||
        is_keyword(word, length, "GEOGCRS"))
        return WktScope::geographic;
    if (is_keyword(word, length, "VERT_CS") || is_keyword(word, length, "VERTCRS")) return WktScope::vertical;
    if (is_keyword(word, length, "CONVERSION") || is_keyword(word, length, "PARAMETER")) return WktScope::parameter;
    if (is_keyword(word, length, "UNIT") || is_keyword(word, length, "LENGTHUNIT")) return WktScope::unit;
    return WktScope::other;
}

// Reads UNIT["name",factor at `p` (just after the opening bracket).
void read_unit(const char* p, LinearUnit* unit) {
    if (*p != '"') return;
    const char* end = std::strchr(p + 1, '"');
    if (!end || end[1] != ',') return;
    char* after;
    double factor = std::strtod(end + 2, &after);
    if (after == end + 2 || !(factor > 0.0)) return;
    unit->metres = factor;
    size_t n = static_cast<size_t>(end - p - 1);
    if (n >= sizeof unit->name) n = sizeof unit->name - 1;
    std::memcpy(unit->name, p + 1, n);
    unit->name[n] = '\0';
}

}  // namespace

void wkt_linear_units(const char* wkt, LinearUnit* horizontal, LinearUnit* vertical) {
    constexpr int kMaxDepth = 32;
    WktScope stack[kMaxDepth];
    int depth = 0;
    int in_text = 0;
    for (const char* p = wkt; *p; ++p) {
        if (*p == '"') in_text = !in_text;
        if (in_text) continue;
        if (*p == '[' || *p == '(') {
            const char* start = p;
            while (start > wkt && (std::isalnum(static_cast<unsigned char>(start[-1])) || start[-1] == '_')) --start;
            WktScope scope = scope_of(start, static_cast<size_t>(p - start));
            if (scope == WktScope::unit && depth > 0) {
                int projected = 0, geographic = 0, vertical_cs = 0, parameter = 0;
                for (int d = 0; d < depth; ++d) {
                    projected |= stack[d] == WktScope::projected;
                    geographic |= stack[d] == WktScope::geographic;
                    vertical_cs |= stack[d] == WktScope::vertical;
                    parameter |= stack[d] == WktScope::parameter;
                }
                if (!parameter && vertical_cs && vertical->metres == 0.0) read_unit(p + 1, vertical);
                else if (!parameter && projected && !geographic && !vertical_cs && horizontal->metres == 0.0)
                    read_unit(p + 1, horizontal);
            }
            if (depth == kMaxDepth) return;
            stack[depth++] = scope;
        } else if ((*p == ']' || *p == ')') && depth > 0) {
            --depth;
        }
    }
}

int epsg_length_unit(int32_t code, LinearUnit* unit) {
    struct Known {
        int32_t code;
        double metres;
        const char* name;
    };
    static const Known kKnown[] = {{9001, 1.0, "metre"},
                                   {9002, 0.3048, "foot"},
                                   {9003, kUsSurveyFootMetres, "US survey foot"},
                                   {9036, 1000.0, "kilometre"}};
    for (const Known& k : kKnown)
        if (k.code == code) {
            unit->metres = k.metres;
            std::snprintf(unit->name, sizeof unit->name, "%s", k.name);
            return 1;
        }
    return 0;
}

int unit_is_not_metre(const LinearUnit* unit) {
    return unit->metres > 0.0 && std::fabs(unit->metres - 1.0) > 1e-6;
}

void free_las_crs(LasCrs* crs) {
    vork_free(crs->wkt);
    crs->wkt = nullptr;
}

}  // namespace vork
