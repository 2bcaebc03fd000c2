// LAS 1.2 writer: a 227-byte header without variable-length records, then
// 28-byte records of point format 1, little-endian as the host stores them.
#include "las_writer.h"

#include <cerrno>
#include <cstring>

#include "point_writer.h"
#include "replace_file.h"

namespace vork_tool {

namespace {

constexpr uint16_t kHeaderSize = 227;
constexpr uint16_t kRecordLength = 28;
constexpr uint32_t kMaxLegacyCount = 0xffffffffu;

template <typename T>
void put(uint8_t* bytes, size_t at, T value) {
    std::memcpy(bytes + at, &value, sizeof value);
}

int fail_with_errno(std::string* error, const std::string& what, const std::string& path) {
    *error = what + " " + path + ": " + std::strerror(errno);
    return 0;
}

void build_header(const LasWriter* w, uint8_t* h) {
    std::memset(h, 0, kHeaderSize);
    std::memcpy(h, "LASF", 4);
    h[24] = 1;
    h[25] = 2;
    std::memcpy(h + 26, "vork", 4);
    std::memcpy(h + 58, "vork synth", 10);
    put<uint16_t>(h, 94, kHeaderSize);
    put<uint32_t>(h, 96, kHeaderSize);
    put<uint32_t>(h, 100, 0);
    h[104] = 1;
    put<uint16_t>(h, 105, kRecordLength);
    put<uint32_t>(h, 107, static_cast<uint32_t>(w->written));
    put<uint32_t>(h, 111, static_cast<uint32_t>(w->written));   // all single returns
    double scale = 1.0 / static_cast<double>(w->units_per_metre);
    for (int axis = 0; axis < 3; ++axis) {
        put<double>(h, 131 + 8 * axis, scale);
        put<double>(h, 155 + 8 * axis, w->offset[axis]);
        double lo = w->written ? static_cast<double>(w->min[axis]) * scale + w->offset[axis] : 0.0;
        double hi = w->written ? static_cast<double>(w->max[axis]) * scale + w->offset[axis] : 0.0;
        put<double>(h, 179 + 16 * axis, hi);
        put<double>(h, 187 + 16 * axis, lo);
    }
}

}  // namespace

int las_writer_open(LasWriter* writer, const char* path, const vork::PointFileHeader* header,
                    std::string* error) {
    writer->path = path;
    writer->units_per_metre = header->units_per_metre;
    double units = static_cast<double>(header->units_per_metre);
    writer->offset[0] = -header->x_offset / units;
    writer->offset[1] = -header->y_offset / units;
    writer->offset[2] = -header->z_offset / units;
    writer->written = 0;
    writer->stream = nullptr;
    if (!create_temp_beside(writer->path, &writer->temp_path, &writer->stream, error)) return 0;
    uint8_t h[kHeaderSize];
    build_header(writer, h);
    if (std::fwrite(h, sizeof h, 1, writer->stream) != 1) {
        las_writer_abort(writer);
        return fail_with_errno(error, "cannot write", writer->temp_path);
    }
    return 1;
}

int las_writer_append(LasWriter* writer, const vork::PointRecord* records, const double* gps_times,
                      size_t count, std::string* error) {
    if (writer->written + count > kMaxLegacyCount) {
        *error = "too many points for one LAS 1.2 file";
        return 0;
    }
    for (size_t i = 0; i < count; ++i) {
        const vork::PointRecord* r = &records[i];
        const int32_t xyz[3] = {r->x, r->y, r->z};
        for (int axis = 0; axis < 3; ++axis) {
            if (writer->written == 0 && i == 0) writer->min[axis] = writer->max[axis] = xyz[axis];
            if (xyz[axis] < writer->min[axis]) writer->min[axis] = xyz[axis];
            if (xyz[axis] > writer->max[axis]) writer->max[axis] = xyz[axis];
        }
        uint8_t bytes[kRecordLength] = {};
        put<int32_t>(bytes, 0, r->x);
        put<int32_t>(bytes, 4, r->y);
        put<int32_t>(bytes, 8, r->z);
        bytes[14] = 1 | (1 << 3);              // return 1 of 1
        bytes[15] = r->point_class & 0x1f;
        put<uint16_t>(bytes, 18, r->line);
        put<double>(bytes, 20, gps_times[i]);
        if (std::fwrite(bytes, sizeof bytes, 1, writer->stream) != 1)
            return fail_with_errno(error, "cannot write", writer->temp_path);
    }
    writer->written += count;
    return 1;
}

int las_writer_finish(LasWriter* writer, std::string* error) {
    uint8_t h[kHeaderSize];
    build_header(writer, h);
    int ok = std::fseek(writer->stream, 0, SEEK_SET) == 0 && std::fwrite(h, sizeof h, 1, writer->stream) == 1 &&
             std::fflush(writer->stream) == 0;
    if (!ok) {
        fail_with_errno(error, "cannot write", writer->temp_path);
        las_writer_abort(writer);
        return 0;
    }
    int close_failed = std::fclose(writer->stream) != 0;
    writer->stream = nullptr;
    if (close_failed || replace_file(writer->temp_path.c_str(), writer->path.c_str()) != 0) {
        fail_with_errno(error, close_failed ? "cannot write" : "cannot rename into",
                        close_failed ? writer->temp_path : writer->path);
        std::remove(writer->temp_path.c_str());
        return 0;
    }
    return 1;
}

void las_writer_abort(LasWriter* writer) {
    if (writer->stream) std::fclose(writer->stream);
    writer->stream = nullptr;
    std::remove(writer->temp_path.c_str());
}

}  // namespace vork_tool
