// The HTML report: a well-formed document with nothing outside the file,
// whose figures are the report's to the last digit, the same from a run and
// from its saved summary, with every text from input escaped, and a map that
// stays small for a survey of any extent.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/fault.h"
#include "commands.h"
#include "fixture.h"
#include "output/html_map.h"
#include "output/html_page.h"
#include "output/raster_grid.h"
#include "synth.h"
#include "vork.h"

namespace {

using vork_test::read_text;
using vork_test::TempDir;
using vork_test::ToolRun;

// The command function is passed in directly, and the arguments begin with the subcommand's name,
// as they would on a command line.
ToolRun run_cli(const std::vector<std::string>& args) { return vork_test::run_tool(vork_tool::cmd_run, args); }
ToolRun report_cli(const std::vector<std::string>& args) {
    return vork_test::run_tool(vork_tool::cmd_report, args);
}

// Four flightlines over hills, the second 3 cm high.
struct Survey : vork_test::SynthSurvey {
    Survey()
        : SynthSurvey([](vork_tool::SynthOptions* o) {
              o->length = 300;
              o->swath = 150;
              o->density = 2;
          }) {}
};

// Checks that every element is closed in order (void elements excepted),
// that attribute values are quoted, and that no text holds a raw '<'.
std::string well_formed_problem(const std::string& html) {
    // These elements have no end tag, so they never go on the stack of open elements.
    static const std::set<std::string> kVoid = {"meta", "img", "br", "hr", "input", "link", "col", "wbr"};
    static const std::regex kName(R"re(^<(/?)([a-zA-Z][a-zA-Z0-9]*))re");
    // A quoted value may hold '>' but no '<', and an attribute may stand without a value. An
    // unquoted value such as width=5 does not match and is reported.
    static const std::regex kAttributes(R"re(^(\s+[a-zA-Z][a-zA-Z0-9:-]*(="[^"<]*")?)*\s*/?$)re");
    if (html.compare(0, 15, "<!DOCTYPE html>") != 0) return "no doctype";
    std::vector<std::string> open;
    // The scan begins behind the 15 characters of the doctype, whose "<!" would itself fail the
    // name pattern. An HTML comment further on is reported as a raw '<' for the same reason.
    size_t i = 15;
    while ((i = html.find('<', i)) != std::string::npos) {
        std::smatch m;
        // The 64 characters serve both to match the tag's name and as the excerpt in the message.
        std::string head = html.substr(i, 64);
        if (!std::regex_search(head, m, kName)) return "a raw '<' at " + std::to_string(i) + ": " + head;
        bool closing = m[1] == "/";
        std::string name = m[2];
        size_t end = i + m[0].length(), quote = 0;
        // The tag ends at the first '>' outside a quoted value.
        for (; end < html.size() && (quote || html[end] != '>'); ++end)
            if (html[end] == '"') quote = !quote;
        if (end >= html.size()) return "<" + name + " never ends";
        std::string attributes = html.substr(i + m[0].length(), end - i - m[0].length());
        if (!std::regex_match(attributes, kAttributes)) return "bad attributes of <" + name + ">: " + attributes.substr(0, 80);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // A trailing slash closes an element on the spot, so it needs no end tag and is not
        // pushed.
        bool self_closed = !attributes.empty() && attributes.back() == '/';
        if (closing) {
            // An end tag must match the element opened last. For "<b><i></b>" the stack is b, i,
            // so the answer is "</b> closes i".
            if (open.empty() || open.back() != name) return "</" + name + "> closes " + (open.empty() ? "nothing" : open.back());
            open.pop_back();
        } else if (!kVoid.count(name) && !self_closed) {
            open.push_back(name);
        }
        i = end + 1;
        // Style text is not markup and is jumped over, landing on the end tag so that it is
        // matched like any other. With no end tag the position becomes npos, the loop ends, and
        // the check below reports the element as never closed.
        if (name == "style" && !closing) i = html.find("</style>", i);
    }
    if (!open.empty()) return "<" + open.back() + "> never closed";
    return "";
}

