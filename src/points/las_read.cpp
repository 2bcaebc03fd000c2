// LAS to point-record conversion. The header is decoded from its little-endian
// bytes and validated in full (size fields, point count against the file's
// size, scales) before the first allocation; points are then read in blocks
// of about 1 MiB and converted record by record. Integer coordinates stay
// exact: a scale of 1/n m becomes n units per metre and a coarser axis scale
// a whole multiple of that unit.
#include "points/las_read.h"

#include <cmath>
#include <cstdarg>
#include <cstring>

#include "base/fault.h"
#include "base/file_io.h"
#include "base/numeric.h"

namespace vork {

namespace {

constexpr uint32_t kLasMinHeaderSize = 227;   // LAS 1.0 to 1.2
constexpr uint32_t kLas14HeaderSize = 375;    // adds the 64-bit counts
constexpr int32_t kLasMaxFormat = 10;
constexpr size_t kReadBlockBytes = 1u << 20;
constexpr uint32_t kVlrHeaderSize = 54;
constexpr uint16_t kLaszipRecordId = 22204;

// Smallest record length of each point format 0 to 10.
constexpr uint32_t kFormatRecordLength[kLasMaxFormat + 1] = {20, 28, 26, 34, 57, 63,
                                                             30, 36, 38, 59, 67};

int fail(char* error, size_t error_size, const char* format, ...) {
    if (error && error_size > 0) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(error, error_size, format, args);
        va_end(args);
    }
    return 0;
}

uint16_t get_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t get_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
int32_t get_i32(const uint8_t* p) { return static_cast<int32_t>(get_u32(p)); }
uint64_t get_u64(const uint8_t* p) {
    return static_cast<uint64_t>(get_u32(p)) | (static_cast<uint64_t>(get_u32(p + 4)) << 32);
}
double get_f64(const uint8_t* p) {
    uint64_t bits = get_u64(p);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Size of the whole file, or -1 when the stream cannot seek.
int64_t stream_size(FILE* stream) {
    if (file_seek(stream, 0, SEEK_END) != 0) return -1;
    int64_t end = file_tell(stream);
    return end < 0 ? -1 : end;
}

int read_at(FILE* stream, int64_t offset, void* buffer, size_t size) {
    if (file_seek(stream, offset, SEEK_SET) != 0) return 0;
    return std::fread(buffer, 1, size, stream) == size;
}

void decode_header(const uint8_t* bytes, LasHeader* las) {
    las->version_major = bytes[24];
    las->version_minor = bytes[25];
    las->header_size = get_u16(bytes + 94);
    las->point_data_offset = get_u32(bytes + 96);
    las->vlr_count = get_u32(bytes + 100);
    las->point_format = bytes[104];
    las->record_length = get_u16(bytes + 105);
    las->point_count = get_u32(bytes + 107);
    for (int axis = 0; axis < 3; ++axis) {
        las->scale[axis] = get_f64(bytes + 131 + 8 * axis);
        las->offset[axis] = get_f64(bytes + 155 + 8 * axis);
    }
}

// The size fields: header, point data offset, and the 1.4 count.
int check_layout(const uint8_t* bytes, int64_t file_size, LasHeader* las, char* error,
                 size_t error_size) {
    if (las->version_major != 1 || las->version_minor > 4)
        return fail(error, error_size, "unsupported LAS version %d.%d (1.0 to 1.4 are read)",
                    las->version_major, las->version_minor);
    if (las->header_size < kLasMinHeaderSize)
        return fail(error, error_size, "LAS header size %u is below the minimum of %u bytes",
                    las->header_size, kLasMinHeaderSize);
    if (static_cast<int64_t>(las->header_size) > file_size)
        return fail(error, error_size,
                    "LAS header is truncated: its header size is %u bytes but the file has %lld",
                    las->header_size, static_cast<long long>(file_size));
    if (las->version_minor >= 4 && las->header_size < kLas14HeaderSize)
        return fail(error, error_size, "LAS 1.4 header size %u is below the %u bytes of LAS 1.4",
                    las->header_size, kLas14HeaderSize);
    // LAS 1.4 keeps the count in 64 bits; a legacy count of 0 in a longer
    // header also defers to it.
    if (las->header_size >= kLas14HeaderSize && (las->version_minor >= 4 || las->point_count == 0))
        las->point_count = get_u64(bytes + 247);
    if (las->point_data_offset < las->header_size)
        return fail(error, error_size, "LAS point data offset %u lies inside the %u-byte header",
                    las->point_data_offset, las->header_size);
    if (static_cast<int64_t>(las->point_data_offset) > file_size)
        return fail(error, error_size,
                    "LAS point data offset %u lies beyond the end of the file (%lld bytes)",
                    las->point_data_offset, static_cast<long long>(file_size));
    return 1;
}

// 1 when a variable-length record between the header and the points is the
// LAZ compression record. The scan stops at the first record that would
// cross the point data.
int has_compression_vlr(FILE* stream, const LasHeader* las) {
    uint64_t at = las->header_size;
    for (uint32_t i = 0; i < las->vlr_count; ++i) {
        uint8_t vlr[kVlrHeaderSize];
        if (at + kVlrHeaderSize > las->point_data_offset) return 0;
        if (!read_at(stream, static_cast<int64_t>(at), vlr, sizeof vlr)) return 0;
        char user_id[17];
        std::memcpy(user_id, vlr + 2, 16);
        user_id[16] = '\0';
        if (std::strcmp(user_id, "laszip encoded") == 0 && get_u16(vlr + 18) == kLaszipRecordId)
            return 1;
        at += kVlrHeaderSize + get_u16(vlr + 20);
    }
    return 0;
}

int check_points(FILE* stream, int64_t file_size, const LasHeader* las, char* error,
                 size_t error_size) {
    if (las->point_format & 0xc0)
        return fail(error, error_size,
                    "LAS point format %d is compressed (LAZ); decompress the file first",
                    las->point_format);
    if (las->point_format > kLasMaxFormat)
        return fail(error, error_size, "unknown LAS point format %d", las->point_format);
    uint32_t least = kFormatRecordLength[las->point_format];
    if (las->record_length < least)
        return fail(error, error_size,
                    "LAS record length %u is below the %u bytes of point format %d",
                    las->record_length, least, las->point_format);
    if (las->point_count > static_cast<uint64_t>(INT32_MAX))
        return fail(error, error_size,
                    "LAS file holds %llu points, more than a point file can hold (%d)",
                    static_cast<unsigned long long>(las->point_count), INT32_MAX);
    uint64_t needed = 0;
    uint64_t available = static_cast<uint64_t>(file_size) - las->point_data_offset;
    int fits = mul_size(las->point_count, las->record_length, &needed) && needed <= available;
    // Decompressing tools keep the compression record, so it marks a
    // compressed file only when the points do not fit as plain records.
    if (!fits && has_compression_vlr(stream, las))
        return fail(error, error_size,
                    "LAS file is compressed (LAZ compression record); decompress the file first");
    if (!fits)
        return fail(error, error_size,
                    "LAS file is truncated: %llu points of %u bytes need %llu bytes after offset %u, "
                    "the file has %llu",
                    static_cast<unsigned long long>(las->point_count), las->record_length,
                    static_cast<unsigned long long>(needed), las->point_data_offset,
                    static_cast<unsigned long long>(available));
    return 1;
}

// Units per metre from the finest axis scale, and each axis' whole-number
// factor from raw integers to those units.
int derive_units(const LasHeader* las, int32_t* units_per_metre, int32_t axis_factor[3],
                 char* error, size_t error_size) {
    static const char axis_name[3] = {'x', 'y', 'z'};
    double finest = 0.0;
    for (int axis = 0; axis < 3; ++axis) {
        double scale = las->scale[axis];
        if (!(scale > 0.0) || !std::isfinite(scale))
            return fail(error, error_size, "LAS %c scale factor %g is not a positive number",
                        axis_name[axis], scale);
        if (axis == 0 || scale < finest) finest = scale;
    }
    double inverse = 1.0 / finest;
    double units = std::round(inverse);
    if (!(units >= 1.0 && units <= static_cast<double>(INT32_MAX)) ||
        std::fabs(inverse - units) > 1e-6)
        return fail(error, error_size,
                    "LAS scale factor %g is not 1/n metre for a whole number n", finest);
    for (int axis = 0; axis < 3; ++axis) {
        double product = las->scale[axis] * units;
        double factor = std::round(product);
        if (!(factor >= 1.0 && factor <= static_cast<double>(INT32_MAX)) ||
            std::fabs(product - factor) > 1e-6)
            return fail(error, error_size,
                        "LAS %c scale factor %g is not a whole multiple of 1/%.0f metre",
                        axis_name[axis], las->scale[axis], units);
        axis_factor[axis] = static_cast<int32_t>(factor);
    }
    *units_per_metre = static_cast<int32_t>(units);
    return 1;
}

void fill_point_header(const LasHeader* las, int32_t units_per_metre, PointFileHeader* header) {
    std::memset(header, 0, sizeof *header);
    header->record_count = static_cast<int32_t>(las->point_count);
    header->units_per_metre = units_per_metre;
    double units = static_cast<double>(units_per_metre);
    header->x_offset = -las->offset[0] * units;
    header->y_offset = -las->offset[1] * units;
    header->z_offset = -las->offset[2] * units;
    header->tag_flag = 1;
}

int scale_coordinate(int32_t raw, int32_t factor, int32_t* stored) {
    int64_t value = static_cast<int64_t>(raw) * factor;
    if (value < INT32_MIN || value > INT32_MAX) return 0;
    *stored = static_cast<int32_t>(value);
    return 1;
}

int convert_record(const LasReader* reader, const uint8_t* bytes, uint64_t index,
                   PointRecord* record, char* error, size_t error_size) {
    static const char axis_name[3] = {'x', 'y', 'z'};
    std::memset(record, 0, sizeof *record);
    int32_t* coordinate[3] = {&record->x, &record->y, &record->z};
    for (int axis = 0; axis < 3; ++axis) {
        int32_t raw = get_i32(bytes + 4 * axis);
        if (!scale_coordinate(raw, reader->axis_factor[axis], coordinate[axis]))
            return fail(error, error_size,
                        "LAS point %llu: %c coordinate %d × %d does not fit 32 bits",
                        static_cast<unsigned long long>(index), axis_name[axis], raw,
                        reader->axis_factor[axis]);
    }
    record->point_class = bytes[reader->class_offset] & reader->class_mask;
    record->line = get_u16(bytes + reader->source_offset);
    return 1;
}

}  // namespace

int las_has_signature(FILE* stream) {
    char signature[4];
    int found = std::fseek(stream, 0, SEEK_SET) == 0 &&
                std::fread(signature, 1, sizeof signature, stream) == sizeof signature &&
                std::memcmp(signature, "LASF", 4) == 0;
    std::fseek(stream, 0, SEEK_SET);
    return found;
}

int las_reader_open(LasReader* reader, FILE* stream, char* error, size_t error_size) {
    std::memset(reader, 0, sizeof *reader);
    reader->stream = stream;
    int64_t file_size = stream_size(stream);
    if (file_size < 0) return fail(error, error_size, "cannot determine the size of the LAS file");
    uint8_t bytes[kLas14HeaderSize] = {};
    size_t head = file_size < static_cast<int64_t>(sizeof bytes) ? static_cast<size_t>(file_size)
                                                                 : sizeof bytes;
    if (!read_at(stream, 0, bytes, head)) return fail(error, error_size, "cannot read the LAS header");
    if (head < 4 || std::memcmp(bytes, "LASF", 4) != 0)
        return fail(error, error_size, "not a LAS file (no LASF signature)");
    if (head < kLasMinHeaderSize)
        return fail(error, error_size,
                    "LAS header is truncated: the file has %lld bytes, a header needs %u",
                    static_cast<long long>(file_size), kLasMinHeaderSize);
    LasHeader* las = &reader->las;
    decode_header(bytes, las);
    int32_t units_per_metre = 0;
    if (!check_layout(bytes, file_size, las, error, error_size) ||
        !check_points(stream, file_size, las, error, error_size) ||
        !derive_units(las, &units_per_metre, reader->axis_factor, error, error_size))
        return 0;
    fill_point_header(las, units_per_metre, &reader->point_header);
    int extended = las->point_format >= 6;
    reader->class_offset = extended ? 16 : 15;
    reader->class_mask = extended ? 0xff : 0x1f;
    reader->source_offset = extended ? 20 : 18;
    reader->block_records = kReadBlockBytes / las->record_length;
    if (las->point_count == 0) return 1;
    reader->block = static_cast<uint8_t*>(vork_malloc(reader->block_records * las->record_length));
    if (!reader->block) return fail(error, error_size, "out of memory for the LAS read buffer");
    if (file_seek(stream, las->point_data_offset, SEEK_SET) != 0) {
        las_reader_close(reader);
        return fail(error, error_size, "cannot seek to the LAS point data");
    }
    return 1;
}

int las_reader_next(LasReader* reader, PointRecord* records, size_t capacity, size_t* count,
                    char* error, size_t error_size) {
    *count = 0;
    const LasHeader* las = &reader->las;
    while (*count < capacity && reader->points_done < las->point_count) {
        uint64_t want = las->point_count - reader->points_done;
        if (want > capacity - *count) want = capacity - *count;
        if (want > reader->block_records) want = reader->block_records;
        size_t got = std::fread(reader->block, las->record_length, static_cast<size_t>(want),
                                reader->stream);
        if (got < want)
            return fail(error, error_size, "LAS file ends after %llu of its %llu points",
                        static_cast<unsigned long long>(reader->points_done + got),
                        static_cast<unsigned long long>(las->point_count));
        for (size_t i = 0; i < got; ++i) {
            if (!convert_record(reader, reader->block + i * las->record_length,
                                reader->points_done + i, &records[*count + i], error, error_size))
                return 0;
        }
        reader->points_done += got;
        *count += got;
    }
    return 1;
}

void las_reader_close(LasReader* reader) {
    vork_free(reader->block);
    reader->block = nullptr;
}

int las_read_file(FILE* stream, PointFileHeader* header, PointRecord** records, char* error,
                  size_t error_size) {
    *records = nullptr;
    LasReader reader;
    if (!las_reader_open(&reader, stream, error, error_size)) return 0;
    size_t count = static_cast<size_t>(reader.point_header.record_count);
    PointRecord* all = nullptr;
    if (count > 0) {
        uint64_t bytes = 0;
        if (mul_size(count, sizeof(PointRecord), &bytes))
            all = static_cast<PointRecord*>(vork_malloc(static_cast<size_t>(bytes)));
        if (!all) {
            las_reader_close(&reader);
            return fail(error, error_size, "out of memory for %zu LAS points", count);
        }
        size_t got = 0;
        if (!las_reader_next(&reader, all, count, &got, error, error_size)) {
            vork_free(all);
            las_reader_close(&reader);
            return 0;
        }
    }
    las_reader_close(&reader);
    *header = reader.point_header;
    *records = all;
    return 1;
}

}  // namespace vork
