// The HTML report's line-bias and checkpoint sections: present, in their
// place, only where the run computed them; every figure the one the
// command's printed table shows; the same from a run, from vork check and
// from a saved summary; every text from the checkpoint file escaped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "fixture.h"
#include "output/html_page.h"
#include "output/html_tables.h"
#include "synth.h"
#include "vork.h"

namespace {

using vork_test::read_text;
using vork_test::TempDir;
using vork_test::ToolRun;
using Rows = std::vector<std::vector<std::string>>;

// The three wrappers hand a command of the tool to run_tool, and the tests read the exit status,
// the printed text and the error text from the ToolRun. Page and printed output are then cut into
// rows of strings and compared as text, so a difference in rounding or sign fails a test as surely
// as a wrong number.
ToolRun run_cli(const std::vector<std::string>& args) { return vork_test::run_tool(vork_tool::cmd_run, args); }
ToolRun check_cli(const std::vector<std::string>& args) { return vork_test::run_tool(vork_tool::cmd_check, args); }
ToolRun report_cli(const std::vector<std::string>& args) { return vork_test::run_tool(vork_tool::cmd_report, args); }

// Every row of `text` that `pattern` matches, as its groups.
Rows matches(const std::string& text, const std::string& pattern) {
    Rows rows;
    // The regex needs a name of its own: sregex_iterator keeps a pointer to it, and the iterators
    // into `text` must stay valid for the whole loop too.
    std::regex re(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
        std::vector<std::string> row;
        // Group 0, the whole match, is left out, so a row has as many strings as the pattern has
        // groups; a group that took no part gives an empty string.
        for (size_t g = 1; g < it->size(); ++g) row.push_back((*it)[g]);
        rows.push_back(row);
    }
    return rows;
}

std::string number_text(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// The text an escaped cell shows.
std::string unescaped(std::string s) {
    // The order matters: &amp; comes last. The text &amp;lt; must become &lt;, but with &amp;
    // replaced first it would go on to become <.
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}})
        s = std::regex_replace(s, std::regex(from), to);
    return s;
}

// Three flightlines over hills, the middle one 3 cm high, with 40
// checkpoints; one checkpoint is a metre low (an outlier) and one has an id
// and a group that are markup.
struct Survey : vork_test::SynthSurvey {
    // The base class is constructed before these members, so its `dir` can already be used in
    // their initialisers.
    std::string points = dir.file("survey/survey.bin");
    std::string checkpoints = dir.file("cp.csv");
    Survey()
        : SynthSurvey([](vork_tool::SynthOptions* o) {
              // The comparisons below count on these numbers: three lines make the three offset
              // rows, and 40 checkpoints the 40 rows of the CSV.
              o->lines = 3;
              o->length = 400;
              o->density = 1;
              o->checkpoints = 40;
          }) {
        std::string text;
        // Only lines that end in a newline are taken; a last line without one would be dropped.
        for (const auto& line : matches(read_text(dir.file("survey/checkpoints.csv")), "([^\n]*)\n")) {
            std::vector<std::string> f;
            // The added comma lets the last field end like the others: "a,,b" becomes "a,,b," and
            // gives "a", "" and "b". Lines need at least five fields, since f[4] is read below.
            for (const auto& field : matches(line[0] + ",", "([^,]*),")) f.push_back(field[0]);
            if (f[0] == "CP007") f[3] = number_text(std::stod(f[3]) - 1.0);
            if (f[0] == "CP003") {
                // Neither replacement holds a comma or a space, so the split at commas and the \S+
                // of the printed-table patterns still see one field.
                f[0] = "<b>&'cp3'</b>";
                f[4] = "<i>yard</i>";
            }
            text += f[0] + "," + f[1] + "," + f[2] + "," + f[3] + "," + f[4] + "\n";
        }
        vork_test::write_text(checkpoints, text);
    }
};

