// The absolute vertical accuracy of a survey against surveyed checkpoints:
// each checkpoint's flag and dz (lidar z - checkpoint z), the statistics
// per land-cover group, for the non-vegetated (NVA) and vegetated (VVA)
// checkpoints and over all of them, and the verdicts against a quality
// level or explicit limits. Sums run in the checkpoints' order, so the
// figures do not depend on how the heights were found.
#pragma once
#include <cstdint>

namespace vork {

// What became of a checkpoint. The first three are measured and counted in
// the statistics; the others are listed with their flag and counted apart.
enum class CheckFlag : int32_t {
    ok = 0,          // inside a triangle of short edges
    vertex = 1,      // on a lidar point (within half a unit)
    edge = 2,        // on a triangle's edge
    outside = 3,     // outside the extent of every point file
    gap = 4,         // within a file's extent but no triangle of the selected points holds it
    long_edge = 5,   // in a triangle with an edge longer than the limit: a lidar z, not counted
};

const char* check_flag_name(CheckFlag flag);
int check_flag_counts(CheckFlag flag);  // 1 when the checkpoint enters the statistics

// Land cover as the standards split it.
enum class CoverKind : int32_t {
    non_vegetated = 0,   // NVA: open, bare, urban, paved ... (and a file without groups)
    vegetated = 1,       // VVA: forest, shrub, tall grass, crops ...
    unknown = 2,         // a name of neither list: in the overall figures only
};

CoverKind cover_kind_of(const char* group);
const char* cover_kind_name(CoverKind kind);

struct CheckpointRow {
    const char* id;
    double x, y, z;          // the survey's, metres
    const char* group;
    CheckFlag flag;
    int has_lidar_z;         // 1: lidar_z and dz hold values (also for long_edge)
    double lidar_z;          // metres
    double dz;               // lidar_z - z
};

// Statistics of the counted dz of one set of checkpoints (metres). With no
// checkpoint every figure is NaN; the standard deviation (n - 1 in the
// divisor) needs two.
struct DzFigures {
    int32_t count;
    double mean;
    double std_dev;
    double rmse;
    double min;
    double max;
    double accuracy_95;       // 1.96 × RMSEz, the non-vegetated accuracy at 95 % confidence
    double percentile_95;     // the 95th percentile of |dz| (linear between closest ranks)
    double rmse_combined;     // sqrt(RMSEz² + checkpoint RMSEz²); the RMSEz when none is given
};

// Fills `out` from the counted rows of `rows` that `take` selects (in the
// rows' order). `scratch` has room for `count` doubles. Cannot fail.
void dz_figures(const CheckpointRow* rows, int32_t count, const int* take, double checkpoint_rmse,
                double* scratch, DzFigures* out);

// The 95th percentile of sorted values: the value at rank p·(n − 1) from 0,
// linear between the two closest ranks.
double percentile_of_sorted(const double* sorted, int32_t count, double p);

enum class CheckVerdict : int32_t { not_judged = 0, pass = 1, fail = 2, no_data = 3 };

struct CheckRequirement {
    char level[8];           // "QL0" ... "QL3", or "" for explicit limits
    double max_nva_rmse;     // metres; 0 = not limited
    double max_vva_p95;      // metres; 0 = not limited
};

// The limits of a quality level; 0 when the name is none of QL0 ... QL3.
int check_requirement_of_level(const char* level, CheckRequirement* out);

// The verdict of `value` against `limit` (0: not judged); no checkpoints: no_data.
CheckVerdict judge_limit(double value, int32_t count, double limit);
const char* check_verdict_name(CheckVerdict verdict);

// Checkpoints for which the standards want at least this many in the
// non-vegetated test.
constexpr int32_t kMinNvaCheckpoints = 30;

// A counted checkpoint whose dz lies more than 3 standard deviations from
// its set's mean is an outlier: listed, never removed.
constexpr double kOutlierSigmas = 3.0;

}  // namespace vork
