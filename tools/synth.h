// Synthetic airborne laser surveys: overlapping flightlines over a generated
// world (terrain, buildings, trees, a lake without returns), written as point
// files plus a job list. The world depends only on the seed, so every
// flightline sees the same ground; each line draws its own noise stream.
#pragma once
#include <cstdint>
#include <string>

namespace vork_tool {

constexpr int kSynthMaxLines = 200;  // flightlines of one survey, cross line included

enum SynthTerrain { kTerrainHills = 0, kTerrainPlane = 1, kTerrainFlat = 2 };

struct SynthOptions {
    int32_t lines;            // parallel flightlines (4)
    double swath;             // swath width in metres (300)
    double overlap;           // side overlap as a share of the swath (0.3)
    int32_t cross;            // 1: add one cross line after the parallel lines (0)
    double density;           // points per square metre (2)
    double length;            // length of the area along track in metres (1000)
    int64_t points;           // > 0: total point target, which sets the length (0)
    int32_t terrain;          // SynthTerrain (hills)
    double plane_a, plane_b;  // plane slopes dz/dx, dz/dy, multiples of 0.001 (0.1, 0.05)
    double base;              // terrain base height in metres; c of the plane (100)
    int32_t buildings;        // 1: boxes with flat roofs, class 6 (1)
    int32_t vegetation;       // 1: trees, class 5 (1)
    int32_t gap;              // 1: a lake that returns no points (1)
    double line_offset[kSynthMaxLines];  // vertical offset per line in acquisition order
                                         // (second line +0.03 m, others 0)
    double noise;             // Gaussian height noise sigma in metres (0.01)
    uint64_t seed;            // (1)
    int32_t units_per_metre;  // (100)
    double origin_x, origin_y, origin_z;  // real-world position of the area's corner (0)
    int32_t absolute;         // 1: store origin in the integers, zero header offsets (0)
    int32_t first_line;       // flightline number of the first line (1)
    int32_t single;           // 1: one point file of all lines, 0: one file per line (1)
    int32_t las;              // 1: LAS 1.2 files of point format 1, with GPS time (0)
    // Surveyed checkpoints on the true ground (not in the lake or under a
    // roof), written to checkpoints.csv with the given survey noise; 0: none.
    int32_t checkpoints;
    double checkpoint_noise;  // Gaussian sigma of the checkpoints' heights, metres (0.02)
};

// GPS time of the points in LAS output: the pulses of a line follow each
// other kSynthPulseSeconds apart from the line's start, and the aircraft
// turns for kSynthTurnSeconds between lines, flown in flight order.
constexpr double kSynthPulseSeconds = 1.0 / 8192.0;
constexpr double kSynthTurnSeconds = 120.0;
constexpr double kSynthFirstSecond = 100000.0;

void synth_default_options(SynthOptions* o);

// Checks the options against each other and against the point file limits
// (int32 coordinates, int32 record counts, uint16 flightline numbers).
// Returns 1, or 0 with the reason in *error. Writes nothing.
int synth_check_options(const SynthOptions* o, std::string* error);

// Number of flightlines, cross line included.
int synth_line_count(const SynthOptions* o);

// Writes the survey into out_dir (created if missing): the point files and
// out_dir/joblist, whose entries name the files as out_dir + "/" + name.
// Returns 1, or 0 with *error set; on failure no file of this call remains.
int synth_write_survey(const SynthOptions* o, const char* out_dir, std::string* error,
                       int64_t* points_written /* may be null */);

int cmd_synth(int argc, char** argv);  // in commands.h as well

}  // namespace vork_tool