// Gives the text from the opening tag up to the closing one, or an empty string if the page has no
// such section, which the tests use to check absence. The quote after the id keeps a longer id
// with the same beginning from matching.
std::string section(const std::string& html, const std::string& id) {
    size_t start = html.find("<section id=\"" + id + "\"");
    if (start == std::string::npos) return "";
    return html.substr(start, html.find("</section>", start) - start);
}

std::string table(const std::string& html, const std::string& id) {
    size_t start = html.find("<table id=\"" + id + "\"");
    if (start == std::string::npos) return "";
    return html.substr(start, html.find("</table>", start) - start);
}

// The cells of each body row of an HTML table, markup removed.
Rows cells(const std::string& table_html) {
    Rows rows;
    // Without a <tbody>, and so also for the empty string that table() gives for an unknown id,
    // substr throws std::out_of_range: a missing table ends the test instead of passing as one
    // without rows.
    std::string body = table_html.substr(table_html.find("<tbody>"));
    // The lazy .*? stops at the first </tr>; a greedy one would run several rows on one line
    // together. The dot does not match a newline, so a row must stand on a single line to be
    // found.
    for (const auto& r : matches(body, "<tr[^>]*>(.*?)</tr>")) {
        std::vector<std::string> row;
        // Tags are stripped but entities stay as they are, so callers that compare text from the
        // checkpoint file pass the cells through unescaped().
        for (const auto& c : matches(r[0], "<t[dh][^>]*>(.*?)</t[dh]>"))
            row.push_back(std::regex_replace(c[0], std::regex("<[^>]*>"), ""));
        rows.push_back(row);
    }
    return rows;
}

void expect_in_order(const std::string& html, const std::vector<std::string>& ids) {
    size_t at = 0;
    for (const std::string& id : ids) {
        size_t found = html.find("<section id=\"" + id + "\"");
        // A fatal assertion in a helper returns from the helper only; the calling test goes on
        // with its next statement.
        ASSERT_NE(found, std::string::npos) << id;
        EXPECT_GT(found, at) << id;
        at = found;
    }
}

// The printed line-bias table: offsets, then residuals.
void expect_line_bias_as_printed(const std::string& printed, const std::string& html) {
    Rows offsets = matches(printed, "  line (\\d+): ([-+]\\d+\\.\\d{3}) m \u00b1 (\\d+\\.\\d{3}) ((?:below|above) the block)");
    ASSERT_EQ(offsets.size(), 3u) << printed;
    Rows shown;
    // Only the first four columns have a printed counterpart here. Reading them needs every line
    // to be estimated, because the row of a line that is not has just two cells.
    for (const auto& row : cells(table(html, "line-bias-table"))) shown.push_back({row[0], row[1], row[2], row[3]});
    EXPECT_EQ(shown, offsets);
    // The search starts at the heading, so that no numbers printed earlier can be taken for
    // residual rows.
    std::string residual_part = printed.substr(printed.find("Pair residuals"));
    Rows residuals = matches(residual_part, "\n +(\\d+) +(\\d+) +(\\d+) +([-+]\\d+\\.\\d{3}) +([-+]\\d+\\.\\d{3})");
    ASSERT_EQ(residuals.size(), 4u) << printed;
    EXPECT_EQ(cells(table(html, "line-bias-residuals")), residuals);
}

