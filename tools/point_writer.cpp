// Streaming point-file writer: header, then record + zero tag per point,
// little-endian as the host (x86-64) stores them. The record count is
// patched into the header when the writer finishes.
#include "point_writer.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include "replace_file.h"

namespace vork_tool {

namespace {
int fail_with_errno(std::string* error, const std::string& what, const std::string& path) {
    *error = what + " " + path + ": " + std::strerror(errno);
    return 0;
}
}  // namespace

int point_writer_open(PointWriter* writer, const char* path, const vork::PointFileHeader* header,
                      std::string* error) {
    writer->path = path;
    writer->temp_path = std::string(path) + ".part";
    writer->header = *header;
    writer->header.record_count = 0;
    writer->header.tag_flag = 1;
    writer->written = 0;
    writer->stream = std::fopen(writer->temp_path.c_str(), "wb");
    if (!writer->stream) return fail_with_errno(error, "cannot create", writer->temp_path);
    if (std::fwrite(&writer->header, sizeof writer->header, 1, writer->stream) != 1) {
        point_writer_abort(writer);
        return fail_with_errno(error, "cannot write", writer->temp_path);
    }
    return 1;
}

int point_writer_append(PointWriter* writer, const vork::PointRecord* records, size_t count,
                        std::string* error) {
    static const uint8_t zero_tag[vork::kPointTagSize] = {0, 0, 0, 0};
    if (writer->written + static_cast<int64_t>(count) > INT32_MAX) {
        *error = "too many points for one point file (at most 2147483647)";
        return 0;
    }
    for (size_t i = 0; i < count; ++i) {
        if (std::fwrite(&records[i], sizeof records[i], 1, writer->stream) != 1 ||
            std::fwrite(zero_tag, sizeof zero_tag, 1, writer->stream) != 1)
            return fail_with_errno(error, "cannot write", writer->temp_path);
    }
    writer->written += static_cast<int64_t>(count);
    return 1;
}

int point_writer_finish(PointWriter* writer, std::string* error) {
    writer->header.record_count = static_cast<int32_t>(writer->written);
    int ok = std::fseek(writer->stream, 0, SEEK_SET) == 0 &&
             std::fwrite(&writer->header, sizeof writer->header, 1, writer->stream) == 1 &&
             std::fflush(writer->stream) == 0;
    if (!ok) {
        fail_with_errno(error, "cannot write", writer->temp_path);
        point_writer_abort(writer);
        return 0;
    }
    int close_failed = std::fclose(writer->stream) != 0;
    writer->stream = nullptr;
    if (close_failed) {
        fail_with_errno(error, "cannot write", writer->temp_path);
        std::remove(writer->temp_path.c_str());
        return 0;
    }
    if (replace_file(writer->temp_path.c_str(), writer->path.c_str()) != 0) {
        fail_with_errno(error, "cannot rename into", writer->path);
        std::remove(writer->temp_path.c_str());
        return 0;
    }
    return 1;
}

void point_writer_abort(PointWriter* writer) {
    if (writer->stream) std::fclose(writer->stream);
    writer->stream = nullptr;
    std::remove(writer->temp_path.c_str());
}

}  // namespace vork_tool
