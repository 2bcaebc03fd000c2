// `vork info FILE`: a short summary of a point file or a LAS file (format,
// points, units, extent in metres, points per flightline and per class).
// Both kinds stream through the file in batches; a point file's header goes
// through the loader's own checks, against the file's size, before any reading.
#include <cerrno>
#include <cstdarg>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli_parse.h"
#include "commands.h"
#include "point_info.h"
#include "base/file_io.h"
#include "points/las_read.h"
#include "points/point_load.h"

namespace vork_tool {

namespace {

constexpr size_t kBatchRecords = 16384;

const char kInfoUsage[] =
    "usage: vork info FILE\n"
    "Prints a summary of the point file or LAS file FILE: format, points, units per metre,\n"
    "extent in metres, points per flightline (in order of first appearance) and per class.\n";

int usage_error(const char* message) {
    std::fprintf(stderr, "vork info: %s\n%s", message, kInfoUsage);
    return 2;
}

std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatted(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

int64_t file_size(FILE* stream) {
    if (vork::file_seek(stream, 0, SEEK_END) != 0) return -1;
    int64_t end = vork::file_tell(stream);
    if (end < 0 || vork::file_seek(stream, 0, SEEK_SET) != 0) return -1;
    return end;
}

int summarise_point_file(FILE* in, vork::PointFileHeader* header, PointSummary* summary,
                         std::string* error) {
    int64_t size = file_size(in);
    if (size < 0) {
        *error = "cannot determine the size of the file";
        return 0;
    }
    if (std::fread(header, 1, sizeof *header, in) != sizeof *header) {
        *error = "point file header is shorter than 56 bytes";
        return 0;
    }
    vork::RunError reason{};
    if (!vork::check_point_header(header, size - vork::kPointHeaderSize, &reason)) {
        *error = reason.text;
        return 0;
    }
    size_t entry = static_cast<size_t>(vork::point_entry_size(header->tag_flag));
    std::vector<uint8_t> block(kBatchRecords * entry);
    std::vector<vork::PointRecord> records(kBatchRecords);
    int64_t done = 0;
    while (done < header->record_count) {
        size_t want = kBatchRecords;
        if (static_cast<int64_t>(want) > header->record_count - done)
            want = static_cast<size_t>(header->record_count - done);
        size_t got = std::fread(block.data(), entry, want, in);
        if (got < want) {
            *error = formatted("point file ends after %" PRId64 " of its %d points",
                               done + static_cast<int64_t>(got), header->record_count);
            return 0;
        }
        for (size_t i = 0; i < got; ++i)
            std::memcpy(&records[i], block.data() + i * entry, sizeof(vork::PointRecord));
        point_summary_add(summary, records.data(), got);
        done += static_cast<int64_t>(got);
    }
    return 1;
}

int summarise_las_file(FILE* in, vork::PointFileHeader* header, PointSummary* summary,
                       std::string* format, std::string* error) {
    char reason[256];
    vork::LasReader reader;
    if (!vork::las_reader_open(&reader, in, reason, sizeof reason)) {
        *error = reason;
        return 0;
    }
    *header = reader.point_header;
    *format = formatted("LAS %d.%d, point format %d (%u-byte records)", reader.las.version_major,
                        reader.las.version_minor, reader.las.point_format, reader.las.record_length);
    std::vector<vork::PointRecord> records(kBatchRecords);
    int ok = 1;
    for (;;) {
        size_t count = 0;
        if (!vork::las_reader_next(&reader, records.data(), records.size(), &count, reason,
                                   sizeof reason)) {
            *error = reason;
            ok = 0;
            break;
        }
        if (count == 0) break;
        point_summary_add(summary, records.data(), count);
    }
    vork::las_reader_close(&reader);
    return ok;
}

int info_file(const char* path) {
    FILE* in = std::fopen(path, "rb");
    if (!in) {
        std::fprintf(stderr, "vork: %s: %s\n", path, std::strerror(errno));
        return 1;
    }
    vork::PointFileHeader header;
    PointSummary summary;
    point_summary_init(&summary);
    std::string format, error;
    int ok;
    if (vork::las_has_signature(in)) {
        ok = summarise_las_file(in, &header, &summary, &format, &error);
    } else {
        ok = summarise_point_file(in, &header, &summary, &error);
        format = formatted("point file, tag_flag %d (%d-byte entries)", header.tag_flag,
                           vork::point_entry_size(header.tag_flag));
    }
    std::fclose(in);
    if (!ok) {
        std::fprintf(stderr, "vork: %s: %s\n", path, error.c_str());
        return 1;
    }
    std::printf("%-17s%s\n", "file", path);
    point_summary_print(stdout, format.c_str(), &header, &summary);
    return 0;
}

}  // namespace

int cmd_info(int argc, char** argv) {
    std::vector<const char*> paths;
    int status = parse_paths_only(argc, argv, "info", kInfoUsage, &paths);
    if (status >= 0) return status;
    if (paths.size() != 1) return usage_error("expected one point file or LAS file");
    return info_file(paths[0]);
}

}  // namespace vork_tool
