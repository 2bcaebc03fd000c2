// Tiling of surveys larger than memory: the points of any number of input
// files (every format of the point sources) streamed once into point files
// of square tiles whose edges lie on whole multiples of the side in map
// coordinates, each holding every flightline's points, plus a job list
// naming them. Memory is bounded by the record buffers, not by the survey.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vork_tool {

struct TileOptions {
    double size;                       // side in metres, a whole multiple of 100 (1000)
    std::string out_dir;
    std::vector<std::string> inputs;
    int32_t returns;                   // a VorkReturns (all)
    double recover_flightlines;        // seconds, 0 = keep the point source IDs
    size_t buffer_records;             // records held in memory before the tiles are appended to
};

struct TileResult {
    int64_t points;                    // points written into tiles
    size_t tiles;
};

void tile_default_options(TileOptions* o);

// Writes the tiles and out_dir/joblist (whose entries name the tiles as
// out_dir + "/" + name). Every tile is written under a temporary name and
// renamed only when all inputs have been read, so a failure leaves no tile
// of this call and no job list behind. Returns 1, or 0 with *error set.
int tile_survey(const TileOptions* o, TileResult* result, std::string* error);

}  // namespace vork_tool
