// Tests of the verdicts and of the summary file: the quality levels' limits
// (inclusive), a pair that fails failing the whole run, and the JSON document
// read back, its numbers bit-identical to the summary the report prints.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "fixture.h"
#include "output/output.h"
#include "output/summary_json.h"

namespace {

using nlohmann::json;
using vork::Verdict;

// Limits are inclusive and the largest difference is judged by magnitude: at QL1 -0.16 passes, at
// QL0 -0.0801 fails. Exceeding either limit is enough to fail.
TEST(Verdict, QualityLevelsJudgeRmsAndLargestDifferenceInclusively) {
    struct Case {
        const char* level;
        double rms, max_dz;
        Verdict verdict;
    } cases[] = {{"QL0", 0.04, 0.08, Verdict::kPass},   {"QL0", 0.0401, 0.01, Verdict::kFail},
                 {"QL0", 0.01, -0.0801, Verdict::kFail}, {"QL1", 0.08, -0.16, Verdict::kPass},
                 {"QL2", 0.08, 0.16, Verdict::kPass},    {"QL2", 0.081, 0.0, Verdict::kFail},
                 {"QL3", 0.16, 0.32, Verdict::kPass},    {"QL3", 0.16, 0.33, Verdict::kFail}};
    for (const Case& c : cases) {
        vork::Requirement r;
        ASSERT_EQ(vork::requirement_for_class(c.level, &r), 1);
        EXPECT_EQ(vork::judge(&r, 10, c.rms, c.max_dz), c.verdict) << c.level << " " << c.rms << " " << c.max_dz;
        // Without observations the result is kNoData whatever the numbers say, even for the rows
        // that would fail.
        EXPECT_EQ(vork::judge(&r, 0, c.rms, c.max_dz), Verdict::kNoData);
    }
    vork::Requirement r;
    // An unknown class returns 0 and leaves a requirement that judges nothing, so even 9.0 m is
    // neither pass nor fail.
    EXPECT_EQ(vork::requirement_for_class("QL4", &r), 0);
    EXPECT_EQ(vork::judge(&r, 10, 9.0, 9.0), Verdict::kNotJudged);
    vork::requirement_for_limits(0.05, 0.0, &r);   // no limit on the largest difference
    EXPECT_EQ(vork::judge(&r, 10, 0.05, 7.0), Verdict::kPass);
    EXPECT_EQ(vork::judge(&r, 10, 0.051, 0.0), Verdict::kFail);
}

// Two flightlines measured on each other: 7 on 3 is close, 3 on 7 is off.
struct TwoLineRun {
    vork::RunTotals totals{};
    vork::PairTable pairs{};
    vork::RunSummary summary{};
    vork::RunFileLog files{};
    TwoLineRun() {
        vork::reset_run_totals(&totals);
        int32_t a = vork::add_line(&totals, 7), b = vork::add_line(&totals, 3);
        vork::add_line(&totals, 9);   // a flightline without observations
        // Only -0.7 is beyond the 0.5 m acceptance, so pair 3 on 7 has three differences in all
        // but two accepted, and the run has 3 + 2 = 5 observations.
        const double close[] = {0.01, -0.02, 0.015}, off[] = {0.12, 0.3, -0.7};
        for (double dz : close) add(a, 7, 3, dz);
        for (double dz : off) add(b, 3, 7, dz);
        // Set by hand, independent of the differences above. Of 4 sub-areas, 3 do not exceed 98 %
        // (3.92), so the last level falls in bin 450.
        totals.rms_histogram[12] = 3;
        totals.rms_histogram[450] = 1;
        // Must come after the totals and histogram are filled, as the summary is computed from
        // them at this point.
        EXPECT_EQ(vork::summarize_run(&totals, &summary), 1);
        // The byte 0xff cannot occur in UTF-8, which puts the path handling of the JSON writer to
        // the test.
        int32_t f = vork::log_point_file(&files, "/data/block \xff.bin", vork::FileStatus::kRead);
        files.files[f].points = 1234;
        files.files[f].flightlines = 3;
        files.files[f].squares = 4;
        files.files[f].squares_compared = 3;
        files.files[f].squares_passed_over = 1;
        vork::log_point_file(&files, "/data/missing.bin", vork::FileStatus::kPassedOver);
    }
    // One difference as the measurement adds it: the pair always, the
    // flightline only when accepted (below 0.5 m).
    void add(int32_t L, int32_t line, int32_t surface, double dz) {
        int accepted = std::fabs(dz) < 0.5;
        vork::add_pair_difference(&pairs, line, surface, dz, accepted);
        if (!accepted) return;
        // The strict comparison keeps the first of equal magnitudes, and the value is stored with
        // its sign.
        if (std::fabs(totals.line_max_dz[L]) < std::fabs(dz)) totals.line_max_dz[L] = dz;
        totals.line_sum_dz[L] += dz;
        totals.line_sum_dz2[L] += dz * dz;
        totals.line_obs[L] += 1;
    }
    // Verdicts are not held here; a test that calls judge_run frees them itself.
    ~TwoLineRun() {
        vork::free_run_file_log(&files);
        vork::free_run_summary(&summary);
        vork::free_pair_table(&pairs);
        vork::free_run_totals(&totals);
    }
};

TEST(Verdict, OnePairOutsideTheLimitsFailsTheRun) {
    TwoLineRun run;
    vork::Requirement r;
    // Pair 3 on 7 passes these limits only because accepted differences alone are judged: with
    // -0.7 included its RMS would be about 0.445 and its maximum 0.7, both too large.
    vork::requirement_for_limits(0.3, 0.4, &r);
    vork::RunVerdicts v;
    ASSERT_EQ(vork::judge_run(&r, &run.summary, &run.pairs, &v), 1);
    EXPECT_EQ(v.lines[0], Verdict::kPass);
    EXPECT_EQ(v.lines[1], Verdict::kPass);   // 0.12 and 0.3 accepted: rms 0.228, max 0.3
    EXPECT_EQ(v.lines[2], Verdict::kNoData);
    EXPECT_EQ(v.pairs[0], Verdict::kPass);
    EXPECT_EQ(v.pairs[1], Verdict::kPass);
    // A line with no data does not keep the run from passing.
    EXPECT_EQ(v.overall, Verdict::kPass);
    // `v` is filled again below, so the first result is released before it is overwritten.
    vork::free_run_verdicts(&v);
    // QL3 allows 0.16 and 0.32 m. The pair's RMS of 0.228 is over that while the global 0.145 is
    // not, so the overall verdict cannot be taken from the global one.
    vork::requirement_for_class("QL3", &r);
    ASSERT_EQ(vork::judge_run(&r, &run.summary, &run.pairs, &v), 1);
    EXPECT_EQ(v.lines[0], Verdict::kPass);
    EXPECT_EQ(v.pairs[1], Verdict::kFail);
    EXPECT_EQ(v.global, Verdict::kPass);     // rms 0.145, max 0.3
    EXPECT_EQ(v.overall, Verdict::kFail);
    vork::free_run_verdicts(&v);
}

TEST(SummaryJson, ReadsBackWithTheReportsNumbersToTheLastBit) {
    TwoLineRun run;
    vork::Requirement r;
    vork::requirement_for_class("QL2", &r);
    vork::RunVerdicts v;
    ASSERT_EQ(vork::judge_run(&r, &run.summary, &run.pairs, &v), 1);
    const int32_t classes[] = {2, 6};
    const vork::SquarePlace dropped[] = {{0, 1, 2}};
    vork::RasterCrs crs = {0, nullptr, "the LAS file declares no coordinate system"};
    // Initialized by position, so the values must keep the order of the struct's fields; each
    // count stands directly before its array, as in 2 and `classes`, or 1 and `dropped`.
    vork::SummaryInputs in = {"9.9.9", "completed with gaps", "jobs.txt", "r.txt", "g.txt", 2, classes,
                              5.0, static_cast<double>(0.5f), &run.files, &run.summary, &run.pairs, &r, &v,
                              1, dropped, "rms.tif", nullptr, 0.08, &crs, 0, nullptr, 0.0, 0.0, nullptr, nullptr, nullptr, nullptr, nullptr};
    vork_test::TempDir dir;
    std::string path = dir.file("s.json");
    vork::RunError error = {VORK_OK, ""};
    ASSERT_EQ(vork::write_summary_json(&in, path.c_str(), &error), 1) << error.text;
    vork::free_run_verdicts(&v);
    json doc = json::parse(vork_test::read_text(path));

    EXPECT_EQ(doc["vork_version"], "9.9.9");
    EXPECT_EQ(doc["settings"]["classes"], json::array({2, 6}));
    // Exact equality is intended: the file must carry enough digits for a double to parse back to
    // the same bits. A tolerance would hide a writer that rounds.
    EXPECT_EQ(doc["global"]["rms_m"].get<double>(), run.summary.rms);
    EXPECT_EQ(doc["global"]["observations"], 5);
    // The global maximum comes from accepted differences, so it is 0.3 and not -0.7.
    EXPECT_EQ(doc["global"]["max_dz_m"].get<double>(), 0.3);
    // The line without observations is listed here with the verdict "no data", whereas the text
    // report leaves it out.
    ASSERT_EQ(doc["flightlines"].size(), 3u);
    EXPECT_EQ(doc["flightlines"][0]["line"], 7);
    EXPECT_EQ(doc["flightlines"][0]["rms_m"].get<double>(), run.summary.lines[0].rms);
    EXPECT_EQ(doc["flightlines"][0]["mean_m"].get<double>(), run.summary.lines[0].mean);
    EXPECT_EQ(doc["flightlines"][2]["verdict"], "no data");
    ASSERT_EQ(doc["pairs"].size(), 2u);
    const json& off = doc["pairs"][1];
    EXPECT_EQ(off["point_line"], 3);
    EXPECT_EQ(off["surface_line"], 7);
    EXPECT_EQ(off["all"]["observations"], 3);
    // The "all" figures keep the rejected difference, sign included; "accepted" below counts only
    // 0.12 and 0.3.
    EXPECT_EQ(off["all"]["max_dz_m"].get<double>(), -0.7);
    EXPECT_EQ(off["accepted"]["observations"], 2);
    // Squares and adds in the same order as the fixture's differences, since another order could
    // change the last bit.
    EXPECT_EQ(off["accepted"]["rms_m"].get<double>(), std::sqrt((0.12 * 0.12 + 0.3 * 0.3) / 2));
    EXPECT_EQ(off["verdict"], "fail");
    EXPECT_EQ(doc["requirement"]["class"], "QL2");
    EXPECT_EQ(doc["requirement"]["overall"], "fail");
    // All 1000 bins are written, not just the 400 the text report prints, so bin 450 can be
    // checked here.
    EXPECT_EQ(doc["histogram"]["counts"].size(), 1000u);
    EXPECT_EQ(doc["histogram"]["counts"][450], 1);
    EXPECT_EQ(doc["histogram"]["levels"][0]["below_mm"], run.summary.levels[0]);
    EXPECT_EQ(doc["histogram"]["levels"][5]["below_mm"], 450);
    EXPECT_EQ(doc["dropped_squares"][0]["column"], 2);
    EXPECT_EQ(doc["point_files"][0]["squares"]["passed_over"], 1);
    EXPECT_EQ(doc["point_files"][1]["status"], "passed over");
    // A path that is not UTF-8 is kept readable rather than refused.
    EXPECT_EQ(doc["point_files"][0]["path"], "/data/block \xEF\xBF\xBD.bin");
    EXPECT_TRUE(doc["rasters"]["crs"].is_null());
    EXPECT_EQ(doc["rasters"]["crs_note"], "the LAS file declares no coordinate system");

    // The report prints the same record.
    FILE* f = std::tmpfile();
    vork::write_report_summary(f, &run.summary);
    // C requires a repositioning call between writing and reading the same stream.
    std::rewind(f);
    char line[256];
    std::string report;
    while (std::fgets(line, sizeof line, f)) report += line;
    std::fclose(f);
    char expected[64];
    // Formats the number from the JSON with the report's three decimals, tying the two outputs
    // together: about 0.145 must appear in both.
    std::snprintf(expected, sizeof expected, "Total RMS(dZ)         :  %.3f m", doc["global"]["rms_m"].get<double>());
    EXPECT_NE(report.find(expected), std::string::npos) << report.substr(0, 400);
}

TEST(SummaryJson, AnUnwritablePlaceLeavesNoFile) {
    TwoLineRun run;
    vork::Requirement r{};
    vork::RunVerdicts v;
    ASSERT_EQ(vork::judge_run(&r, &run.summary, &run.pairs, &v), 1);
    vork::SummaryInputs in = {"1", "completed", nullptr, "r", "g", 0, nullptr, 5.0, 0.5, &run.files,
                              &run.summary, &run.pairs, &r, &v, 0, nullptr, nullptr, nullptr, 0.0, nullptr,
                              0, nullptr, 0.0, 0.0, nullptr, nullptr, nullptr, nullptr, nullptr};
    vork_test::TempDir dir;
    // The parent directories do not exist, and the writer is expected to fail rather than create
    // them.
    std::string path = dir.file("no/such/dir/s.json");
    vork::RunError error = {VORK_OK, ""};
    EXPECT_EQ(vork::write_summary_json(&in, path.c_str(), &error), 0);
    // Only part of the message is matched, leaving the rest of its wording free.
    EXPECT_NE(std::strstr(error.text, "cannot write summary file"), nullptr);
    EXPECT_FALSE(vork_test::file_exists(path));
    vork::free_run_verdicts(&v);
}

}  // namespace
