// Tests of the quality report written from run totals set directly: the
// exact text of its blocks, the global values and their tie rule, the star
// scale of the histogram and the RMS levels.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "stats/run_totals.h"
#include "output/output.h"

namespace {

// Compared byte for byte with the report, so the uneven dashes near the end and the space before
// the newline have to stay as they are.
const char kSep[] = "- - - - - - - - - - - - - - - - - - - - - - - -- - - \n";

// Owns one set of run totals for a test: reset on construction, freed on destruction. Tests fill
// `t` directly instead of measuring points, so each expected number can be worked out by hand.
struct Totals {
    vork::RunTotals t{};
    Totals() { vork::reset_run_totals(&t); }
    ~Totals() { vork::free_run_totals(&t); }
    // Adds a flightline with its totals.
    void line(int32_t id, int32_t obs, double sum_dz, double sum_dz2, double max_dz) {
        int32_t i = vork::add_line(&t, id);
        // ASSERT_GE returns from this helper only, before a negative index can reach the arrays;
        // the calling test carries on, marked as failed.
        ASSERT_GE(i, 0);
        t.line_obs[i] = obs;
        t.line_sum_dz[i] = sum_dz;
        t.line_sum_dz2[i] = sum_dz2;
        t.line_max_dz[i] = max_dz;
    }
};

// Writes the report to a temporary file and reads it all back. The checks are EXPECT because
// gtest's ASSERT macros need a function that returns void.
std::string report_of(const vork::RunTotals& totals) {
    FILE* f = std::tmpfile();
    EXPECT_NE(f, nullptr);
    EXPECT_EQ(vork::write_report(f, &totals), 1);
    std::string text = vork_test::rewound_text(f);
    std::fclose(f);
    return text;
}

// getline strips the newline, so it is put back to let callers compare whole lines, ending
// included. A last line without a newline would gain one here, so the end of the report is checked
// on the raw text instead.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line + "\n");
    return lines;
}

// The line of the report that starts with `prefix`, or "".
std::string line_starting(const std::string& report, const std::string& prefix) {
    // The first match wins, so the prefix must be specific enough to single out one line.
    for (const std::string& l : lines_of(report))
        if (l.compare(0, prefix.size(), prefix) == 0) return l;
    return "";
}

// The histogram line of bin b.
std::string bin_line(const std::string& report, int b) {
    char prefix[32];
    // The width of 3 and the closing comma follow the report's own layout: bin 5 is looked up as "
    // 5 -   6,".
    std::snprintf(prefix, sizeof prefix, "  %3d - %3d,", b, b + 1);
    return line_starting(report, prefix);
}

// Returns the bar of a histogram line. The last ", " is the one before the stars, as an earlier
// comma follows the bin range. A bar of three leaves "*** \n", cut to "***"; an empty bar leaves "
// \n", cut to "". The argument must be a bin line that was found, not the "" of a failed lookup.
std::string stars_of(const std::string& bin_line_text) {
    size_t comma = bin_line_text.rfind(", ");
    std::string tail = bin_line_text.substr(comma + 2);
    return tail.substr(0, tail.size() - 2);  // without " \n"
}

// Reads the six percentage levels in report order; stoi stops at the blank before "mm".
std::vector<int> levels_of(const std::string& report) {
    std::vector<int> levels;
    for (const char* level : {"50", "70", "80", "90", "95", "98"}) {
        std::string prefix = std::string("      ") + level + " % has RMS below ";
        std::string l = line_starting(report, prefix);
        EXPECT_NE(l, "") << level;
        // A missing line gives -999, which differs from the -1 of an empty histogram and keeps the
        // later levels at their positions.
        levels.push_back(l.empty() ? -999 : std::stoi(l.substr(prefix.size())));
    }
    return levels;
}