// Every address the document names: src, href, url(...), @import.
std::vector<std::string> addresses(const std::string& html) {
    std::vector<std::string> found;
    // Each match is cut to 40 characters below. That is enough to see the prefix of an embedded
    // image without printing all of its data when a check fails.
    static const std::regex kAddress(R"re((?:src|href|xlink:href|action|data)\s*=\s*"([^"]*)"|url\(([^)]*)\)|@import)re");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), kAddress); it != std::sregex_iterator(); ++it)
        found.push_back((*it)[0].str().substr(0, 40));
    return found;
}

// The report's flightline blocks as rows of text: line, observations,
// mean, RMS, max.
std::vector<std::vector<std::string>> report_line_rows(const std::string& report) {
    std::vector<std::vector<std::string>> rows;
    static const std::regex kBlock(
        R"re(Flightline number (\S+)\n\t\t\tRMS\(dZ\)\s+:  (\S+) m\n\t\t\tNumber of observations:  (\S+)\n)re"
        R"re(\t\t\tMean deviation\s+:  (\S+) m\n\t\t\tMaximum deviation\s+:  (\S+) m)re");
    // The report gives the RMS before the observations and the mean, so the captures are put in
    // the order 1, 3, 4, 2, 5 to line up with the columns of the HTML table.
    for (auto it = std::sregex_iterator(report.begin(), report.end(), kBlock); it != std::sregex_iterator(); ++it)
        rows.push_back({(*it)[1], (*it)[3], (*it)[4], (*it)[2], (*it)[5]});
    return rows;
}

// Reads only the table with this id and returns its cells as text, in the same order as
// report_line_rows, so the two can be compared digit for digit.
std::vector<std::vector<std::string>> html_line_rows(const std::string& html) {
    std::vector<std::vector<std::string>> rows;
    size_t start = html.find("<table id=\"flightline-table\">"), end = html.find("</table>", start);
    std::string table = html.substr(start, end - start);
    // The two cells matched with .*? are passed over. A dot does not match a line break here, so a
    // row has to stand on one line; a row of another shape is left out, and the comparison then
    // finds too few.
    static const std::regex kRow(
        R"re(<tr><td class="n">(-?\d+)</td><td class="n">(\d+)</td><td class="n">([^<]+)</td><td>.*?</td>)re"
        R"re(<td class="n">([^<]+)</td><td>.*?</td><td class="n">([^<]+)</td>)re");
    for (auto it = std::sregex_iterator(table.begin(), table.end(), kRow); it != std::sregex_iterator(); ++it)
        rows.push_back({(*it)[1], (*it)[2], (*it)[3], (*it)[4], (*it)[5]});
    return rows;
}

// Returns the text from the opening tag up to, but without, the first end tag, so sections must
// not be nested. An absent section gives an empty string. The closing quote in the search keeps an
// id from matching a longer one.
std::string section(const std::string& html, const std::string& id) {
    size_t start = html.find("<section id=\"" + id + "\"");
    if (start == std::string::npos) return "";
    return html.substr(start, html.find("</section>", start) - start);
}

// Takes the word after the first ":  " that follows the label: "Total RMS(dZ) :  0.034 m" gives
// "0.034". The label must occur in the report.
std::string report_value(const std::string& report, const std::string& label) {
    size_t at = report.find(label);
    size_t colon = report.find(":  ", at) + 3;
    return report.substr(colon, report.find_first_of(" \n", colon) - colon);
}

TEST(HtmlReport, IsWellFormedSelfContainedAndPrintsTheReportsFiguresDigitForDigit) {
    Survey s;
    std::string report0 = s.dir.file("r0.txt"), grid0 = s.dir.file("g0.txt");
    std::string report = s.dir.file("r.txt"), grid = s.dir.file("g.txt"), summary = s.dir.file("s.json");
    std::string html_path = s.dir.file("report.html");
    // This run has neither a requirement nor an HTML report and is the yardstick for the report
    // and grid files of the next one.
    ASSERT_EQ(run_cli({"run", s.joblist, report0, grid0, "--quiet", "--summary", s.dir.file("s0.json")}).status, 0);
    ToolRun run = run_cli({"run", s.joblist, report, grid, "--quiet", "--summary", summary, "--require", "QL2",
                           "--html", html_path});
    // Whether the survey meets QL2 is not the question here, so status 4 is accepted along with 0;
    // the outputs are read in both cases.
    ASSERT_TRUE(run.status == 0 || run.status == 4) << run.err;
    // The HTML is an extra output: the others stay byte for byte as they were.
    EXPECT_EQ(read_text(report), read_text(report0));
    EXPECT_EQ(read_text(grid), read_text(grid0));

    std::string html = read_text(html_path);
    EXPECT_EQ(well_formed_problem(html), "");
    // The one kind of address allowed is an image embedded as PNG data, which loads nothing from
    // outside.
    for (const std::string& a : addresses(html))
        EXPECT_EQ(a.rfind("src=\"data:image/png;base64,", 0), 0u) << "an address leaves the file: " << a;
    // These are searched for in the whole text, not just in attributes that load something, so
    // even a namespace address in an xmlns attribute would fail.
    for (const char* banned : {"<script", "<link", "<iframe", "<object", "<embed", "http:", "https:", "ftp:"})
        EXPECT_EQ(html.find(banned), std::string::npos) << banned;
    EXPECT_NE(html.find("Content-Security-Policy"), std::string::npos);

    std::string text = read_text(report);
    std::vector<std::vector<std::string>> expected = report_line_rows(text), shown = html_line_rows(html);
    // Without this count, two patterns that both match nothing would compare as equal and the test
    // would pass on empty lists.
    ASSERT_EQ(expected.size(), 4u);
    EXPECT_EQ(shown, expected);
    std::string flightlines = section(html, "flightlines");
    // The '>' and '<' around the figure demand that it fills its element: 0.03 would not be found
    // in a cell that holds 0.034.
    EXPECT_NE(flightlines.find(">" + report_value(text, "Total RMS(dZ)") + "<"), std::string::npos);
    EXPECT_NE(flightlines.find(">" + report_value(text, "Number of observations") + "<"), std::string::npos);
    std::string histogram = section(html, "histogram");
    for (int level : {50, 70, 80, 90, 95, 98}) {
        std::smatch m;
        // The label is also the pattern. The optional minus sign allows for the -1 that stands for
        // a level without data.
        std::string label = std::to_string(level) + " % has RMS below (-?\\d+) mm";
        ASSERT_TRUE(std::regex_search(text, m, std::regex(label)));
        EXPECT_NE(histogram.find("<td class=\"n\">" + std::to_string(level) + " %</td><td class=\"n\">" + m[1].str() +
                                 " mm</td>"),
                  std::string::npos)
            << level;
    }
    // The sections stand in their order.
    size_t at = 0;
    // Each section must start behind the one before it, so the test fails on a missing section as
    // well as on a swapped pair.
    for (const char* id : {"verdicts", "survey", "map", "histogram", "flightlines", "pairs", "gaps", "settings"}) {
        size_t found = html.find("<section id=\"" + std::string(id) + "\"");
        ASSERT_NE(found, std::string::npos) << id;
        EXPECT_GT(found, at) << id;
        at = found;
    }
}

TEST(HtmlReport, FromTheSavedSummaryAndGridFileShowsTheRunsSectionsByteForByte) {
    Survey s;
    std::string report = s.dir.file("r.txt"), grid = s.dir.file("g.txt"), summary = s.dir.file("s.json");
    std::string from_run = s.dir.file("run.html"), from_summary = s.dir.file("later.html");
    ToolRun run = run_cli({"run", s.joblist, report, grid, "--quiet", "--summary", summary, "--max-rms", "0.03",
                           "--html", from_run});
    ASSERT_TRUE(run.status == 0 || run.status == 4) << run.err;
    // The report command gets only the summary. The grid file's path and the 0.03 m limit of the
    // run therefore have to come out of that summary.
    ToolRun later = report_cli({"report", summary, "-o", from_summary});
    ASSERT_EQ(later.status, 0) << later.err;
    std::string a = read_text(from_run), b = read_text(from_summary);
    EXPECT_EQ(well_formed_problem(b), "");
    // These sections must be the same text whether made during the run or later. The survey
    // section is left out of the comparison, and the map is treated separately below.
    for (const char* id : {"verdicts", "histogram", "flightlines", "pairs", "gaps", "settings"})
        EXPECT_EQ(section(a, id), section(b, id)) << id;
    // The map covers the same pixels (its colours come from the grid file's
    // rounded values there, so a value at the limit may colour otherwise).
    std::string img = "<img ";
    EXPECT_EQ(a.substr(a.find(img), 60), b.substr(b.find(img), 60));
}

TEST(HtmlReport, ARunWithoutObservationsSaysSoInsteadOfDrawingNothing) {
    Survey s;
    std::string html_path = s.dir.file("r.html");
    // An empty class list selects no points, so the run finishes with nothing measured.
    ToolRun run = run_cli({"run", s.joblist, s.dir.file("r.txt"), s.dir.file("g.txt"), "--quiet", "--classes", "",
                           "--require", "QL2", "--html", html_path});
    // Having no data to judge is status 4, a finished run with its report written, not a failure
    // of the program.
    ASSERT_EQ(run.status, 4) << run.err;
    std::string html = read_text(html_path);
    EXPECT_EQ(well_formed_problem(html), "");
    EXPECT_NE(section(html, "verdicts").find("Verdict: NO DATA"), std::string::npos) << section(html, "verdicts");
    EXPECT_NE(section(html, "map").find("nothing to map"), std::string::npos);
    EXPECT_EQ(html.find("<img"), std::string::npos);
    // With no observations a level has no RMS, and the table shows -1 mm for it instead of leaving
    // the row out.
    EXPECT_NE(section(html, "histogram").find("<td class=\"n\">50 %</td><td class=\"n\">-1 mm</td>"),
              std::string::npos);
    EXPECT_NE(section(html, "flightlines").find("no observations (not in the report)"), std::string::npos);
    EXPECT_NE(section(html, "pairs").find("No flightline was measured"), std::string::npos);
}

TEST(HtmlReport, AMergeOfPartialsWritesTheSectionsOfOneRun) {
    Survey s;
    std::string from_run = s.dir.file("run.html"), merged = s.dir.file("merged.html");
    ASSERT_EQ(run_cli({"run", s.joblist, s.dir.file("r.txt"), s.dir.file("g.txt"), "--quiet", "--html", from_run})
                  .status,
              0);
    // The same survey goes through a partial file and a merge, which must end in the same sections
    // as the direct run. The settings and survey sections are not compared.
    std::string part = s.dir.file("p0.vpr");
    ASSERT_EQ(run_cli({"run", "--partial", part, "--quiet", s.joblist}).status, 0);
    ToolRun merge = vork_test::run_tool(vork_tool::cmd_merge, {"merge", "--report", s.dir.file("mr.txt"), "--grid",
                                                               s.dir.file("mg.txt"), "--quiet", "--html", merged, part});
    ASSERT_EQ(merge.status, 0) << merge.err;
    std::string a = read_text(from_run), b = read_text(merged);
    EXPECT_EQ(well_formed_problem(b), "");
    // Here the map is compared in full, unlike in the test that rebuilds it from the rounded grid
    // file.
    for (const char* id : {"verdicts", "map", "histogram", "flightlines", "pairs", "gaps"})
        EXPECT_EQ(section(a, id), section(b, id)) << id;
}

TEST(HtmlReport, RefusesBadSummariesAndOutputsNamingTheFile) {
    Survey s;
    std::string report = s.dir.file("r.txt"), grid = s.dir.file("g.txt"), summary = s.dir.file("s.json");
    ASSERT_EQ(run_cli({"run", s.joblist, report, grid, "--quiet", "--summary", summary}).status, 0);
    std::string broken = s.dir.file("broken.json"), partial = s.dir.file("partial.json");
    vork_test::write_text(broken, "{ not json");
    nlohmann::json doc = nlohmann::json::parse(read_text(summary));
    // The document stays valid JSON with one field gone, so the command gets past parsing and has
    // to notice the missing field itself.
    doc.erase("histogram");
    vork_test::write_text(partial, doc.dump());
    // Status 1 goes with input that cannot be opened or used, status 2 with a command line that is
    // wrong in itself, such as an output that would replace one of the inputs or a missing -o.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    } cases[] = {
        {{"report", broken, "-o", s.dir.file("a.html")}, 1, "broken.json' is not a JSON summary file"},
        {{"report", partial, "-o", s.dir.file("a.html")}, 1, "field 'histogram' is missing"},
        {{"report", s.dir.file("none.json"), "-o", s.dir.file("a.html")}, 1, "cannot open summary file"},
        {{"report", summary, "-o", summary}, 2, "would overwrite the summary file"},
        {{"report", summary, "-o", grid}, 2, "would overwrite the grid file"},
        {{"report", summary, "--grid", s.dir.file("nogrid.txt"), "-o", s.dir.file("a.html")}, 1,
         "cannot open grid file"},
        {{"report", summary}, 2, "-o FILE.html is needed"},
    };
    for (const Case& c : cases) {
        ToolRun r = report_cli(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[1] << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    // One check after the loop is enough, since every case that names a.html as its output is
    // expected to be refused.
    EXPECT_FALSE(vork_test::file_exists(s.dir.file("a.html")));
    // The run command has the same guard between its own outputs: the HTML path equals the report
    // path and is refused with status 2.
    ToolRun same = run_cli({"run", s.joblist, report, grid, "--quiet", "--html", report});
    EXPECT_EQ(same.status, 2);
    EXPECT_NE(same.err.find("the HTML report would overwrite the report file"), std::string::npos) << same.err;
}

TEST(HtmlReport, TextsFromInputAreEscapedAndInvalidUtf8IsReplaced) {
    Survey s;
    // A point file that is missing, of a name with markup and a byte that is
    // not UTF-8, is listed among the files passed over.
    std::string missing = s.dir.file("<img src=x onerror=\"alert(1)\">&'\xff.bin");
    std::string html_path = s.dir.file("r.html");
    ToolRun run = run_cli({"run", "--report", s.dir.file("r.txt"), "--grid", s.dir.file("g.txt"), "--quiet",
                           "--title", "<script>alert(1)</script>", "--html", html_path,
                           s.dir.file("survey/survey.bin"), missing});
    // The missing file does not stop the run: status 3 stands for a run that finished but passed
    // over a file, and its HTML report is written.
    ASSERT_EQ(run.status, 3) << run.err;
    std::string html = read_text(html_path);
    EXPECT_EQ(well_formed_problem(html), "");
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("<img src=x"), std::string::npos);
    // The escaped title has to be present. The absence checks above would also hold if the text
    // had simply been dropped.
    EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    // The three bytes EF BF BD are the replacement character U+FFFD in UTF-8, standing in for the
    // single invalid byte 0xff.
    EXPECT_NE(section(html, "gaps").find("&lt;img src=x onerror=&quot;alert(1)&quot;&gt;&amp;&#39;\xEF\xBF\xBD.bin"),
              std::string::npos)
        << section(html, "gaps");
    EXPECT_EQ(html.find('\xff'), std::string::npos);
}

TEST(HtmlReport, AWideSurveysMapIsCombinedFromItsSumsWithinTheSizeLimit) {
    // 4801 × 3 pixels of 5 m: blocks of 5 × 5, the long side 961 pixels.
    vork::RasterAccumulator raster;
    vork::raster_accumulator_init(&raster, 5.0);
    double total_obs = 0;
    // Steps of 7 end at column 4795, which falls in block 959. Block 960 is left to the single
    // sample added after the loop at column 4800, so its value can be checked exactly.
    for (int c = 0; c <= 4800; c += 7)
        for (int r = 0; r < 3; ++r) {
            ASSERT_EQ(vork::raster_add_sums(&raster, c * 5.0 + 2.5, r * 5.0 + 2.5, 0.0001 * (r + 1), r + 1.0), 1);
            // The counts are small whole numbers, which a double holds exactly, so the totals can
            // be compared for equality: 686 columns of 1 + 2 + 3 observations, plus one, make
            // 4117.
            total_obs += r + 1.0;
        }
    ASSERT_EQ(vork::raster_add_sums(&raster, 4800 * 5.0 + 2.5, 2.5, 0.09, 1.0), 1);
    total_obs += 1.0;
    vork::HtmlMap map;
    vork::RunError error = {VORK_OK, ""};
    ASSERT_EQ(vork::build_html_map(&raster, &map, &error), 1) << error.text;
    // 4801 columns in blocks of 5 give 960 full blocks and one with a single column, so 961. The 3
    // rows fit in one block.
    EXPECT_EQ(map.factor, 5);
    EXPECT_EQ(map.columns, 961);
    EXPECT_EQ(map.rows, 1);
    // The limit applies to the drawn image, in which each map pixel takes up html_map_block pixels
    // along a side.
    EXPECT_LE(map.columns * vork::html_map_block(&map), vork::kHtmlMapMaxSide);
    double obs = 0;
    // The sums lie in pairs, the squared differences at 2c and the observations at 2c + 1. With a
    // single row this loop visits the whole map, so no observation may be lost in combining.
    for (int32_t c = 0; c < map.columns; ++c) obs += map.sums[2 * c + 1];
    EXPECT_EQ(obs, total_obs);
    // The last pixel holds the one sample of RMS 0.3 m: red against 0.08 m.
    EXPECT_EQ(map.sums[2 * 960], 0.09);
    std::string png;
    ASSERT_EQ(vork::html_map_png(&map, 0.08, &png, &error), 1) << error.text;
    // A PNG file starts with the byte 0x89 and then the letters, so the comparison begins at index
    // 1.
    EXPECT_EQ(png.compare(1, 3, "PNG"), 0);
    vork::free_html_map(&map);
    vork::free_raster_accumulator(&raster);
}

TEST(HtmlReport, EscapingAndBase64OfEdgeCases) {
    // Valid UTF-8 passes through unchanged. An overlong form (C0 AF), a surrogate (ED A0 80) and a
    // cut-off sequence (E2 82) give one replacement character for each byte, and so does a control
    // character.
    struct {
        const char* in;
        const char* out;
    } escapes[] = {{"a&b", "a&amp;b"}, {"<>\"'", "&lt;&gt;&quot;&#39;"}, {"\xc3\xa9", "\xc3\xa9"},
                   {"\xc0\xaf", "\xEF\xBF\xBD\xEF\xBF\xBD"}, {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
                   {"x\x01y", "x\xEF\xBF\xBDy"}, {"\xe2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"}};
    for (const auto& e : escapes) {
        vork::HtmlText h;
        vork::html_escaped(&h, e.in);
        EXPECT_EQ(h.out, e.out) << e.in;
    }
    // The inputs cover every remainder of the length by 3: one byte left over ends in "==", two in
    // "=". The last one gives its length explicitly because a plain C string would end at the zero
    // byte; 00 FF splits into 0, 15 and 60, which are A, P and 8.
    struct {
        std::string in;
        const char* out;
    } codes[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
                 {std::string("\0\xff", 2), "AP8="}};
    for (const auto& c : codes) {
        // The function appends to its output, so each case needs a fresh string.
        std::string out;
        vork::base64_append(c.in, &out);
        EXPECT_EQ(out, c.out);
    }
}

TEST(HtmlReport, AFailedRunLeavesNoHtmlReport) {
    Survey s;
    std::string bad = s.dir.file("bad.bin");
    // Five bytes of text are no point file. Unlike a missing file, which is passed over, this one
    // makes the run fail with status 1.
    vork_test::write_text(bad, "short");
    std::string html_path = s.dir.file("r.html");
    ToolRun run = run_cli({"run", "--report", s.dir.file("r.txt"), "--grid", s.dir.file("g.txt"), "--quiet", "--html",
                           html_path, bad});
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(vork_test::file_exists(html_path));
}

// Every allocation and file open of a run with the HTML report made to fail
// in turn: a failed run leaves no HTML report (and leaks nothing in the
// sanitizer build); a run that goes on writes a whole one.
TEST(HtmlReport, EveryInjectedFailureLeavesNoHtmlReportOrAWholeOne) {
#ifndef VORK_FAULT_INJECTION
    GTEST_SKIP() << "needs a build with VORK_FAULT_INJECTION";
#else
    TempDir dir;
    std::string points = dir.file("a.bin"), report = dir.file("r.txt"), grid = dir.file("g.txt");
    std::string html_path = dir.file("r.html");
    // A small file written by hand is used instead of the survey, because the whole run is
    // repeated once for each counted call.
    vork_test::write_point_file(points, vork_test::make_header(100), vork_test::overlap(0, 0, 12, 1, 2));
    // The options only point at the arrays declared here, so vork_run has to be called inside the
    // lambda, while they still exist.
    auto run = [&]() {
        const char* files[] = {points.c_str()};
        const int32_t classes[] = {2};
        VorkRunOptions o = vork_test::run_options(report.c_str(), grid.c_str(), classes, 1, 2.0f, 0.5f);
        o.point_file_count = 1;
        o.point_files = files;
        o.html_path = html_path.c_str();
        o.require_class = "QL2";
        int32_t ok = 0;
        vork_test::capture_stdout([&] { ok = vork_run(&o, nullptr); });
        return ok;
    };
    // Armed with 0 nothing fails and the calls are merely counted. This first run must succeed, as
    // its count sets how many runs the loop makes.
    vork::fault_arm(0);
    ASSERT_EQ(run(), 1) << vork_last_error();
    const long calls = vork::fault_calls();
    for (long n = 1; n <= calls; ++n) {
        SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(calls) + " fails");
        // The file of the previous round has to go first; otherwise a failed run that wrote
        // nothing would seem to have left a report.
        std::remove(html_path.c_str());
        vork::fault_arm(n);
        int32_t ok = run();
        // Disarmed before the checks, so that no failure is still pending while they run.
        vork::fault_arm(0);
        if (!ok) {
            // A run that returns 0 must leave no file at all, not even a partly written one.
            EXPECT_FALSE(vork_test::file_exists(html_path)) << vork_last_error();
        } else {
            // Some failures do not stop the run. The report then has to be complete: every element
            // closed and the final end tag present.
            std::string html = read_text(html_path);
            EXPECT_EQ(well_formed_problem(html), "");
            EXPECT_NE(html.find("</html>"), std::string::npos);
        }
    }
#endif
}

}  // namespace
