// A user's first runs on their own files: runs that measure nothing say why
// (one flightline per file, no point of the classes, no overlap, every
// difference above the limit), a point file or folder where the job list
// goes is refused with the form that takes it, surveys in feet are refused
// with the way out, and what cannot be honoured (an unknown EPSG code, a
// separation image that is no PNG, a LAZ output) is refused before any file
// is touched. Messages name what they found.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_parse.h"
#include "commands.h"
#include "fixture.h"
#include "output/raster_write.h"
#include "points/las_crs.h"

namespace {

using vork_test::lattice;
using vork_test::make_header;
using vork_test::read_text;
using vork_test::TempDir;
using vork_test::ToolRun;
using vork_test::write_point_file;
using vork_test::write_text;

const std::string kShared = std::string(VORK_SHARED_DIR) + "/data/";

ToolRun run_cli(const std::vector<std::string>& args) { return vork_test::run_tool(vork_tool::cmd_run, args); }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<vork::PointRecord> joined(std::vector<vork::PointRecord> a, const std::vector<vork::PointRecord>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One flightline's 8 x 8 lattice, 1 m apart at 100 units per metre, from
// (shift, shift) units at height z units.
std::vector<vork::PointRecord> line_patch(uint16_t line, int32_t shift, int32_t z, uint8_t point_class) {
    return lattice(shift, shift, 8, 8, 100, z, point_class, line);
}

// Each case a survey that measures nothing, the reason the run must give,
// and the option (if any) with which the same survey measures.
TEST(NothingMeasured, ACompleteRunWithoutObservationsSaysWhy) {
    struct Case {
        const char* name;
        std::vector<std::vector<vork::PointRecord>> files;
        std::vector<std::string> options;
        const char* reason;
        std::vector<std::string> fix;  // options with which it measures; empty: none tried
    };
    const std::vector<Case> cases = {
        {"one flightline per file, not merged",
         {line_patch(1, 0, 0, 2), line_patch(2, 50, 10, 2)},
         {},
         "every point file holds one flightline, and the files are compared one by one: use --merge",
         {"--merge"}},
        {"no point of the selected classes",
         {joined(line_patch(1, 0, 0, 1), line_patch(2, 50, 10, 7))},
         {},
         "no point is of the classes selected (2): the files hold classes 1, 7 (choose with --classes)",
         {"--classes", "1,7"}},
        {"an empty class list",
         {joined(line_patch(1, 0, 0, 2), line_patch(2, 50, 10, 2))},
         {"--classes", ""},
         "no point is of the classes selected (none): the files hold classes 2",
         {}},
        {"flightlines that do not overlap",
         {joined(line_patch(1, 0, 0, 2), line_patch(2, 50000, 10, 2))},
         {},
         "no 100 m square holds two flightlines of more than 10 points of the selected classes each",
         {}},
        {"every difference above the dz limit",
         {joined(line_patch(1, 0, 0, 2), line_patch(2, 50, 10, 2))},
         {"--dz-limit", "0.05"},
         ") is above the dz limit",
         {"--dz-limit", "0.5"}},
        {"a single flightline",
         {line_patch(1, 0, 0, 2)},
         {},
         "the survey holds one flightline only",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<std::string> args = {"run", "--report", dir.file("r.txt"), "--grid", dir.file("g.txt")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        for (size_t i = 0; i < c.files.size(); ++i) {
            std::string path = dir.file("f" + std::to_string(i) + ".bin");
            write_point_file(path, make_header(100), c.files[i]);
            args.push_back(path);
        }
        ToolRun r = run_cli(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.err, "vork: warning: the run measured no height difference: ")) << r.err;
        EXPECT_TRUE(contains(r.err, c.reason)) << r.err;
        // The report is written as for any run: complete, of no observation.
        const std::string report = read_text(dir.file("r.txt"));
        EXPECT_TRUE(vork_test::is_complete_report(report));
        EXPECT_TRUE(contains(report, "Number of observations:  0\n")) << report;
        if (c.fix.empty()) continue;
        std::vector<std::string> fixed = args;
        fixed.insert(fixed.end(), c.fix.begin(), c.fix.end());  // a later option wins
        ToolRun measured = run_cli(fixed);
        EXPECT_EQ(measured.status, 0) << measured.err;
        EXPECT_FALSE(contains(measured.err, "measured no height difference")) << measured.err;
        EXPECT_FALSE(contains(read_text(dir.file("r.txt")), "Number of observations:  0\n"));
    }
}

// What a job list turns out to be: a LAS, LAZ or point file, or a folder, is
// refused naming the form that takes it, before any output is created.
TEST(JobListCheck, PointFilesAndFoldersWhereTheJobListGoesAreRefused) {
    TempDir dir;
    const std::string point_file = dir.file("survey.bin");
    write_point_file(point_file, make_header(100), line_patch(1, 0, 0, 2));
    struct Case {
        std::string joblist;
        const char* says;
    };
    std::vector<Case> cases = {
        {point_file, "holds binary data (a point file?), not a job list"},
        {dir.path, "is a folder"},
    };
    if (vork_test::file_exists(kShared + "sample_c.las"))
        cases.push_back({kShared + "sample_c.las", "is a LAS or LAZ file, not a job list"});
    if (vork_test::file_exists(kShared + "laz/simple.laz"))
        cases.push_back({kShared + "laz/simple.laz", "is a LAS or LAZ file, not a job list"});
    const std::string report = dir.file("r.txt"), grid = dir.file("g.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.joblist);
        ToolRun r = run_cli({"run", c.joblist, report, grid});
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(contains(r.err, c.says)) << r.err;
        EXPECT_TRUE(contains(r.err, "--report REPORT --grid GRID")) << r.err;
        EXPECT_FALSE(vork_test::file_exists(report));
        EXPECT_FALSE(vork_test::file_exists(grid));
    }
    // A text job list, and one that arrives through a pipe, are read as ever.
    write_text(dir.file("jobs"), "B " + point_file + "\n");
    ToolRun r = run_cli({"run", "--quiet", dir.file("jobs"), report, grid});
    EXPECT_EQ(r.status, 0) << r.err;
}

// Passed-over files give their reason; bytes that are no text are escaped.
TEST(JobListCheck, PassedOverFilesSayWhyAndBinaryBytesAreEscaped) {
    TempDir dir;
    const std::string good = dir.file("good.bin");
    write_point_file(good, make_header(100), joined(line_patch(1, 0, 0, 2), line_patch(2, 50, 10, 2)));
    const std::string odd = dir.file("odd\x01name\xff.bin");
    write_text(dir.file("jobs"), "B " + good + "\nB " + odd + "\nB " + dir.path + "\nB relative.bin\n");
    ToolRun r = run_cli({"run", "--quiet", dir.file("jobs"), dir.file("r"), dir.file("g")});
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(contains(r.err, "passed over: " + dir.file("odd\\x01name\\xFF.bin") + " (no such file)\n")) << r.err;
    EXPECT_TRUE(contains(r.err, "passed over: " + dir.path + " (a folder, not a point file)\n")) << r.err;
    EXPECT_TRUE(contains(r.err, "passed over: relative.bin (no such file)\n")) << r.err;
    EXPECT_TRUE(contains(r.err, "relative paths, a job list's too, are taken from the current folder")) << r.err;
    EXPECT_FALSE(contains(r.err, "\x01")) << r.err;
}

TEST(Printable, ControlBytesAndBrokenUtf8AreEscapedTextIsKept) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain/path.las", "plain/path.las"},
        {"C:\\data\\x.las", "C:\\data\\x.las"},
        {"m\xc3\xa4ki.las", "m\xc3\xa4ki.las"},      // UTF-8 kept
        {"a\tb\n", "a\\x09b\\x0A"},
        {"\xc3", "\\xC3"},                            // a sequence cut short
        {"\xff\xfe", "\\xFF\\xFE"},
        {std::string("a\0b", 3), "a\\x00b"},
    };
    for (const Case& c : cases) EXPECT_EQ(vork_tool::printable(c.in), c.out) << c.out;
}

TEST(NearestOption, MistypedOptionsGetTheNearestKnownOne) {
    const vork_tool::CliOption options[] = {{"--quiet", nullptr, 0},   {"--classes", nullptr, 1},
                                            {"--cell-size", nullptr, 1}, {"--dz-limit", nullptr, 1},
                                            {"--merge", nullptr, 0},   {"--max-rms", nullptr, 1}};
    struct Case {
        const char* arg;
        const char* nearest;  // null: none
    };
    const Case cases[] = {
        {"--class", "--classes"},     {"-q", "--quiet"},         {"--qiuet", "--quiet"},
        {"--cellsize=3", "--cell-size"}, {"--dz", "--dz-limit"}, {"--m", nullptr},  // two options begin so
        {"--frobnicate", nullptr},    {"-x", nullptr},
    };
    for (const Case& c : cases) {
        const char* got = vork_tool::nearest_option(options, 6, c.arg);
        EXPECT_STREQ(got, c.nearest) << c.arg;
    }
    ToolRun r = run_cli({"run", "--class", "2", "j", "r", "g"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(contains(r.err, "unknown option '--class' (did you mean --classes?)")) << r.err;
    r = run_cli({"run", "-q", "j", "r", "g"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(contains(r.err, "unknown option '-q' (did you mean --quiet?)")) << r.err;
}

TEST(Messages, WrongArgumentsAndTextFilesAreNamedForWhatTheyAre) {
    TempDir dir;
    ToolRun r = run_cli({"run", dir.file("survey.las"), dir.file("r")});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(contains(r.err, "expected JOBLIST REPORT GRID, got 2 arguments: '" + dir.file("survey.las") + "'"))
        << r.err;
    EXPECT_TRUE(contains(r.err, "vork run --report REPORT --grid GRID [--merge] FILE...")) << r.err;

    struct Case {
        const char* name;
        std::string bytes;
        const char* says;
    };
    const Case cases[] = {
        {"short text", "1 2 3\n", "point file header is shorter than 56 bytes: not a point, LAS or LAZ file"},
        {"a list of points as text",
         "635000.10 848000.20 410.5\n635001.10 848000.20 410.6\n635002.10 848000.20 410.7\n",
         "not a point, LAS or LAZ file: it begins with text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(dir.file("p.xyz"), c.bytes);
        r = run_cli({"run", "--report", dir.file("r"), "--grid", dir.file("g"), dir.file("p.xyz")});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, c.says)) << r.err;
        EXPECT_TRUE(contains(r.err, "vork reads its point files, LAS 1.0 to 1.4 and LAZ")) << r.err;
    }
}

// What cannot be honoured is refused as a usage error, touching no file.
TEST(Refusals, WhatCannotBeHonouredIsRefusedTouchingNoFile) {
    vork_test::TwoFileSurvey d;
    std::vector<std::vector<std::string>> cases = {
        {"--separation", d.dir.file("sep.jpg")},
        {"--separation", d.dir.file("sep")},
    };
    if (vork::check_epsg_code(25832) == vork::CrsCodeCheck::known) {
        cases.push_back({"--crs", "EPSG:999999"});
        cases.push_back({"--crs", "EPSG:1"});
    }
    for (const std::vector<std::string>& extra : cases) {
        SCOPED_TRACE(extra[0] + " " + extra[1]);
        std::vector<std::string> args = {"run", d.jobs, d.report, d.grid};
        args.insert(args.end(), extra.begin(), extra.end());
        ToolRun r = run_cli(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_FALSE(vork_test::file_exists(d.report));
    }
    ToolRun ok = run_cli({"run", "--quiet", d.jobs, d.report, d.grid, "--crs", "EPSG:25832"});
    EXPECT_EQ(ok.status, 0) << ok.err;

    ToolRun convert = vork_test::run_tool(vork_tool::cmd_convert, {"convert", d.a, d.dir.file("out.laz")});
    EXPECT_EQ(convert.status, 2);
    EXPECT_TRUE(contains(convert.err, "vork writes no LAZ")) << convert.err;
    EXPECT_FALSE(vork_test::file_exists(d.dir.file("out.laz")));
}

// The library refuses an unknown code and a separation image that is no PNG
// or GeoTIFF for any host, not only for the program.
TEST(Refusals, TheLibraryRefusesUnknownCodesAndImageNames) {
    vork_test::TwoFileSurvey d;
    const int32_t classes[] = {2};
    struct Case {
        const char* crs;
        const char* separation;
    };
    std::vector<Case> cases = {{nullptr, "sep.gif"}};
    if (vork::check_epsg_code(25832) == vork::CrsCodeCheck::known) cases.push_back({"EPSG:999999", nullptr});
    for (const Case& c : cases) {
        VorkRunOptions o = vork_test::run_options(d.report.c_str(), d.grid.c_str(), classes, 1, 5.0f, 0.5f);
        o.joblist_path = d.jobs.c_str();
        std::string separation = c.separation ? d.dir.file(c.separation) : "";
        o.crs = c.crs;
        o.separation_path = c.separation ? separation.c_str() : nullptr;
        VorkRunResult result{};
        result.size = sizeof result;
        EXPECT_EQ(vork_run(&o, &result), 0);
        EXPECT_EQ(result.error_code, VORK_ERROR_ARGUMENT) << result.error;
        EXPECT_FALSE(vork_test::file_exists(d.report));
        vork_run(nullptr, &result);
    }
}

// vork merge writes what a run writes, the tables and verdicts included.
TEST(Refusals, MergeTakesTheRunsTablesAndRequirement) {
    vork_test::TwoFileSurvey d;
    ToolRun whole = run_cli({"run", "--quiet", "--pairs", "--require", "QL3", d.jobs, d.report, d.grid});
    ASSERT_EQ(whole.status, 0) << whole.err;
    const std::string report = read_text(d.report);
    for (const char* slice : {"0:1", "1:2"}) {
        ToolRun part = run_cli({"run", "--quiet", "--partial", d.dir.file(std::string("p") + slice[0] + ".vpr"),
                                "--entries", slice, d.jobs});
        ASSERT_EQ(part.status, 0) << part.err;
    }
    const std::string merged_report = d.dir.file("m.txt");
    ToolRun merge = vork_test::run_tool(
        vork_tool::cmd_merge, {"merge", "--quiet", "--pairs", "--require", "QL3", "--report", merged_report, "--grid",
                               d.dir.file("m.grid"), d.dir.file("p0.vpr"), d.dir.file("p1.vpr")});
    ASSERT_EQ(merge.status, 0) << merge.err;
    EXPECT_EQ(read_text(merged_report), report);
    EXPECT_TRUE(contains(merge.out, "Flightline pairs")) << merge.out;
    EXPECT_TRUE(contains(merge.out, "Verdict: PASS")) << merge.out;
    // The lines of the verdicts are those of the run.
    EXPECT_EQ(merge.out.substr(merge.out.find("Requirement")), whole.out.substr(whole.out.find("Requirement")));
    // A limit the survey does not meet gives status 4, as the run does.
    ToolRun strict = vork_test::run_tool(
        vork_tool::cmd_merge, {"merge", "--quiet", "--max-rms", "0.001", "--report", merged_report, "--grid",
                               d.dir.file("m.grid"), d.dir.file("p0.vpr"), d.dir.file("p1.vpr")});
    EXPECT_EQ(strict.status, 4) << strict.err;
}

// Units read off a coordinate system's WKT: the projected system's own unit
// (not the geographic system's degree under it, nor a parameter's), and the
// vertical system's.
TEST(LinearUnits, WktUnitsOfTheProjectedAndTheVerticalSystem) {
    const double us_foot = 1200.0 / 3937.0;
    struct Case {
        const char* name;
        const char* wkt;
        double horizontal, vertical;  // metres; 0 not declared
    };
    const Case cases[] = {
        {"WKT 1 in feet",
         "PROJCS[\"x\",GEOGCS[\"g\",DATUM[\"d\",SPHEROID[\"s\",6378137,298.2]],UNIT[\"degree\",0.0174532925199433]],"
         "PROJECTION[\"Lambert_Conformal_Conic_2SP\"],PARAMETER[\"false_easting\",1312335.9],UNIT[\"foot\",0.3048]]",
         0.3048, 0.0},
        {"WKT 1 in metres",
         "PROJCS[\"ETRS89 / UTM 32N\",GEOGCS[\"ETRS89\",UNIT[\"degree\",0.0174532925199433]],UNIT[\"metre\",1,"
         "AUTHORITY[\"EPSG\",\"9001\"]]]",
         1.0, 0.0},
        {"compound, vertical in US survey feet",
         "COMPD_CS[\"c\",PROJCS[\"p\",GEOGCS[\"g\",UNIT[\"degree\",0.01745]],UNIT[\"US survey foot\","
         "0.304800609601219]],VERT_CS[\"NAVD88\",VERT_DATUM[\"v\",2005],UNIT[\"US survey foot\",0.304800609601219]]]",
         us_foot, us_foot},
        {"WKT 2, parameters in metres, axes in feet",
         "PROJCRS[\"p\",BASEGEOGCRS[\"g\",ANGLEUNIT[\"degree\",0.0174532925199433]],CONVERSION[\"c\","
         "PARAMETER[\"False easting\",0,LENGTHUNIT[\"metre\",1]]],CS[Cartesian,2],AXIS[\"x\",east],"
         "LENGTHUNIT[\"foot\",0.3048]]",
         0.3048, 0.0},
        {"geographic only", "GEOGCS[\"WGS 84\",UNIT[\"degree\",0.0174532925199433]]", 0.0, 0.0},
        {"a bracket in a name", "PROJCS[\"a [b\",UNIT[\"metre\",1]]", 1.0, 0.0},
    };
    for (const Case& c : cases) {
        vork::LinearUnit h{}, v{};
        vork::wkt_linear_units(c.wkt, &h, &v);
        EXPECT_DOUBLE_EQ(h.metres, c.horizontal) << c.name;
        EXPECT_DOUBLE_EQ(v.metres, c.vertical) << c.name;
    }
    vork::LinearUnit u{};
    EXPECT_EQ(vork::epsg_length_unit(9003, &u), 1);
    EXPECT_STREQ(u.name, "US survey foot");
    EXPECT_TRUE(vork::unit_is_not_metre(&u));
    EXPECT_EQ(vork::epsg_length_unit(9001, &u), 1);
    EXPECT_FALSE(vork::unit_is_not_metre(&u));
    EXPECT_EQ(vork::epsg_length_unit(1234, &u), 0);
}

// Real surveys in feet (WKT foot, GeoTIFF keys of US survey feet, both axes)
// are refused with the reason and the way out; a survey in metres runs.
TEST(LinearUnits, SurveysInFeetAreRefusedWithTheWayOut) {
    struct Case {
        const char* file;
        const char* says;
    };
    const Case cases[] = {
        {"laz/autzen_trim.laz", "declares its coordinates horizontally in foot (0.3048 m)"},
        {"mvk-thin.las", "declares its coordinates in US survey foot (0.3048006096 m) horizontally and vertically"},
        {"laz/pointwise-v1.laz", "horizontally in US survey foot"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        if (!vork_test::file_exists(kShared + c.file)) GTEST_SKIP() << "shared data absent";
        for (const char* merge : {"", "--merge"}) {
            std::vector<std::string> args = {"run", "--quiet", "--report", dir.file("r"), "--grid", dir.file("g")};
            if (*merge) args.push_back(merge);
            args.push_back(kShared + c.file);
            ToolRun r = run_cli(args);
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(contains(r.err, c.says)) << r.err;
            EXPECT_TRUE(contains(r.err, "reproject the file to a coordinate system in metres first")) << r.err;
            EXPECT_EQ(read_text(dir.file("r")), "");
        }
    }
    if (!vork_test::file_exists(kShared + "faceraster.las")) return;
    ToolRun metres = run_cli({"run", "--quiet", "--report", dir.file("r"), "--grid", dir.file("g"),
                              kShared + "faceraster.las"});
    EXPECT_EQ(metres.status, 0) << metres.err;
}

}  // namespace
