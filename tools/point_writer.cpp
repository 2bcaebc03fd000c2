// Streaming point-file writer: header, then record + zero tag per point,
// little-endian as the host (x86-64) stores them. The record count is
// patched into the header when the writer finishes.
#include "point_writer.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "base/output_place.h"
#include "base/temp_registry.h"
#include "replace_file.h"

namespace vork_tool {

namespace {
int fail_with_errno(std::string* error, const std::string& what, const std::string& path) {
    *error = what + " " + path + ": " + std::strerror(errno);
    return 0;
}

#if defined(_WIN32)
// A new file of a name no other file has: created exclusively, trying the
// next number while the name is taken.
int open_new_file(std::vector<char>* name) {
    static unsigned counter = 0;
    std::string stem(name->data(), name->size() - 7);  // without "XXXXXX\0"
    for (int attempt = 0; attempt < 1000; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "%lu-%u", static_cast<unsigned long>(GetCurrentProcessId()),
                      counter++);
        std::string candidate = stem + suffix;
        int fd = _open(candidate.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd >= 0 || errno != EEXIST) {
            name->assign(candidate.begin(), candidate.end());
            name->push_back('\0');
            return fd;
        }
    }
    return -1;
}
#else
// mkstemp makes the file private; the output gets the usual mode of a new file.
int open_new_file(std::vector<char>* name) {
    int fd = mkstemp(name->data());
    if (fd < 0) return -1;
    mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, 0666 & ~mask) != 0) {
        int saved = errno;
        close(fd);
        std::remove(name->data());
        errno = saved;
        return -1;
    }
    return fd;
}
#endif

}  // namespace

int create_temp_beside(const std::string& path, std::string* temp_path, FILE** stream, std::string* error) {
    char place[vork::kOutputPathSize];
    if (!vork::output_temp_stem(path.c_str(), place, sizeof place))
        return fail_with_errno(error, "cannot create a temporary file for", path);
    const std::string stem = place;
    size_t cut = stem.find_last_of('/');
    std::string folder = cut == std::string::npos ? "" : stem.substr(0, cut + 1);
    std::string name = cut == std::string::npos ? stem : stem.substr(cut + 1);
    std::string pattern = folder + "." + name + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    int fd = open_new_file(&buffer);
    if (fd < 0) return fail_with_errno(error, "cannot create a temporary file for", path);
    *temp_path = buffer.data();
    FILE* s = fdopen(fd, "wb");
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
