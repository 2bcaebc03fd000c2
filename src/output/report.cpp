// The quality report: global and per-flightline statistics, the RMS
// histogram and the RMS levels, written in one pass from the run totals.
#include <cmath>

#include "base/numeric.h"
#include "output/output.h"

namespace vork {

namespace {

const char* const kSeparator = "- - - - - - - - - - - - - - - - - - - - - - - -- - - \n";
constexpr int kLevelCount = 6;
const double kLevelFractions[kLevelCount] = {0.5, 0.7, 0.8, 0.9, 0.95, 0.98};
const int kLevelPercents[kLevelCount] = {50, 70, 80, 90, 95, 98};
constexpr int kPrintedBins = 400;
constexpr int32_t kBarUnit = 60;

struct GlobalStats {
    int32_t observations;
    double sum_dz2;
    double max_dz;
};

GlobalStats global_stats(const RunTotals* totals) {
    GlobalStats g = {0, 0.0, 0.0};
    for (int32_t L = 0; L < totals->line_count; ++L) {
        g.sum_dz2 += totals->line_sum_dz2[L];
        g.observations = wrap_add(g.observations, totals->line_obs[L]);
        if (std::fabs(g.max_dz) < std::fabs(totals->line_max_dz[L])) g.max_dz = totals->line_max_dz[L];
    }
    return g;
}

void write_heading(FILE* out, const char* title) {
    std::fputs(kSeparator, out);
    std::fputs(title, out);
    std::fputs(kSeparator, out);
}

void write_global_block(FILE* out, const RunTotals* totals) {
    GlobalStats g = global_stats(totals);
    // A run without observations has no RMS; it is shown as 0.
    double rms = g.observations != 0 ? std::sqrt(g.sum_dz2 / g.observations) : 0.0;
    std::fputs(" VORK ", out);
    std::fputs("(Velmora) output report\n", out);
    std::fputs(" \n", out);
    std::fputs(" Statistics for elevation differences between flightlines\n", out);
    std::fputs(" \n", out);
    write_heading(out, " Global statistics\n");
    std::fprintf(out, "      Total RMS(dZ)         :  %.3f m\n", rms);
    std::fprintf(out, "      Number of observations:  %d\n", g.observations);
    std::fprintf(out, "      Maximum deviation     :  %.3f m\n", g.max_dz);
    std::fputs(" \n", out);
    std::fputs(" \n", out);
    write_heading(out, " Flightline statistics\n");
}

void write_flightline_blocks(FILE* out, const RunTotals* totals) {
    for (int32_t L = 0; L < totals->line_count; ++L) {
        int32_t obs = totals->line_obs[L];
        if (obs <= 0) continue;
        std::fprintf(out, "      Flightline number %d\n", totals->line_ids[L]);
        std::fprintf(out, "\t\t\tRMS(dZ)               :  %.3f m\n", std::sqrt(totals->line_sum_dz2[L] / obs));
        std::fprintf(out, "\t\t\tNumber of observations:  %d\n", obs);
        std::fprintf(out, "\t\t\tMean deviation        :  %.3f m\n", totals->line_sum_dz[L] / obs);
        std::fprintf(out, "\t\t\tMaximum deviation     :  %.3f m\n", totals->line_max_dz[L]);
    }
}

// Stars of one histogram line. Below a largest bin of 60 the scale is 0 and
// every sub-area gets one star.
int32_t star_count(int32_t bin_count, int32_t scale) {
    if (scale == 0) return bin_count;
    return bin_count / scale;
}

void write_histogram(FILE* out, const RunTotals* totals) {
    std::fputs(" \n", out);
    std::fputs(" \n", out);
    write_heading(out, " RMS histogram\n");
    std::fputs(" \n", out);
    std::fputs(" \n", out);
    int32_t largest = 0;
    for (int b = 0; b < kHistogramBins; ++b)
        if (totals->rms_histogram[b] > largest) largest = totals->rms_histogram[b];
    int32_t scale = largest / kBarUnit;
    std::fprintf(out, " The symbol * represents %d number of RMS subareas\n", scale);
    std::fputs(" \n", out);
    std::fputs("    RMS[mm],               # ,  Number of RMS sub areas\n", out);
    std::fputs(" \n", out);
    for (int b = 0; b < kPrintedBins; ++b) {
        int32_t n = totals->rms_histogram[b];
        std::fprintf(out, "  %3d - %3d, %15d , ", b, b + 1, n);
        for (int32_t s = star_count(n, scale); s > 0; --s) std::fputc('*', out);
        std::fputs(" \n", out);
    }
}

void find_levels(const RunTotals* totals, int32_t levels[kLevelCount]) {
    int32_t total = 0;
    for (int b = 0; b < kHistogramBins; ++b) total = wrap_add(total, totals->rms_histogram[b]);
    for (int k = 0; k < kLevelCount; ++k) levels[k] = -1;
    double cumulative = 0.0;
    for (int b = 0; b < kHistogramBins; ++b) {
        cumulative += totals->rms_histogram[b];
        for (int k = 0; k < kLevelCount; ++k) {
            if (levels[k] != -1) continue;
            double share = static_cast<double>(total) * kLevelFractions[k];
            if (cumulative > share) levels[k] = b;
        }
    }
}

void write_levels(FILE* out, const RunTotals* totals) {
    int32_t levels[kLevelCount];
    find_levels(totals, levels);
    std::fputs(" \n", out);
    std::fputs(" \n", out);
    write_heading(out, " RMS percentage\n");
    std::fputs(" \n", out);
    for (int k = 0; k < kLevelCount; ++k)
        std::fprintf(out, "      %d %% has RMS below %d mm\n", kLevelPercents[k], levels[k]);
}

}  // namespace

int write_report(FILE* report_stream, const RunTotals* totals) {
    write_global_block(report_stream, totals);
    write_flightline_blocks(report_stream, totals);
    write_histogram(report_stream, totals);
    write_levels(report_stream, totals);
    return 1;
}

}  // namespace vork
