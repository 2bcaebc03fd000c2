// Small hostile surveys from a seed: units per metre from 1 to 2^31 - 1,
// coincident and near-coincident points, points at the int32 edges and
// frames that wrap, collinear rows, vertical walls, folded and sparse lines,
// many flightlines in one square. The same seed gives the same survey on
// every platform (the generator is hand-written, no library distribution),
// so a failing seed can be kept as a fixture.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/point_file.h"

namespace vork_test {

struct HostileSurvey {
    uint64_t seed;
    int32_t units_per_metre;
    int32_t tag_flag;
    std::vector<std::vector<vork::PointRecord>> files;  // one point file per job-list entry
    std::vector<int32_t> classes;
    float cell_size;
    float dz_limit;
    std::string kinds;   // what went into it, for the message of a failing seed
};

HostileSurvey make_hostile_survey(uint64_t seed);

// Writes the survey's point files and a job list naming them into `dir`;
// returns the job list's path.
std::string write_hostile_survey(const HostileSurvey& survey, const std::string& dir);

}  // namespace vork_test
