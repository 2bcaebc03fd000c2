// Summary of a set of point records for `vork info`: count, extent, points
// per flightline in order of first appearance and points per class. Records
// are added in batches, so a file of any size is summarised while it streams.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "base/point_file.h"
#include "points/point_source.h"

namespace vork_tool {

struct PointSummary {
    int64_t points;
    int32_t min[3];                      // x, y, z in file units; valid when points > 0
    int32_t max[3];
    std::vector<int64_t> line_points;    // indexed by flightline number (65536 slots)
    std::vector<uint16_t> line_order;    // flightlines in order of first appearance
    int64_t class_points[256];
};

void point_summary_init(PointSummary* summary);
void point_summary_add(PointSummary* summary, const vork::PointRecord* records, size_t count);

// The units the file's coordinate system declares for x, y and for z:
// "m" when it declares metres or nothing, else the unit's short name.
struct AxisUnits {
    const char* horizontal;
    const char* vertical;
};

// Prints the summary. `format` describes the file ("point file ...",
// "LAS 1.2, point format 3 ..."); coordinates are printed as
// (stored - offset) / units_per_metre, labelled with their `units`.
void point_summary_print(FILE* out, const char* format, const vork::PointFileHeader* header,
                         const PointSummary* summary, const AxisUnits* units);

// The summary of a file whose coordinates a run refuses, from its header:
// format, the points it counts, the extent it records (in the file's own
// coordinates, which need not be metres) and why a run refuses it.
void header_summary_print(FILE* out, const vork::PointSourceHeader* header);

}  // namespace vork_tool
