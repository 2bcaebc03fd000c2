// Fuzz target: the LAS reader on arbitrary bytes. A file read whole and the
// same file streamed a few records at a time must give the same header and
// records; a refused file must leave nothing allocated and give a reason.
// The coordinate-system records are read from every input too: whatever the
// bytes, the result is an EPSG code, a WKT text or a reason.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/fault.h"
#include "base/file_io.h"
#include "points/las_crs.h"
#include "points/las_read.h"
#include "points/point_source.h"

namespace {

constexpr size_t kStreamChunk = 7;

// Streams the file through the LAS source and compares with the whole-file
// result.
void check_streamed(FILE* stream, const vork::PointFileHeader* header,
                    const vork::PointRecord* records) {
    if (vork::file_seek(stream, 0, SEEK_SET) != 0) std::abort();
    vork::PointSource source;
    vork::RunError error{};
    if (!vork::point_source_open_format(&source, stream, &vork::kLasSourceOps, &error)) std::abort();
    if (std::memcmp(&source.header.point_header, header, sizeof *header) != 0) std::abort();
    vork::PointRecord chunk[kStreamChunk];
    size_t done = 0, got = 0;
    do {
        if (!vork::point_source_fill(&source, chunk, kStreamChunk, &got)) std::abort();
        if (done + got > static_cast<size_t>(header->record_count)) std::abort();
        if (got && std::memcmp(chunk, records + done, got * sizeof *chunk) != 0) std::abort();
        done += got;
    } while (got > 0);
    if (done != static_cast<size_t>(header->record_count)) std::abort();
    vork::point_source_close(&source);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;  // fmemopen refuses an empty buffer
    FILE* stream = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!stream) return 0;
    vork::PointFileHeader header;
    vork::PointRecord* records = nullptr;
    vork::RunError error{};
    if (vork::las_read_file(stream, &header, &records, &error)) {
        if (header.record_count < 0 || header.units_per_metre <= 0) std::abort();
        if ((header.record_count == 0) != (records == nullptr)) std::abort();
        check_streamed(stream, &header, records);
        vork::vork_free(records);
    } else if (error.text[0] == '\0' || error.code == VORK_OK || records != nullptr) {
        std::abort();
    }
    vork::LasCrs crs;
    if (vork::las_read_crs(stream, &crs)) {
        int known = crs.epsg > 0 || crs.wkt != nullptr;
        if (known == (crs.note[0] != '\0')) std::abort();
        if (crs.wkt && crs.wkt[0] == '\0') std::abort();
        vork::free_las_crs(&crs);
    }
    std::fclose(stream);
    return 0;
}