// The printed checkpoint table: group rows, outliers and verdicts.
void expect_checkpoints_as_printed(const std::string& printed, const std::string& html) {
    std::string figures = printed.substr(printed.find("  group "));
    // The table ends at the first blank line or, if there is none, at the first outlier; what
    // follows must not be read as group rows.
    figures = figures.substr(0, figures.find("\n\n") == std::string::npos ? figures.find("Outlier")
                                                                            : figures.find("\n\n"));
    Rows expected;
    // A repeated group would keep only its last figure, so the third group takes all of them as
    // one string and the inner loop splits it: "  all 39 -0.0012 0.0301" gives four cells. A group
    // without figures matches too. The heading does not, as its second word is no number.
    for (const auto& m : matches(figures, "\n  (\\S+) +(\\d+)((?: +-?\\d+\\.\\d{4})*)")) {
        std::vector<std::string> row = {m[0], m[1]};
        for (const auto& n : matches(m[2], "(-?\\d+\\.\\d{4})")) row.push_back(n[0]);
        expected.push_back(row);
    }
    // Guards the comparison below against a pattern that no longer matches the printed table and
    // would leave nothing to compare.
    ASSERT_GE(expected.size(), 5u) << printed;
    Rows shown;
    // Each row is a copy, cut to the printed form: figures a group does not have are empty cells
    // at the end of the page's row, while the printed row is simply shorter.
    for (auto row : cells(table(html, "checkpoint-groups"))) {
        row.erase(row.begin() + 1);  // the cover kind, which the printed table leaves out
        while (!row.empty() && row.back().empty()) row.pop_back();
        shown.push_back(row);
    }
    // The printed group names are the file's; the page shows them escaped.
    for (auto& row : shown) row[0] = unescaped(row[0]);
    EXPECT_EQ(shown, expected);
    Rows outliers = matches(printed, "Outlier: (\\S+) dz ([-+]\\d+\\.\\d{4}) m");
    // The one outlier is the checkpoint that Survey lowered by a metre.
    ASSERT_EQ(outliers.size(), 1u) << printed;
    Rows shown_outliers = matches(section(html, "checkpoints"), "<li><code>([^<]+)</code> dz ([^ ]+) m</li>");
    for (auto& row : shown_outliers) row[0] = unescaped(row[0]);
    EXPECT_EQ(shown_outliers, outliers);
    Rows verdicts = matches(printed, "(NVA|VVA): [^\n]* (\\d+\\.\\d{4}) m against (\\d+\\.\\d{3}) m of QL2: (\\w+)");
    ASSERT_EQ(verdicts.size(), 2u) << printed;
    Rows shown_verdicts;
    // The units are cut off to leave the bare figures. The value loses its last two characters, "
    // m". The limit is what stands between the first space and the final " m": in a cell such as
    // "max 0.196 m", 11 characters with the space at 3, substr(4, 5) gives "0.196".
    for (const auto& row : cells(table(html, "checkpoint-verdicts")))
        shown_verdicts.push_back({row[0].substr(0, 3), row[2].substr(0, row[2].size() - 2),
                                  row[1].substr(row[1].find(' ') + 1, row[1].size() - row[1].find(' ') - 3), row[3]});
    EXPECT_EQ(shown_verdicts, verdicts);
}

// The page's checkpoint rows are the CSV's lines, field for field.
void expect_checkpoint_rows_as_csv(const std::string& csv, const std::string& html) {
    Rows expected;
    // The CSV's heading line is skipped.
    std::string body = csv.substr(csv.find('\n') + 1);
    for (const auto& line : matches(body, "([^\n]*)\n")) {
        std::vector<std::string> fields;
        for (const auto& f : matches(line[0] + ",", "([^,]*),")) fields.push_back(f[0]);
        expected.push_back(fields);
    }
    ASSERT_EQ(expected.size(), 40u);
    Rows shown = cells(table(html, "checkpoint-table"));
    // Unescaping has to follow the removal of tags in cells(); the other way round the <b> in the
    // changed id would be stripped as markup.
    for (auto& row : shown)
        for (auto& c : row) c = unescaped(c);
    EXPECT_EQ(shown, expected);
}

