// Tests of the line-bias fit: offsets of known pair means recovered with
// their zero-sum datum per block, lines without pairs left out, a loop of
// pairs that no set of offsets explains named, the standard error of a
// two-line block against its closed form; and end to end, a generated line
// raised by 4 cm, the plain outputs unchanged, the same table at every
// thread count and from a merge of partials.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands.h"
#include "fixture.h"
#include "option_runs.h"
#include "stats/line_bias.h"
#include "stats/run_totals.h"
#include "synth.h"
#include "vork.h"

namespace {

using nlohmann::json;
using vork_test::read_text;
using vork_test::TempDir;

struct Totals {
    vork::RunTotals t{};
    vork::LineBias bias{};
    ~Totals() {
        vork::free_line_bias(&bias);
        vork::free_run_totals(&t);
    }
    explicit Totals(std::initializer_list<int32_t> lines) {
        vork::reset_run_totals(&t);
        for (int32_t line : lines) EXPECT_GE(vork::add_line(&t, line), 0);
    }
    // `count` differences of `dz` of points of `a` on the surface of `b`.
    void add(int32_t a, int32_t b, int count, double dz) {
        for (int k = 0; k < count; ++k) ASSERT_EQ(vork::add_pair_difference(&t.pairs, a, b, dz, 1), 1);
    }
    const vork::LineBiasLine& line(int32_t number) const {
        return bias.lines[vork::line_index(&t, number)];
    }
    vork::LineBiasOutcome estimate(double tolerance = vork::kLineBiasDefaultTolerance) {
        return vork::estimate_line_bias(&t, tolerance, &bias);
    }
};

TEST(LineBias, ConsistentPairMeansGiveTheOffsetsAboutTheirBlock) {
    // b = (+0.03, -0.01, -0.02): every mean is b_point - b_surface.
    Totals run({1, 2, 3});
    run.add(1, 2, 100, 0.04);
    run.add(2, 1, 80, -0.04);
    run.add(2, 3, 50, 0.01);
    run.add(3, 1, 30, -0.05);
    ASSERT_EQ(run.estimate(), vork::LineBiasOutcome::estimated);
    EXPECT_NEAR(run.line(1).offset_m, 0.03, 1e-12);
    EXPECT_NEAR(run.line(2).offset_m, -0.01, 1e-12);
    EXPECT_NEAR(run.line(3).offset_m, -0.02, 1e-12);
    for (int p = 0; p < run.bias.pair_count; ++p) EXPECT_NEAR(run.bias.residuals_m[p], 0.0, 1e-12);
    EXPECT_EQ(run.bias.block_count, 1);
    EXPECT_EQ(run.bias.degrees_of_freedom, 2);   // 4 pair means, 2 free offsets
    EXPECT_EQ(run.bias.misfit_count, 0);
    EXPECT_EQ(run.line(2).pair_count, 3);
    EXPECT_EQ(run.line(2).observations, 230);
}

TEST(LineBias, LinesWithoutPairsAreNotEstimatedAndEveryBlockHasItsOwnDatum) {
    Totals run({1, 2, 3, 4, 5});
    run.add(1, 2, 10, 0.02);
    run.add(5, 4, 10, 0.06);
    ASSERT_EQ(run.estimate(), vork::LineBiasOutcome::estimated);
    EXPECT_EQ(run.bias.block_count, 2);
    EXPECT_EQ(run.line(3).estimated, 0);
    EXPECT_EQ(run.line(3).block, -1);
    EXPECT_EQ(run.line(1).block, 0);
    EXPECT_EQ(run.line(4).block, 1);
    EXPECT_NEAR(run.line(1).offset_m, 0.01, 1e-12);
    EXPECT_NEAR(run.line(2).offset_m, -0.01, 1e-12);
    EXPECT_NEAR(run.line(4).offset_m, -0.03, 1e-12);
    EXPECT_NEAR(run.line(5).offset_m, 0.03, 1e-12);
    EXPECT_EQ(run.bias.degrees_of_freedom, 0);
    EXPECT_TRUE(std::isnan(run.bias.sigma_fit_m));
}

TEST(LineBias, ALoopOfPairsThatNoOffsetsExplainNamesItsLines) {
    // Line 2 reads 3 cm high on line 1 and 3 cm low on line 3, while 1 and 3
    // agree: a tilt across line 2 (a roll), not a height offset.
    Totals run({1, 2, 3, 4});
    run.add(2, 1, 100, 0.03);
    run.add(2, 3, 100, -0.03);
    run.add(1, 3, 100, 0.0);
    run.add(4, 3, 100, 0.005);   // a line hanging off the loop fits whatever the loop does
    ASSERT_EQ(run.estimate(), vork::LineBiasOutcome::estimated);
    EXPECT_EQ(run.line(2).misfit, 1);
    EXPECT_EQ(run.line(4).misfit, 0);
    EXPECT_GT(std::fabs(run.line(2).worst_residual_m), 0.01);
    EXPECT_NEAR(run.line(4).offset_m - run.line(3).offset_m, 0.005, 1e-12);
    // A wider tolerance takes the loop in.
    vork::free_line_bias(&run.bias);
    ASSERT_EQ(run.estimate(0.05), vork::LineBiasOutcome::estimated);
    EXPECT_EQ(run.bias.misfit_count, 0);
}

TEST(LineBias, TheStandardErrorOfTwoLinesIsTheLargerScatterOverTwiceTheRootOfTheirCount) {
    Totals run({1, 2});
    run.add(1, 2, 60, 0.01);
    run.add(1, 2, 40, 0.05);
    run.add(2, 1, 70, -0.03);
    run.add(2, 1, 30, -0.01);
    ASSERT_EQ(run.estimate(), vork::LineBiasOutcome::estimated);
    double m1 = (60 * 0.01 + 40 * 0.05) / 100, m2 = (70 * -0.03 + 30 * -0.01) / 100;
    double b1 = (100 * m1 - 100 * m2) / (2 * 200);
    EXPECT_NEAR(run.line(1).offset_m, b1, 1e-12);
    EXPECT_NEAR(run.line(2).offset_m, -b1, 1e-12);
    double r1 = m1 - 2 * b1, r2 = m2 + 2 * b1;
    double sigma_fit = std::sqrt((100 * r1 * r1 + 100 * r2 * r2) / 1);
    double spread = 60 * (0.01 - m1) * (0.01 - m1) + 40 * (0.05 - m1) * (0.05 - m1) +
                    70 * (-0.03 - m2) * (-0.03 - m2) + 30 * (-0.01 - m2) * (-0.01 - m2);
    double sigma_points = std::sqrt(spread / (200 - 2));
    EXPECT_NEAR(run.bias.sigma_fit_m, sigma_fit, 1e-9);
    EXPECT_NEAR(run.bias.sigma_points_m, sigma_points, 1e-9);
    double expected = std::max(sigma_fit, sigma_points) / (2 * std::sqrt(200.0));
    EXPECT_NEAR(run.line(1).std_error_m, expected, 1e-9 * expected);
    EXPECT_NEAR(run.line(2).std_error_m, expected, 1e-9 * expected);
}

using CliResult = vork_test::ToolRun;

CliResult run_cli(const std::vector<std::string>& args) { return vork_test::run_tool(vork_tool::cmd_run, args); }

// A generated survey of four lines over hills; `raised` is the offset of
// the second line.
struct Survey : vork_test::SynthSurvey {
    explicit Survey(double raised)
        : SynthSurvey([raised](vork_tool::SynthOptions* o) {
              o->length = 300;
              o->swath = 150;
              o->line_offset[1] = raised;
          }) {}
};

TEST(LineBiasRun, ALineRaisedByFourCentimetresStandsFourCentimetresAboveEveryOther) {
    Survey s(0.04);
    std::string summary = s.dir.file("s.json");
    CliResult run = run_cli({"run", s.joblist, s.dir.file("r"), s.dir.file("g"), "--line-bias", "--summary",
                             summary, "--quiet"});
    ASSERT_EQ(run.status, 0) << run.err;
    json doc = json::parse(read_text(summary));
    const json& lines = doc["line_bias"]["lines"];
    ASSERT_EQ(lines.size(), 4u);
    double sum = 0.0;
    for (const json& l : lines) sum += l["offset_m"].get<double>();
    EXPECT_NEAR(sum, 0.0, 1e-12);
    double raised = lines[1]["offset_m"].get<double>(), raised_se = lines[1]["std_error_m"].get<double>();
    EXPECT_EQ(lines[1]["line"], 2);
    // Against the zero-sum datum of four lines: +0.03 for the raised line,
    // -0.01 for the others; the differences are the 4 cm.
    EXPECT_NEAR(raised, 0.03, 3 * raised_se + 1e-4);
    for (int k : {0, 2, 3}) {
        double se = lines[k]["std_error_m"].get<double>();
        EXPECT_NEAR(lines[k]["offset_m"].get<double>(), -0.01, 3 * se + 1e-4) << k;
        EXPECT_NEAR(raised - lines[k]["offset_m"].get<double>(), 0.04, 3 * (se + raised_se) + 1e-4) << k;
        EXPECT_FALSE(lines[k]["misfit"].get<bool>());
    }
    EXPECT_NE(run.out.find("line 2: +0.030 m \u00b1 0.000 above the block"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("every pair fits one offset per line"), std::string::npos) << run.out;
}

TEST(LineBiasRun, ThePlainOutputsStayByteIdenticalAndTheTableIsTheSameAtEveryThreadCount) {
    Survey s(0.03);
    vork_test::OptionRuns runs = vork_test::run_option_against_plain(s.joblist, s.dir.path, {"--line-bias"}, "line_bias");
    EXPECT_EQ(runs.summaries.size(), 3u);
    EXPECT_NE(runs.table.find("Line bias"), std::string::npos);
}

TEST(LineBiasRun, AMergeOfPartialsPrintsTheTableOfOneRunAndAPartialRefusesIt) {
    Survey s(0.03);
    // The survey's file twice: two entries, each its own slice.
    std::string once = read_text(s.joblist), joblist = s.dir.file("twice");
    vork_test::write_text(joblist, once + once);
    CliResult whole = run_cli({"run", joblist, s.dir.file("r0"), s.dir.file("g0"), "--line-bias", "--quiet"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    std::vector<std::string> merge = {"merge", "--report", s.dir.file("r"), "--grid", s.dir.file("g"),
                                      "--line-bias", "--quiet"};
    for (const char* slice : {"0:1", "1:2"}) {
        std::string part = s.dir.file(std::string("p") + slice[0] + ".vpr");
        CliResult p = run_cli({"run", "--partial", part, "--entries", slice, "--quiet", joblist});
        ASSERT_EQ(p.status, 0) << p.err;
        merge.push_back(part);
    }
    CliResult merged = vork_test::run_tool(vork_tool::cmd_merge, merge);
    ASSERT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(merged.out, whole.out);
    EXPECT_EQ(read_text(s.dir.file("r")), read_text(s.dir.file("r0")));

    CliResult refused = run_cli({"run", "--partial", s.dir.file("p.vpr"), "--line-bias", s.joblist});
    EXPECT_EQ(refused.status, 2);
    VorkRunOptions o{};
    o.size = sizeof o;
    o.joblist_path = s.joblist.c_str();
    std::string part = s.dir.file("q.vpr");
    o.partial_path = part.c_str();
    int32_t classes[] = {2};
    o.class_count = 1;
    o.classes = classes;
    o.cell_size = 5.0f;
    o.dz_limit = 0.5f;
    o.line_bias = 1;
    VorkRunResult r{};
    r.size = sizeof r;
    EXPECT_EQ(vork_run(&o, &r), 0);
    EXPECT_EQ(r.error_code, VORK_ERROR_ARGUMENT);
    vork_run(nullptr, &r);
}

}  // namespace
