// Point summary: counts per flightline and class and the coordinate extent,
// printed as an aligned two-column text. Extremes are kept in file units and
// converted to metres only when printed, so the summary is exact.
#include "point_info.h"

#include <string>

#include <cinttypes>
#include <cstring>

namespace vork_tool {

namespace {

constexpr int kLineSlots = 65536;

// Decimal places that show one file unit: 2 for 100 units per metre.
int metre_decimals(int32_t units_per_metre) {
    int decimals = 0;
    int64_t step = 1;
    while (step < units_per_metre && decimals < 9) {
        step *= 10;
        ++decimals;
    }
    return decimals;
}

double to_metres(int32_t stored, double offset, int32_t units_per_metre) {
    return (static_cast<double>(stored) - offset) / static_cast<double>(units_per_metre);
}

}  // namespace

void point_summary_init(PointSummary* summary) {
    summary->points = 0;
    for (int axis = 0; axis < 3; ++axis) summary->min[axis] = summary->max[axis] = 0;
    summary->line_points.assign(kLineSlots, 0);
    summary->line_order.clear();
    std::memset(summary->class_points, 0, sizeof summary->class_points);
}

void point_summary_add(PointSummary* summary, const vork::PointRecord* records, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const vork::PointRecord* record = &records[i];
        const int32_t coordinate[3] = {record->x, record->y, record->z};
        for (int axis = 0; axis < 3; ++axis) {
            if (summary->points == 0 || coordinate[axis] < summary->min[axis])
                summary->min[axis] = coordinate[axis];
            if (summary->points == 0 || coordinate[axis] > summary->max[axis])
                summary->max[axis] = coordinate[axis];
        }
        if (summary->line_points[record->line]++ == 0) summary->line_order.push_back(record->line);
        ++summary->class_points[record->point_class];
        ++summary->points;
    }
}

void point_summary_print(FILE* out, const char* format, const vork::PointFileHeader* header,
                         const PointSummary* summary, const AxisUnits* units) {
    std::fprintf(out, "%-17s%s\n", "format", format);
    std::fprintf(out, "%-17s%" PRId64 "\n", "points", summary->points);
    std::fprintf(out, "%-17s%d\n", "units per metre", header->units_per_metre);
    const std::string axis_label[3] = {std::string("x (") + units->horizontal + ")",
                                       std::string("y (") + units->horizontal + ")",
                                       std::string("z (") + units->vertical + ")"};
    const char* axis_name[3] = {axis_label[0].c_str(), axis_label[1].c_str(), axis_label[2].c_str()};
    const double offset[3] = {header->x_offset, header->y_offset, header->z_offset};
    int decimals = metre_decimals(header->units_per_metre);
    for (int axis = 0; axis < 3; ++axis) {
        if (summary->points == 0) {
            std::fprintf(out, "%-17snone\n", axis_name[axis]);
            continue;
        }
        std::fprintf(out, "%-17s%.*f to %.*f\n", axis_name[axis], decimals,
                     to_metres(summary->min[axis], offset[axis], header->units_per_metre), decimals,
                     to_metres(summary->max[axis], offset[axis], header->units_per_metre));
    }
    std::fprintf(out, "%-17s%zu\n", "flightlines", summary->line_order.size());
    for (uint16_t line : summary->line_order)
        std::fprintf(out, "  %-15u%" PRId64 "\n", static_cast<unsigned>(line), summary->line_points[line]);
    int classes = 0;
    for (int c = 0; c < 256; ++c) classes += summary->class_points[c] > 0;
    std::fprintf(out, "%-17s%d\n", "classes", classes);
    for (int c = 0; c < 256; ++c)
        if (summary->class_points[c] > 0)
            std::fprintf(out, "  %-15d%" PRId64 "\n", c, summary->class_points[c]);
}

void header_summary_print(FILE* out, const vork::PointSourceHeader* header) {
    std::fprintf(out, "%-17s%s\n", "format", header->description);
    std::fprintf(out, "%-17s%" PRIu64 "\n", "points", header->point_count);
    std::fprintf(out, "%-17snone (a run refuses this file: %s)\n", "units per metre",
                 header->run_refusal.text);
    static const char* axis_name[3] = {"x", "y", "z"};
    for (int axis = 0; axis < 3; ++axis)
        std::fprintf(out, "%-17s%.10g to %.10g (as the header records it)\n", axis_name[axis],
                     header->extent_min[axis], header->extent_max[axis]);
}

}  // namespace vork_tool
