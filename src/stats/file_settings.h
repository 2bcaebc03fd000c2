// Settings and state of the point file being processed: the sub-area and
// square sides (in metres until the loader converts them to file units), the
// dz limit, the file's header and extents, and its flightlines (strips) in
// order of first appearance in the file.
#pragma once
#include <cstdint>

#include "base/point_file.h"

namespace vork {

// The smallest sub-area side in metres whose rows and columns over a 100 m
// square can be counted in int32 (100 / 2^31, with room for the rounding of
// the conversion to file units): below it no square can be compared, so a
// run refuses it before it touches a file.
constexpr double kMinCellSizeMetres = 100.0 / 2147483000.0;

struct FileSettings {
    double cell_size;       // side of a sub-area; metres, then file units
    double square_size;     // 100 m, then file units
    int32_t max_edge_m;     // longest kept triangle edge, metres
    float dz_limit;         // largest accepted |dz|, metres (never scaled)
    int32_t strip_count;    // distinct flightlines of the file
    int32_t strip_capacity; // allocated entries of strip_ids
    int32_t* strip_ids;     // flightline numbers in order of first appearance
    PointFileHeader header; // the file's header as read
    double file_min_u, file_max_u;
    double file_min_v, file_max_v;
};

// Sets the per-file settings in metres and empties the strip table; returns 1.
int reset_file_settings(FileSettings* settings, int32_t max_edge_m, double cell_size_m,
                        float dz_limit_m);

// Index of `line` among the file's strips, or -1.
int32_t strip_index(const FileSettings* settings, int32_t line);

// Appends a strip; returns its index or -1 when memory is exhausted.
int32_t add_strip(FileSettings* settings, int32_t line);

// Makes `mirror` (empty) a strip table of the capacity of `settings`', so
// that adding strips to it grows it exactly when adding them to `settings`
// would. 1, or 0 (nothing held) when memory is exhausted.
int mirror_strip_table(FileSettings* mirror, const FileSettings* settings);

void free_file_settings(FileSettings* settings);

}  // namespace vork