TEST(HtmlTables, ARunWithLineBiasAndCheckpointsShowsBothInTheirPlaceWithThePrintedFigures) {
    Survey s;
    std::string html_path = s.dir.file("run.html"), summary = s.dir.file("s.json");
    ToolRun run = run_cli({"run", "--report", s.dir.file("r.txt"), "--grid", s.dir.file("g.txt"), "--line-bias",
                           "--require", "QL2", "--summary", summary, "--checkpoints", s.checkpoints, "--html",
                           html_path, s.points});
    // Both statuses are accepted because the page's content is under test here, not whether the
    // survey meets QL2.
    ASSERT_TRUE(run.status == 0 || run.status == 4) << run.err;
    std::string html = read_text(html_path);
    expect_in_order(html, {"verdicts", "survey", "map", "histogram", "flightlines", "pairs", "line-bias", "checkpoints",
                           "gaps", "settings"});
    expect_line_bias_as_printed(run.out, html);
    expect_checkpoints_as_printed(run.out, html);
    // The markup in the checkpoint file is text on the page.
    EXPECT_EQ(html.find("<b>"), std::string::npos);
    EXPECT_EQ(html.find("<i>"), std::string::npos);
    EXPECT_NE(section(html, "checkpoints").find("&lt;b&gt;&amp;&#39;cp3&#39;&lt;/b&gt;"), std::string::npos);
    // The note puts the group name in quotes, and those are escaped along with the name.
    EXPECT_NE(section(html, "checkpoints").find("group &#39;&lt;i&gt;yard&lt;/i&gt;&#39; is neither"),
              std::string::npos);
    // The checkpoints' requirement joins the run's banner.
    std::string banner = section(html, "verdicts");
    EXPECT_NE(banner.find("NVA RMSEz"), std::string::npos);
    EXPECT_NE(banner.find("VVA 95th percentile"), std::string::npos);
    // The summary keeps the check, and vork report shows both sections again.
    std::string later = s.dir.file("later.html");
    // The command gets only the summary, so whatever the second page shows of the two sections
    // must come from there.
    ToolRun report = report_cli({"report", summary, "-o", later});
    ASSERT_EQ(report.status, 0) << report.err;
    std::string again = read_text(later);
    // Two missing sections would compare equal as empty strings; expect_in_order has already shown
    // that the first page has all of these.
    for (const char* id : {"verdicts", "line-bias", "checkpoints", "flightlines", "pairs"})
        EXPECT_EQ(section(again, id), section(html, id)) << id;
}

TEST(HtmlTables, WithoutASummaryOfTheUsersTheRunsPageHasTheCheckpointsAndNothingIsLeftBeside) {
    Survey s;
    std::string html_path = s.dir.file("out/run.html");
    // The page gets a directory of its own, so that the listing below shows just what the run left
    // beside it; report and grid go elsewhere.
    std::filesystem::create_directories(s.dir.file("out"));
    vork_test::write_text(s.dir.file("out/keep"), "");
    ToolRun run = run_cli({"run", "--quiet", "--report", s.dir.file("r.txt"), "--grid", s.dir.file("g.txt"),
                           "--checkpoints", s.checkpoints, "--html", html_path, s.points});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string html = read_text(html_path);
    EXPECT_NE(section(html, "checkpoints"), "");
    EXPECT_EQ(section(html, "line-bias"), "");
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(s.dir.file("out")))
        left.push_back(entry.path().filename().string());
    // directory_iterator gives entries in no specified order.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"keep", "run.html"}));
}

TEST(HtmlTables, APlainRunHasNeitherSectionAndTheLineBiasAloneStandsBeforeTheGaps) {
    Survey s;
    std::string plain = s.dir.file("plain.html"), bias = s.dir.file("bias.html");
    ASSERT_EQ(run_cli({"run", "--quiet", "--report", s.dir.file("r.txt"), "--grid", s.dir.file("g.txt"), "--html",
                       plain, s.points})
                  .status,
              0);
    // Run without --quiet, since the printed table is compared with the page.
    ToolRun run = run_cli({"run", "--report", s.dir.file("r2.txt"), "--grid", s.dir.file("g2.txt"), "--line-bias",
                           "--html", bias, s.points});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string a = read_text(plain), b = read_text(bias);
    for (const std::string& html : {a, b}) EXPECT_EQ(section(html, "checkpoints"), "");
    EXPECT_EQ(section(a, "line-bias"), "");
    expect_in_order(b, {"pairs", "line-bias", "gaps", "settings"});
    expect_line_bias_as_printed(run.out, b);
    // Asking for the line bias must not change a character of these other sections.
    for (const char* id : {"verdicts", "survey", "flightlines", "pairs", "gaps"})
        EXPECT_EQ(section(a, id), section(b, id)) << id;
}

