// Checkpoint statistics: sequential sums in the checkpoints' order, the
// standard deviation from a second pass over the mean, the 95th percentile
// of |dz| from a sorted copy.
#include "stats/checkpoint_stats.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace vork {

namespace {

int same_word(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        char ca = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a - 'A' + 'a') : *a;
        if (ca != *b) return 0;
    }
    return *a == *b;
}

int in_list(const char* group, const char* const* names, size_t count) {
    for (size_t k = 0; k < count; ++k)
        if (same_word(group, names[k])) return 1;
    return 0;
}

int compare_doubles(const void* a, const void* b) {
    double x = *static_cast<const double*>(a), y = *static_cast<const double*>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

}  // namespace

const char* check_flag_name(CheckFlag flag) {
    switch (flag) {
        case CheckFlag::ok: return "ok";
        case CheckFlag::vertex: return "vertex";
        case CheckFlag::edge: return "edge";
        case CheckFlag::outside: return "outside";
        case CheckFlag::gap: return "gap";
        case CheckFlag::long_edge: return "long_edge";
    }
    return "gap";
}

int check_flag_counts(CheckFlag flag) {
    return flag == CheckFlag::ok || flag == CheckFlag::vertex || flag == CheckFlag::edge;
}

CoverKind cover_kind_of(const char* group) {
    static const char* const open[] = {"",      "nva",      "non-vegetated", "nonvegetated", "non_vegetated",
                                       "open",  "open terrain", "bare",      "bare earth",   "bare-earth",
                                       "urban", "urban terrain", "paved",    "asphalt",      "concrete",
                                       "sand",  "rock",     "gravel",        "dirt",         "short grass",
                                       "low grass", "grass", "ground"};
    static const char* const vegetated[] = {"vva",   "vegetated", "vegetation", "forest", "forested",
                                            "trees", "wooded",    "woods",      "shrub",  "shrubs",
                                            "brush", "scrub",     "tall grass", "tall weeds", "weeds",
                                            "crops", "cropland",  "cultivated", "high grass"};
    if (in_list(group, open, sizeof open / sizeof *open)) return CoverKind::non_vegetated;
    if (in_list(group, vegetated, sizeof vegetated / sizeof *vegetated)) return CoverKind::vegetated;
    return CoverKind::unknown;
}

const char* cover_kind_name(CoverKind kind) {
    switch (kind) {
        case CoverKind::non_vegetated: return "non-vegetated";
        case CoverKind::vegetated: return "vegetated";
        case CoverKind::unknown: return "unknown";
    }
    return "unknown";
}

double percentile_of_sorted(const double* sorted, int32_t count, double p) {
    if (count <= 0) return NAN;
    double rank = p * static_cast<double>(count - 1);
    int32_t low = static_cast<int32_t>(std::floor(rank));
    if (low >= count - 1) return sorted[count - 1];
    double share = rank - static_cast<double>(low);
    return sorted[low] + share * (sorted[low + 1] - sorted[low]);
}

void dz_figures(const CheckpointRow* rows, int32_t count, const int* take, double checkpoint_rmse,
                double* scratch, DzFigures* out) {
    *out = DzFigures{0, NAN, NAN, NAN, NAN, NAN, NAN, NAN, NAN};
    double sum = 0.0, sum2 = 0.0;
    int32_t n = 0;
    for (int32_t k = 0; k < count; ++k) {
        if (!take[k] || !check_flag_counts(rows[k].flag)) continue;
        double dz = rows[k].dz;
        sum += dz;
        sum2 += dz * dz;
        if (n == 0 || dz < out->min) out->min = dz;
        if (n == 0 || dz > out->max) out->max = dz;
        scratch[n++] = std::fabs(dz);
    }
    out->count = n;
    if (n == 0) return;
    double count_d = static_cast<double>(n);
    out->mean = sum / count_d;
    if (n >= 2) {
        double spread = 0.0;
        for (int32_t k = 0; k < count; ++k) {
            if (!take[k] || !check_flag_counts(rows[k].flag)) continue;
            double d = rows[k].dz - out->mean;
            spread += d * d;
        }
        out->std_dev = std::sqrt(spread / (count_d - 1.0));
    }
    out->rmse = std::sqrt(sum2 / count_d);
    out->accuracy_95 = 1.96 * out->rmse;
    out->rmse_combined = std::sqrt(out->rmse * out->rmse + checkpoint_rmse * checkpoint_rmse);
    std::qsort(scratch, static_cast<size_t>(n), sizeof(double), compare_doubles);
    out->percentile_95 = percentile_of_sorted(scratch, n, 0.95);
}

int check_requirement_of_level(const char* level, CheckRequirement* out) {
    // The absolute vertical accuracy the USGS sets per quality level for 3DEP lidar: NVA
    // as RMSEz, VVA as the 95th percentile of |dz|.
    struct { const char* name; double nva_rmse; double vva_p95; } const levels[] = {
        {"QL0", 0.050, 0.150}, {"QL1", 0.100, 0.300}, {"QL2", 0.100, 0.300}, {"QL3", 0.200, 0.600}};
    for (const auto& l : levels) {
        if (std::strcmp(level, l.name) != 0) continue;
        std::memset(out->level, 0, sizeof out->level);
        std::memcpy(out->level, l.name, 3);
        out->max_nva_rmse = l.nva_rmse;
        out->max_vva_p95 = l.vva_p95;
        return 1;
    }
    return 0;
}

CheckVerdict judge_limit(double value, int32_t count, double limit) {
    if (!(limit > 0.0)) return CheckVerdict::not_judged;
    if (count <= 0) return CheckVerdict::no_data;
    return value <= limit ? CheckVerdict::pass : CheckVerdict::fail;
}

const char* check_verdict_name(CheckVerdict verdict) {
    switch (verdict) {
        case CheckVerdict::not_judged: return "not judged";
        case CheckVerdict::pass: return "pass";
        case CheckVerdict::fail: return "fail";
        case CheckVerdict::no_data: return "no data";
    }
    return "not judged";
}

}  // namespace vork
