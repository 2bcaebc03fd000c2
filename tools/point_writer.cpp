// Streaming point-file writer: header, then record + zero tag per point,
// little-endian as the host (x86-64) stores them. The record count is
// patched into the header when the writer finishes.
#include "point_writer.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vork_tool {

namespace {
int fail_with_errno(std::string* error, const std::string& what, const std::string& path) {
    *error = what + " " + path + ": " + std::strerror(errno);
    return 0;
}
}  // namespace

int create_temp_beside(const std::string& path, std::string* temp_path, FILE** stream, std::string* error) {
    size_t cut = path.find_last_of('/');
    std::string folder = cut == std::string::npos ? "" : path.substr(0, cut + 1);
    std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    std::string pattern = folder + "." + name + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    int fd = mkstemp(buffer.data());
    if (fd < 0) return fail_with_errno(error, "cannot create a temporary file for", path);
    *temp_path = buffer.data();
    // mkstemp makes the file private; the output gets the usual mode.
    mode_t mask = umask(0);
    umask(mask);
    FILE* s = fchmod(fd, 0666 & ~mask) == 0 ? fdopen(fd, "wb") : nullptr;
    if (!s) {
        fail_with_errno(error, "cannot create", *temp_path);
        close(fd);
        std::remove(temp_path->c_str());
        return 0;
    }
    *stream = s;
    return 1;
}

int point_writer_open(PointWriter* writer, const char* path, const vork::PointFileHeader* header,
                      std::string* error) {
    writer->path = path;
    writer->header = *header;
    writer->header.record_count = 0;
    writer->header.tag_flag = 1;
    writer->written = 0;
    writer->stream = nullptr;
    if (!create_temp_beside(writer->path, &writer->temp_path, &writer->stream, error)) return 0;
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
    if (std::rename(writer->temp_path.c_str(), writer->path.c_str()) != 0) {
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