TEST(HtmlTables, TheChecksOwnPageHasItsSectionsAndVorkReportWritesItAgainFromTheSummary) {
    Survey s;
    std::string html_path = s.dir.file("check.html"), csv = s.dir.file("cp_out.csv"), summary = s.dir.file("c.json");
    ToolRun check = check_cli({"check", "--checkpoints", s.checkpoints, "--require", "QL2", "--checkpoint-rmse", "0.02",
                               "--csv", csv, "--summary", summary, "--html", html_path, s.points});
    ASSERT_TRUE(check.status == 0 || check.status == 4) << check.err;
    std::string html = read_text(html_path);
    expect_in_order(html, {"verdicts", "survey", "checkpoints", "settings"});
    for (const char* absent : {"map", "flightlines", "pairs", "line-bias"}) EXPECT_EQ(section(html, absent), "") << absent;
    expect_checkpoints_as_printed(check.out, html);
    expect_checkpoint_rows_as_csv(read_text(csv), html);
    EXPECT_NE(table(html, "checkpoint-groups").find("RMSEz+cp"), std::string::npos);
    EXPECT_NE(section(html, "verdicts").find("Verdict: "), std::string::npos);
    EXPECT_NE(section(html, "survey").find("survey.bin"), std::string::npos);
    std::string later = s.dir.file("later.html");
    ToolRun report = report_cli({"report", summary, "-o", later});
    ASSERT_EQ(report.status, 0) << report.err;
    std::string again = read_text(later);
    for (const char* id : {"verdicts", "survey", "checkpoints", "settings"})
        EXPECT_EQ(section(again, id), section(html, id)) << id;
    // An output that is the page is refused before anything is read.
    ToolRun same = check_cli({"check", "--checkpoints", s.checkpoints, "--csv", html_path, "--html", html_path, s.points});
    EXPECT_EQ(same.status, 2) << same.err;
    // A page that cannot be written fails the check and leaves none of its outputs.
    std::string csv2 = s.dir.file("t2.csv"), summary2 = s.dir.file("t2.json");
    std::string page = s.dir.file("no/such/dir/p.html");
    // The options hold plain pointers into these strings, so the strings are named variables that
    // outlive the call to vork_check.
    const char* files[] = {s.points.c_str()};
    VorkCheckOptions o{};
    o.size = sizeof o;
    o.point_file_count = 1;
    o.point_files = files;
    o.checkpoints_path = s.checkpoints.c_str();
    o.csv_path = csv2.c_str();
    o.summary_path = summary2.c_str();
    o.html_path = page.c_str();
    o.progress = [](void*, const char*) {};
    EXPECT_EQ(vork_check(&o, nullptr), 0);
    EXPECT_NE(std::string(vork_last_error()).find("cannot write HTML report"), std::string::npos) << vork_last_error();
    // Both places were writable, so it is the failed page that must have taken the other outputs
    // with it.
    EXPECT_FALSE(vork_test::file_exists(csv2));
    EXPECT_FALSE(vork_test::file_exists(summary2));
}