// The format must hold exactly one int conversion; text beyond 199 characters is cut off.
std::string line_with(const char* format, int value) {
    char text[200];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The whole text of a report with no flightline blocks, an empty histogram
// and the given global block values.
std::string empty_report(const std::string& rms, int obs, const std::string& max_dz) {
    std::string r;
    r += " VORK (Velmora) output report\n \n";
    r += " Statistics for elevation differences between flightlines\n \n";
    r += kSep;
    r += " Global statistics\n";
    r += kSep;
    r += "      Total RMS(dZ)         :  " + rms + " m\n";
    r += "      Number of observations:  " + std::to_string(obs) + "\n";
    r += "      Maximum deviation     :  " + max_dz + " m\n";
    r += " \n \n";
    r += kSep;
    r += " Flightline statistics\n";
    r += kSep;
    r += " \n \n";
    r += kSep;
    r += " RMS histogram\n";
    r += kSep;
    r += " \n \n";
    r += " The symbol * represents 0 number of RMS subareas\n \n";
    r += "    RMS[mm],               # ,  Number of RMS sub areas\n \n";
    // Only bins 0 to 399 get a line, although the histogram itself reaches bin 999.
    for (int b = 0; b < 400; ++b) {
        char l[64];
        // One blank precedes the bar and one follows it, so an empty bar shows as two blanks after
        // the comma.
        std::snprintf(l, sizeof l, "  %3d - %3d, %15d ,  \n", b, b + 1, 0);
        r += l;
    }
    r += " \n \n";
    r += kSep;
    r += " RMS percentage\n";
    r += kSep;
    r += " \n";
    for (const char* level : {"50", "70", "80", "90", "95", "98"})
        r += std::string("      ") + level + " % has RMS below -1 mm\n";
    return r;
}

TEST(Report, RunWithoutFlightlinesIsTheWholeEmptyReport) {
    Totals t;
    EXPECT_EQ(report_of(t.t), empty_report("0.000", 0, "0.000"));
}

TEST(Report, FlightlinesWithoutObservationsLeaveNoTrace) {
    Totals t;
    t.line(7, 0, 0.0, 0.0, 0.0);
    t.line(8, 0, 0.0, 0.0, 0.0);
    // No observations at all: the total RMS shows 0.000, every level -1.
    EXPECT_EQ(report_of(t.t), empty_report("0.000", 0, "0.000"));
}

// Both blocks are worked from the sums: globally sqrt((0.02 + 0.06) / 8) = 0.1, and 0.2 beats
// -0.11 by magnitude. Means are sum over count: 0.1 / 2 = 0.05 and -0.3 / 6 = -0.05.
TEST(Report, GlobalAndFlightlineBlocks) {
    Totals t;
    t.line(12, 2, 0.1, 0.02, -0.11);   // rms 0.1
    t.line(3, 0, 0.0, 0.0, 0.0);       // skipped
    t.line(0, 6, -0.3, 0.06, 0.2);     // rms 0.1, mean -0.05
    std::string r = report_of(t.t);
    EXPECT_NE(r.find("      Total RMS(dZ)         :  0.100 m\n"
                     "      Number of observations:  8\n"
                     "      Maximum deviation     :  0.200 m\n"),
              std::string::npos);
    const std::string blocks =
        " Flightline statistics\n" + std::string(kSep) +
        "      Flightline number 12\n"
        "\t\t\tRMS(dZ)               :  0.100 m\n"
        "\t\t\tNumber of observations:  2\n"
        "\t\t\tMean deviation        :  0.050 m\n"
        "\t\t\tMaximum deviation     :  -0.110 m\n"
        "      Flightline number 0\n"
        "\t\t\tRMS(dZ)               :  0.100 m\n"
        "\t\t\tNumber of observations:  6\n"
        "\t\t\tMean deviation        :  -0.050 m\n"
        "\t\t\tMaximum deviation     :  0.200 m\n"
        " \n \n";
    EXPECT_NE(r.find(blocks), std::string::npos) << r.substr(0, 1200);
    EXPECT_EQ(r.find("Flightline number 3\n"), std::string::npos);
}

TEST(Report, LargestDeviationKeepsTheFirstOfEqualMagnitudes) {
    struct Case {
        std::vector<double> max_dz;
        const char* expected;
    };
    // A later value replaces the kept one only if its magnitude is strictly larger. The fourth
    // case differs in the last bit only, so -0.3 loses; in the fifth, 0.1000001 wins although it
    // prints as 0.100.
    const Case cases[] = {
        {{-0.25, 0.25}, "-0.250"},
        {{0.25, -0.25}, "0.250"},
        {{0.1, -0.3, 0.3, 0.2}, "-0.300"},
        {{0.1, 0.30000000000000004, -0.3}, "0.300"},
        {{-0.1, 0.1000001}, "0.100"},
        {{0.0, 0.0}, "0.000"},
    };
    for (const Case& c : cases) {
        Totals t;
        // Each line gets one observation, since lines without any are left out of the report.
        for (size_t i = 0; i < c.max_dz.size(); ++i) t.line(static_cast<int32_t>(i), 1, 0.0, 0.0, c.max_dz[i]);
        EXPECT_EQ(line_starting(report_of(t.t), "      Maximum deviation"),
                  std::string("      Maximum deviation     :  ") + c.expected + " m\n")
            << c.max_dz[0];
    }
}

TEST(Report, BarScaleAndStars) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int32_t>> bins;  // (bin, count)
        int scale;
        std::vector<std::pair<int, int>> stars;     // (bin, stars)
    };
    // The scale is the largest count divided by 60 in whole numbers: 119 gives 1, 120 gives 2.
    // Bars are cut the same way, so at scale 2 a count of 5 draws 2 stars and a count of 1 draws
    // none. A scale of 0 cannot divide, and each sub-area then gets its own star.
    const Case cases[] = {
        {"largest 119: one star per sub-area", {{3, 119}, {4, 5}}, 1, {{3, 119}, {4, 5}, {5, 0}}},
        {"largest 120: scale 2", {{3, 120}, {4, 5}, {6, 1}}, 2, {{3, 60}, {4, 2}, {6, 0}}},
        {"largest 600: scale 10", {{0, 600}, {399, 19}}, 10, {{0, 60}, {399, 1}}},
        {"largest below 60: scale 0, one star per sub-area", {{10, 59}, {11, 3}}, 0, {{10, 59}, {11, 3}, {12, 0}}},
        {"largest beyond the printed bins sets the scale", {{450, 180}, {2, 10}}, 3, {{2, 3}}},
    };
    for (const Case& c : cases) {
        Totals t;
        for (auto [b, n] : c.bins) t.t.rms_histogram[b] = n;
        std::string r = report_of(t.t);
        EXPECT_NE(r.find(line_with(" The symbol * represents %d number of RMS subareas\n", c.scale)),
                  std::string::npos)
            << c.name;
        for (auto [b, stars] : c.stars) {
            std::string l = bin_line(r, b);
            EXPECT_EQ(stars_of(l), std::string(stars, '*')) << c.name << " bin " << b << ": " << l;
            char head[64];
            // Checks the count column apart from the bar, so a bar rounded down to nothing still
            // has to show its true count.
            std::snprintf(head, sizeof head, "  %3d - %3d, %15d , ", b, b + 1, t.t.rms_histogram[b]);
            EXPECT_EQ(l.compare(0, std::strlen(head), head), 0) << c.name << ": " << l;
        }
    }
}

