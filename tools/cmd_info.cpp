// `vork info FILE`: a short summary of a point file or a LAS file (format,
// points, units, extent in metres, points per flightline and per class).
// Every format streams through its point source in batches, with the header
// checks the loader makes.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli_parse.h"
#include "commands.h"
#include "point_info.h"
#include "points/point_source.h"

namespace vork_tool {

namespace {

constexpr size_t kBatchRecords = 16384;

const char kInfoUsage[] =
    "usage: vork info FILE\n"
    "Prints a summary of the point, LAS or LAZ file FILE: format, points, units per metre,\n"
    "extent in metres, points per flightline (in order of first appearance) and per class.\n";

int usage_error(const char* message) {
    std::fprintf(stderr, "vork info: %s\n%s", message, kInfoUsage);
    return 2;
}

// Streams every point of the opened source into the summary.
int summarise(vork::PointSource* source, PointSummary* summary) {
    std::vector<vork::PointRecord> records(kBatchRecords);
    for (;;) {
        size_t count = 0;
        if (!vork::point_source_fill(source, records.data(), records.size(), &count)) return 0;
        if (count == 0) return 1;
        point_summary_add(summary, records.data(), count);
    }
}

int info_file(const char* path) {
    FILE* in = std::fopen(path, "rb");
    if (!in) {
        std::fprintf(stderr, "vork: %s: %s\n", path, std::strerror(errno));
        return 1;
    }
    PointSummary summary;
    point_summary_init(&summary);
    // The header checks are the loader's: the same source reads the file.
    vork::PointSource source;
    vork::RunError reason{};
    int ok = vork::point_source_open(&source, in, &reason) && summarise(&source, &summary);
    vork::point_source_close(&source);
    std::fclose(in);
    if (!ok) {
        std::fprintf(stderr, "vork: %s: %s\n", path, reason.text);
        return 1;
    }
    std::printf("%-17s%s\n", "file", path);
    point_summary_print(stdout, source.header.description, &source.header.point_header, &summary);
    return 0;
}

}  // namespace

int cmd_info(int argc, char** argv) {
    std::vector<const char*> paths;
    int status = parse_paths_only(argc, argv, "info", kInfoUsage, &paths);
    if (status >= 0) return status;
    if (paths.size() != 1) return usage_error("expected one point, LAS or LAZ file");
    return info_file(paths[0]);
}

}  // namespace vork_tool