// A summary whose added tables do not hold together is refused with the
// field's name, not shown with numbers from nowhere.
TEST(HtmlTables, ASavedSummaryWithInconsistentTablesIsRefusedNamingTheField) {
    Survey s;
    std::string summary = s.dir.file("s.json"), grid = s.dir.file("g.txt");
    ToolRun run = run_cli({"run", "--quiet", "--report", s.dir.file("r.txt"), "--grid", grid, "--line-bias",
                           "--summary", summary, "--checkpoints", s.checkpoints, s.points});
    ASSERT_EQ(run.status, 0) << run.err;
    nlohmann::json good = nlohmann::json::parse(read_text(summary));
    struct Case {
        const char* field;
        void (*spoil)(nlohmann::json*);
    };
    // Each case spoils one value, for example a line number 99 in a survey of three lines.
    // "QL2-and-more" begins with a valid level, so a comparison of the beginning alone would let
    // it through.
    const Case cases[] = {
        {"block", [](nlohmann::json* d) { (*d)["line_bias"]["lines"][0]["block"] = 2147483647; }},
        {"line_bias.pairs", [](nlohmann::json* d) { (*d)["line_bias"]["pairs"][0]["point_line"] = 99; }},
        {"outliers", [](nlohmann::json* d) { (*d)["checkpoints"]["outliers"][0]["dz"] = 12.5; }},
        {"flags", [](nlohmann::json* d) { (*d)["checkpoints"]["flags"]["ok"] = 2147483647; }},
        {"flag", [](nlohmann::json* d) { (*d)["checkpoints"]["checkpoints"][0]["flag"] = "<b>"; }},
        {"level", [](nlohmann::json* d) { (*d)["checkpoints"]["requirement"]["level"] = "QL2-and-more"; }},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that only one field is wrong at a time.
        nlohmann::json spoiled = good;
        c.spoil(&spoiled);
        std::string path = s.dir.file(std::string("bad-") + c.field + ".json");
        vork_test::write_text(path, spoiled.dump(2));
        ToolRun report = report_cli({"report", path, "--grid", grid, "-o", s.dir.file("bad.html")});
        EXPECT_EQ(report.status, 1) << c.field;
        // The quotes are part of the search, so an error about 'flags' cannot pass for one about
        // 'flag'.
        EXPECT_NE(report.err.find(std::string("field '") + c.field + "'"), std::string::npos) << report.err;
        EXPECT_FALSE(vork_test::file_exists(s.dir.file("bad.html"))) << c.field;
    }
}

// A line without measured pairs, two blocks and a pair off the fit.
TEST(HtmlTables, LinesNotEstimatedBlocksAndMisfitsAreNamed) {
    vork::LineBiasLine lines[] = {
        {7, 1, 1, 2, 500, 0.0125, 0.0004, 0.02, 1},
        {3, 1, 0, 2, 900, -0.004, 0.0002, 0.0, 0},
        {5, 0, -1, 0, 0, 0.0, 0.0, 0.0, 0},
        {9, 1, 1, 2, 500, -0.0125, 0.0004, -0.02, 1},
    };
    vork::PairEntry entries[2] = {};
    entries[0].point_line = 9;
    entries[0].surface_line = 7;
    // The page shows the mean of the pair, sum over count: -6.25 / 250 = -0.025. The second entry
    // has a count of 0 and hence a NaN residual, and must get no row.
    entries[0].accepted = {250, -6.25, 0.2, -0.05};
    entries[1].point_line = 7;
    entries[1].surface_line = 9;
    entries[1].accepted = {0, 0, 0, 0};
    vork::PairTable pairs = {};
    pairs.count = 2;
    pairs.entries = entries;
    // Residuals run parallel to the pair entries: one value for each, in the same order.
    double residuals[] = {0.02, NAN};
    vork::LineBias bias = {};
    bias.line_count = 4;
    bias.lines = lines;
    bias.pair_count = 2;
    bias.residuals_m = residuals;
    bias.block_count = 2;
    // A NaN here must be shown as "unknown", not as a number.
    bias.sigma_m = NAN;
    bias.tolerance_m = 0.01;
    vork::HtmlText h;
    vork::section_line_bias(&h, &bias, &pairs);
    Rows rows = cells(table(h.out, "line-bias-table"));
    ASSERT_EQ(rows.size(), 4u);
    // The uncertainty 0.0002 rounds to "0.000" at three decimals.
    EXPECT_EQ(rows[0], (std::vector<std::string>{"3", "-0.004", "0.000", "below the block", "1", "2", "900", "fits"}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{"5", "not estimated (no measured pair with another line)"}));
    EXPECT_EQ(rows[2][4], "2");
    EXPECT_EQ(rows[2][7], "does not fit");
    EXPECT_NE(h.out.find("do not fit one offset (roll, pitch or trajectory?): 7, 9."), std::string::npos);
    EXPECT_NE(h.out.find("per difference unknown m"), std::string::npos);
    EXPECT_EQ(cells(table(h.out, "line-bias-residuals")),
              (Rows{{"9", "7", "250", "-0.025", "+0.020"}}));
}

}  // namespace