TEST(Report, AlwaysFourHundredBinLines) {
    Totals t;
    t.t.rms_histogram[450] = 60;
    t.t.rms_histogram[999] = 0;
    std::string r = report_of(t.t);
    int bin_lines = 0;
    for (const std::string& l : lines_of(r)) {
        // Bin lines are known by their shape: two blanks, three columns of number, then " -" at
        // positions 5 and 6. The size test comes first to keep the indexing within the line.
        if (l.size() > 12 && l.compare(0, 2, "  ") == 0 && l[5] == ' ' && l[6] == '-') {
            // The last 20 characters are the 15-wide count and the empty bar.
            EXPECT_EQ(l.substr(l.size() - 20), "              0 ,  \n") << l;
            ++bin_lines;
        }
    }
    EXPECT_EQ(bin_lines, 400);
    EXPECT_NE(bin_line(r, 399), "");
    EXPECT_EQ(bin_line(r, 400), "");
    EXPECT_EQ(bin_line(r, 450), "");
    EXPECT_NE(r.find(" The symbol * represents 1 number of RMS subareas\n"), std::string::npos);
    // The levels count all bins, so the sub-areas in bin 450 decide them although no line is
    // printed for it.
    EXPECT_EQ(levels_of(r), (std::vector<int>{450, 450, 450, 450, 450, 450}));
    // Nothing follows the last level line.
    EXPECT_EQ(r.substr(r.size() - 32), "      98 % has RMS below 450 mm\n");
}

TEST(Report, Levels) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int32_t>> bins;
        std::vector<int> levels;
    };
    // A level is the first bin whose cumulative count is strictly above total x fraction. For a
    // total of 10, 50 % needs more than 5 and is met by 7 at bin 6; 70 % needs more than 7 and
    // waits for 9 at bin 8. With no counts no bin passes, which leaves -1.
    const Case cases[] = {
        // Cumulative 3, 7, 9, 10 after bins 5, 6, 8, 20; a C equal to 10 x f
        // (7 and 9) does not pass.
        {"total 10", {{5, 3}, {6, 4}, {8, 2}, {20, 1}}, {6, 8, 8, 20, 20, 20}},
        // 90 x 0.7 rounds just below 63: a cumulative 63 passes the 70 % level.
        {"total 90, C = 63 passes 70 %", {{0, 62}, {1, 1}, {2, 27}}, {0, 1, 2, 2, 2, 2}},
        {"all in one bin", {{12, 5}}, {12, 12, 12, 12, 12, 12}},
        {"empty histogram", {}, {-1, -1, -1, -1, -1, -1}},
        {"last bin", {{999, 1}}, {999, 999, 999, 999, 999, 999}},
        {"98 % needs more than 98 of 100", {{0, 98}, {7, 2}}, {0, 0, 0, 0, 0, 7}},
    };
    for (const Case& c : cases) {
        Totals t;
        for (auto [b, n] : c.bins) t.t.rms_histogram[b] = n;
        EXPECT_EQ(levels_of(report_of(t.t)), c.levels) << c.name;
    }
    // The placeholder is the only conversion of a level line.
    Totals t;
    t.t.rms_histogram[12] = 1;
    EXPECT_NE(report_of(t.t).find("      50 % has RMS below 12 mm\n"), std::string::npos);
}

}  // namespace
