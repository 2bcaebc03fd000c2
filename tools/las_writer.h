// Streaming writer of LAS 1.2 files of point format 1 (with GPS time) for
// the tools. As the point writer: bytes go to a temporary file beside the
// target, renamed into place once the header holds the final count and
// extent, so a failed write never leaves a partial file behind.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/point_file.h"

namespace vork_tool {

struct LasWriter {
    FILE* stream;
    std::string path;
    std::string temp_path;
    int32_t units_per_metre;
    double offset[3];       // metres: metres = raw / units_per_metre + offset
    uint64_t written;
    int32_t min[3], max[3]; // raw integers
};

// Opens a writer whose raw integers are the point-file coordinates of
// `header` (scale 1/units_per_metre, offsets in metres from the header's
// offsets in units). Returns 1, or 0 with the reason.
int las_writer_open(LasWriter* writer, const char* path, const vork::PointFileHeader* header,
                    std::string* error);

// Appends records with their GPS times; every point is a single return.
int las_writer_append(LasWriter* writer, const vork::PointRecord* records, const double* gps_times,
                      size_t count, std::string* error);

// Writes count and extent into the header, closes and renames into place.
int las_writer_finish(LasWriter* writer, std::string* error);

void las_writer_abort(LasWriter* writer);

}  // namespace vork_tool
