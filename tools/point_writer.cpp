// Streaming point-file writer: header, then record + zero tag per point,
// little-endian as the host (x86-64) stores them. The record count is
// patched into the header when the writer finishes.
#include "point_writer.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "base/output_place.h"
#include "base/temp_registry.h"
#include "replace_file.h"

namespace vork_tool {

namespace {
int fail_with_errno(std::string* error, const std::string& what, const std::string& path) {
    *error = what + " " + path + ": " + std::strerror(errno);
    return 0;
}

}  // namespace

int create_temp_beside(const std::string& path, std::string* temp_path, FILE** stream, std::string* error) {
    vork::OutputTemp temp;
    if (!vork::open_output_temp(path.c_str(), &temp))
        return fail_with_errno(error, "cannot create a temporary file for", path);
    *temp_path = temp.path;
    *stream = temp.file;
    return 1;
}

int finish_temp_beside(FILE* stream, int written, const std::string& temp_path, const std::string& path,
                       std::string* error) {
    if (std::fclose(stream) != 0) written = 0;
    if (written && replace_file(temp_path.c_str(), path.c_str()) == 0) return 1;
    *error = "cannot write " + path + ": " + std::strerror(errno);
    std::remove(temp_path.c_str());
    return 0;
}

int point_writer_open(PointWriter* writer, const char* path, const vork::PointFileHeader* header,
                      std::string* error) {
    writer->path = path;
    writer->header = *header;
    writer->header.record_count = 0;
    writer->header.tag_flag = 1;
    writer->written = 0;
    writer->stream = nullptr;
    writer->temp_slot = -1;
    if (!create_temp_beside(writer->path, &writer->temp_path, &writer->stream, error)) return 0;
    writer->temp_slot = vork::temp_register(writer->temp_path.c_str());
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
        vork::temp_release(writer->temp_slot);
        return 0;
    }
    if (replace_file(writer->temp_path.c_str(), writer->path.c_str()) != 0) {
        fail_with_errno(error, "cannot rename into", writer->path);
        std::remove(writer->temp_path.c_str());
        vork::temp_release(writer->temp_slot);
        return 0;
    }
    vork::temp_release(writer->temp_slot);
    return 1;
}

void point_writer_abort(PointWriter* writer) {
    if (writer->stream) std::fclose(writer->stream);
    writer->stream = nullptr;
    std::remove(writer->temp_path.c_str());
    vork::temp_release(writer->temp_slot);
    writer->temp_slot = -1;
}

}  // namespace vork_tool
