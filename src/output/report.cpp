// The quality report: global and per-flightline statistics, the RMS
// histogram and the RMS levels, printed in one pass from the run's summary.
#include "output/output.h"

namespace vork {

namespace {

// Ends with its own newline, so write_heading adds none.
const char* const kSeparator = "- - - - - - - - - - - - - - - - - - - - - - - -- - - \n";
// The table always has this many rows, from "0 - 1" to "399 - 400" mm, including empty ones. The
// summary's histogram must have at least as many bins.
constexpr int kPrintedBins = 400;

// The title must end with a newline, or the closing separator continues on its line.
void write_heading(FILE* out, const char* title) {
    std::fputs(kSeparator, out);
    std::fputs(title, out);
    std::fputs(kSeparator, out);
}

// Also prints the heading of the flightline section, so write_flightline_blocks has to come
// directly after it.
void write_global_block(FILE* out, const RunSummary* s) {
    std::fputs(" VORK ", out);
    std::fputs("(Velmora) output report\n", out);
    std::fputs(" \n", out);
    std::fputs(" Statistics for elevation differences between flightlines\n", out);
    std::fputs(" \n", out);
    write_heading(out, " Global statistics\n");
    std::fprintf(out, "      Total RMS(dZ)         :  %.3f m\n", s->rms);
    std::fprintf(out, "      Number of observations:  %d\n", s->observations);
    std::fprintf(out, "      Maximum deviation     :  %.3f m\n", s->max_dz);
    std::fputs(" \n", out);
    std::fputs(" \n", out);
    write_heading(out, " Flightline statistics\n");
}

void write_flightline_blocks(FILE* out, const RunSummary* s) {
    for (int32_t L = 0; L < s->line_count; ++L) {
        const LineSummary* line = &s->lines[L];
        // A flightline without observations gets no block, so the printed numbers may have gaps.
        if (line->observations <= 0) continue;
        std::fprintf(out, "      Flightline number %d\n", line->line);
        std::fprintf(out, "\t\t\tRMS(dZ)               :  %.3f m\n", line->rms);
        std::fprintf(out, "\t\t\tNumber of observations:  %d\n", line->observations);
        std::fprintf(out, "\t\t\tMean deviation        :  %.3f m\n", line->mean);
        std::fprintf(out, "\t\t\tMaximum deviation     :  %.3f m\n", line->max_dz);
    }
}

// Stars of one histogram line. Below a largest bin of 60 the scale is 0 and
// every sub-area gets one star.
int32_t star_count(int32_t bin_count, int32_t scale) {
    // Returning here also keeps a scale of 0 out of the division.
    if (scale == 0) return bin_count;
    // The remainder is dropped: with a scale of 5, a bin of 23 gets 4 stars and a bin of 3 gets
    // none, though its count is still printed.
    return bin_count / scale;
}

void write_histogram(FILE* out, const RunSummary* s) {
    std::fputs(" \n", out);
    std::fputs(" \n", out);
    write_heading(out, " RMS histogram\n");
    std::fputs(" \n", out);
    std::fputs(" \n", out);
    std::fprintf(out, " The symbol * represents %d number of RMS subareas\n", s->bar_scale);
    std::fputs(" \n", out);
    std::fputs("    RMS[mm],               # ,  Number of RMS sub areas\n", out);
    std::fputs(" \n", out);
    for (int b = 0; b < kPrintedBins; ++b) {
        int32_t n = s->histogram[b];
        std::fprintf(out, "  %3d - %3d, %15d , ", b, b + 1, n);
        // Counts down from star_count, so an empty bin prints its row without stars.
        for (int32_t k = star_count(n, s->bar_scale); k > 0; --k) std::fputc('*', out);
        std::fputs(" \n", out);
    }
}

void write_levels(FILE* out, const RunSummary* s) {
    std::fputs(" \n", out);
    std::fputs(" \n", out);
    write_heading(out, " RMS percentage\n");
    std::fputs(" \n", out);
    // kLevelPercents and levels are read with the same index, so entry k of one must belong to
    // entry k of the other.
    for (int k = 0; k < kLevelCount; ++k)
        std::fprintf(out, "      %d %% has RMS below %d mm\n", kLevelPercents[k], s->levels[k]);
}

}  // namespace

// The blocks go straight to the stream in reading order, with no seeking back. The summary is only
// read and stays the caller's to free.
int write_report_summary(FILE* report_stream, const RunSummary* summary) {
    write_global_block(report_stream, summary);
    write_flightline_blocks(report_stream, summary);
    write_histogram(report_stream, summary);
    write_levels(report_stream, summary);
    return 1;
}

int write_report(FILE* report_stream, const RunTotals* totals) {
    RunSummary summary;
    // The summary is complete before the first line is printed, so a failure here leaves the
    // stream untouched.
    if (!summarize_run(totals, &summary)) return 0;
    write_report_summary(report_stream, &summary);
    // summarize_run fills a summary that this function owns, so it is released once the text is
    // written.
    free_run_summary(&summary);
    return 1;
}

}  // namespace vork
