// The absolute accuracy check: checkpoint files read or refused, the flags
// of checkpoints on a vertex, an edge, outside, in a gap and under a long
// edge, known answers on a plane survey, the standards' figures, and the
// same bytes for every thread count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "fixture.h"
#include "points/checkpoint_read.h"
#include "stats/checkpoint_stats.h"
#include "vork.h"

namespace {

using vork_test::TempDir;

// Ground on the plane z = 50 + 0.1 x + 0.2 y (metres) at 1000 units per
// metre, a point every metre over 0 ... 150 m: every position on a whole
// centimetre has a whole-unit height, so interpolation there is exact.
int32_t plane_units(int32_t xu, int32_t yu) { return 50000 + (xu + 2 * yu) / 10; }

// A full survey has 151 * 151 = 22801 ground points of class 2 and 21 of class 6. shift_units
// raises the ground alone, in millimetres, and becomes the known height error of the checks below.
std::vector<vork::PointRecord> plane_survey(int32_t shift_units, bool hole) {
    std::vector<vork::PointRecord> points;
    for (int32_t j = 0; j <= 150; ++j)
        for (int32_t i = 0; i <= 150; ++i) {
            // The comparisons are strict, so the points at 40 and 60 m stay as the rim. The hole
            // is 20 m wide and no point lies within 10 m of its centre at (50, 50).
            if (hole && i > 40 && i < 60 && j > 40 && j < 60) continue;
            int32_t xu = i * 1000, yu = j * 1000;
            points.push_back(vork_test::make_point(xu, yu, plane_units(xu, yu) + shift_units, 2, 1));
        }
    // Unselected points stretch the file's extent north of the ground.
    for (int32_t j = 160; j <= 260; j += 5) points.push_back(vork_test::make_point(140000, j * 1000, 60000, 6, 1));
    return points;
}

// The height as text with three decimals, which is exactly one stored unit. lround is needed
// because a product such as x * 1000 can come out just below the whole number. For (12.34, 56.78):
// 50000 + (12340 + 113560) / 10 = 62590, written as 62.590.
std::string plane_z(double x, double y) {
    int32_t xu = static_cast<int32_t>(std::lround(x * 1000)), yu = static_cast<int32_t>(std::lround(y * 1000));
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", plane_units(xu, yu) / 1000.0);
    return text;
}

// dir must stay the first member: members are initialised in the order of declaration, and the
// paths are made from it. The struct only names the files; the tests write the inputs they need.
struct Survey {
    TempDir dir;
    std::string points = dir.file("ground.bin");
    std::string checkpoints = dir.file("cp.csv");
    std::string csv = dir.file("out.csv");
    std::string summary = dir.file("summary.json");
};

// Checkpoints in the ground's squares and across their edges (100 m).
std::string plane_checkpoints() {
    std::string text = "id,easting,northing,elevation,group\n";
    // Several spots lie within 2 cm of the square edges at 100 m, so their triangles may need
    // points from the neighbouring square. All are on whole centimetres, which keeps the plane's
    // height a whole number of units.
    const double spots[][2] = {{12.34, 56.78}, {99.99, 100.01}, {100.02, 3.5}, {149.5, 149.5}, {0.5, 0.7},
                               {73.21, 99.98}, {130.0, 120.3}, {88.88, 11.11}};
    int k = 0;
    for (const auto& s : spots) {
        char line[128];
        ++k;
        // The group is forest when k is a multiple of 3, so P3 and P6 are vegetated and the other
        // six are open ground. Both accuracy figures therefore have data.
        std::snprintf(line, sizeof line, "P%d,%.2f,%.2f,%s,%s\n", k, s[0], s[1], plane_z(s[0], s[1]).c_str(),
                      k % 3 ? "open" : "forest");
        text += line;
    }
    return text;
}

// The options borrow their pointers from s and files, so both must stay alive and unchanged until
// the check has run.
VorkCheckOptions options_for(const Survey& s, const std::vector<const char*>& files) {
    VorkCheckOptions o;
    // Fields that a test does not set are zero, among them the requirement, the longest edge and
    // the output paths.
    std::memset(&o, 0, sizeof o);
    o.size = sizeof o;
    o.point_file_count = static_cast<int32_t>(files.size());
    o.point_files = files.data();
    o.checkpoints_path = s.checkpoints.c_str();
    o.thread_count = 1;
    return o;
}

// Takes the progress messages and drops them, so that a check run by a test prints nothing.
void discard(void*, const char*) {}

struct Checked {
    int32_t ok;
    VorkCheckResult result;
    std::string error;
};

// The options come by value, so setting progress here does not alter the caller's copy, which some
// tests use again with other settings.
Checked run_check(VorkCheckOptions o) {
    Checked c;
    std::memset(&c.result, 0, sizeof c.result);
    // The size is filled in before the call and after the memset, which would otherwise wipe it.
    c.result.size = sizeof c.result;
    o.progress = discard;
    c.ok = vork_check(&o, &c.result);
    // Copied into a string at once, so the text stays with this result when later checks run.
    c.error = vork_last_error();
    return c;
}

// Returns null for an unknown id. The pointer leads into the result's own array, so it must not be
// used after the result has been released.
const VorkCheckpointResult* find(const VorkCheckResult& r, const char* id) {
    for (int32_t k = 0; k < r.checkpoint_count; ++k)
        if (!std::strcmp(r.checkpoints[k].id, id)) return &r.checkpoints[k];
    return nullptr;
}

TEST(Check, CheckpointsOnAPlaneSurveyGiveDzZeroExactlyAlsoAcrossSquareEdges) {
    Survey s;
    vork_test::write_point_file(s.points, vork_test::make_header(1000), plane_survey(0, false));
    vork_test::write_text(s.checkpoints, plane_checkpoints());
    std::vector<const char*> files = {s.points.c_str()};
    Checked c = run_check(options_for(s, files));
    ASSERT_EQ(c.ok, 1) << c.error;
    ASSERT_EQ(c.result.checkpoint_count, 8);
    for (int32_t k = 0; k < 8; ++k) {
        const VorkCheckpointResult& p = c.result.checkpoints[k];
        // Three flags are allowed because some spots lie on triangle edges: (149.5, 149.5) is the
        // middle of a 1 m cell and so on its diagonal whichever way the cell is split, and (130.0,
        // 120.3) lies between two points of the column x = 130.
        EXPECT_TRUE(p.flag == VORK_CHECK_OK || p.flag == VORK_CHECK_EDGE || p.flag == VORK_CHECK_VERTEX) << p.id;
        // Compared without tolerance: corner heights and checkpoint heights are whole units of one
        // plane, so a difference however small means that a wrong triangle or rounded heights were
        // used.
        EXPECT_EQ(p.dz, 0.0) << p.id;
        EXPECT_EQ(p.lidar_z, p.z) << p.id;
    }
    EXPECT_EQ(c.result.overall.count, 8);
    EXPECT_EQ(c.result.overall.rmse, 0.0);
    EXPECT_EQ(c.result.overall.mean, 0.0);
    // A call without options releases what the result holds. It comes last, since the checkpoint
    // rows are read from that memory.
    vork_check(nullptr, &c.result);
}

TEST(Check, ASurveyFiveCentimetresHighGivesRmseAndMeanOfFiveCentimetres) {
    Survey s;
    // 50 units at 1000 per metre are 0.05 m. With the same error at each checkpoint, mean and RMSE
    // agree, the deviation is 0, and the 95 % figure is 1.96 * 0.05 = 0.098.
    vork_test::write_point_file(s.points, vork_test::make_header(1000), plane_survey(50, false));
    vork_test::write_text(s.checkpoints, plane_checkpoints());
    std::vector<const char*> files = {s.points.c_str()};
    VorkCheckOptions o = options_for(s, files);
    o.require_class = "QL0";
    Checked c = run_check(o);
    ASSERT_EQ(c.ok, 1) << c.error;
    EXPECT_EQ(c.result.overall.count, 8);
    EXPECT_NEAR(c.result.overall.mean, 0.05, 1e-12);
    EXPECT_NEAR(c.result.overall.rmse, 0.05, 1e-12);
    EXPECT_NEAR(c.result.overall.std_dev, 0.0, 1e-12);
    EXPECT_NEAR(c.result.nva.accuracy_95, 0.098, 1e-12);
    EXPECT_NEAR(c.result.vva.percentile_95, 0.05, 1e-12);
    // 5 cm is QL0's NVA limit itself: met (at most the limit).
    EXPECT_EQ(c.result.nva_verdict, c.result.nva.rmse <= 0.05 ? VORK_PASS : VORK_FAIL);
    // The limits that came with the named level are handed back in the result, so a caller can
    // show them next to the figures.
    EXPECT_EQ(c.result.required_nva, 0.05);
    EXPECT_EQ(c.result.required_vva, 0.15);
    vork_check(nullptr, &c.result);
}

TEST(Check, FlagsOfCheckpointsOnAVertexAnEdgeOutsideInAGapAndUnderALongEdge) {
    Survey s;
    vork_test::write_point_file(s.points, vork_test::make_header(1000), plane_survey(0, true));
    std::string text = "id x y z\n";
    // (140, 240) is inside the file's extent thanks to the unselected points, but has no ground
    // around it, so it is a gap, while x = 400 is outside the extent. The last case, -9e12 m, is
    // far beyond 32-bit stored coordinates and must still be flagged outside, not wrap to a place
    // in the survey.
    struct { const char* id; double x, y; int flag; } const cases[] = {
        {"vertex", 20.0, 30.0, VORK_CHECK_VERTEX},   {"edge", 20.5, 30.0, VORK_CHECK_EDGE},
        {"inside", 20.3, 30.6, VORK_CHECK_OK},       {"outside", 400.0, 30.0, VORK_CHECK_OUTSIDE},
        {"gap", 140.0, 240.0, VORK_CHECK_GAP},       {"long_edge", 50.0, 50.0, VORK_CHECK_LONG_EDGE},
        {"beyond", -9e12, 3.0, VORK_CHECK_OUTSIDE},
    };
    for (const auto& c : cases) text += std::string(c.id) + " " + std::to_string(c.x) + " " + std::to_string(c.y) + " " + plane_z(c.x, c.y) + "\n";
    vork_test::write_text(s.checkpoints, text);
    std::vector<const char*> files = {s.points.c_str()};
    VorkCheckOptions o = options_for(s, files);
    // The triangles of the 1 m grid have edges of at most 1.414 m and pass. The triangle over the
    // centre of the hole has corners at least 10 m from it, so its edges exceed 3 m.
    o.max_edge = 3.0;
    o.csv_path = s.csv.c_str();
    o.summary_path = s.summary.c_str();
    Checked r = run_check(o);
    ASSERT_EQ(r.ok, 1) << r.error;
    for (const auto& c : cases) {
        const VorkCheckpointResult* p = find(r.result, c.id);
        ASSERT_NE(p, nullptr) << c.id;
        EXPECT_EQ(p->flag, c.flag) << c.id;
        // This leans on the order of the flag values: those up to VORK_CHECK_EDGE carry a height,
        // and the long edge is the one later flag here that does.
        EXPECT_EQ(p->has_lidar_z, c.flag <= VORK_CHECK_EDGE || c.flag == VORK_CHECK_LONG_EDGE) << c.id;
    }
    // The long edge's height is given but not counted.
    EXPECT_NEAR(find(r.result, "long_edge")->dz, 0.0, 1e-9);
    // The three are vertex, edge and inside. Both outside and beyond go into the outside count.
    EXPECT_EQ(r.result.overall.count, 3);
    EXPECT_EQ(r.result.flag_counts[VORK_CHECK_OUTSIDE], 2);
    EXPECT_EQ(r.result.flag_counts[VORK_CHECK_GAP], 1);
    EXPECT_EQ(r.result.flag_counts[VORK_CHECK_LONG_EDGE], 1);
    std::string csv = vork_test::read_text(s.csv);
    EXPECT_NE(csv.find("\ngap,140.000,240.000,"), std::string::npos) << csv;
    // A gap has no surface height, so the fields before its flag stay empty; a 0 there would read
    // as a measured height.
    EXPECT_NE(csv.find(",,,gap\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",long_edge\n"), std::string::npos) << csv;
    std::string json = vork_test::read_text(s.summary);
    EXPECT_NE(json.find("\"long_edge\": 1"), std::string::npos) << json;
    EXPECT_NE(json.find("\"flag\": \"outside\""), std::string::npos);
    EXPECT_NE(r.result.warnings[0], '\0');
    vork_check(nullptr, &r.result);
}

TEST(Check, WindowsAroundTheCheckpointsGiveTheHeightsOfTheWholeSquares) {
    Survey s;
    vork_test::write_point_file(s.points, vork_test::make_header(1000), plane_survey(3, true));
    // Adds a checkpoint in the middle of the hole. Its triangle has corners at least 10 m away, so
    // a window that takes too few points around it would change the height or the flag.
    std::string text = plane_checkpoints() + "L,50.00,50.00," + plane_z(50, 50) + ",open\n";
    vork_test::write_text(s.checkpoints, text);
    std::vector<const char*> files = {s.points.c_str()};
    std::string tables[2];
    for (int whole = 0; whole < 2; ++whole) {
        VorkCheckOptions o = options_for(s, files);
        o.whole_squares = whole;
        o.max_edge = 3.0;
        o.csv_path = s.csv.c_str();
        Checked c = run_check(o);
        ASSERT_EQ(c.ok, 1) << c.error;
        // The result is released before the table is read, which works because the table is a
        // file. It has to be read within the loop, as both runs write to the same path.
        vork_check(nullptr, &c.result);
        tables[whole] = vork_test::read_text(s.csv);
    }
    // Compared as whole texts, so flags, heights and the order of the rows must agree. The search
    // after it makes sure that the long edge was in the tables at all.
    EXPECT_EQ(tables[0], tables[1]);
    EXPECT_NE(tables[0].find(",long_edge\n"), std::string::npos) << tables[0];
}

TEST(Check, EveryThreadCountGivesTheSameTableAndSummary) {
    Survey s;
    vork_test::write_point_file(s.points, vork_test::make_header(1000), plane_survey(7, true));
    vork_test::write_text(s.checkpoints, plane_checkpoints());
    std::vector<const char*> files = {s.points.c_str()};
    std::string first_csv, first_json;
    // The run with one thread comes first and sets the reference for the others. With 3 threads
    // the 8 checkpoints do not divide evenly, and 0 is also accepted as a count.
    for (int32_t threads : {1, 2, 3, 8, 0}) {
        VorkCheckOptions o = options_for(s, files);
        o.thread_count = threads;
        o.csv_path = s.csv.c_str();
        o.summary_path = s.summary.c_str();
        Checked c = run_check(o);
        ASSERT_EQ(c.ok, 1) << c.error;
        vork_check(nullptr, &c.result);
        if (first_csv.empty()) {
            first_csv = vork_test::read_text(s.csv);
            first_json = vork_test::read_text(s.summary);
            continue;
        }
        EXPECT_EQ(vork_test::read_text(s.csv), first_csv) << threads << " threads";
        EXPECT_EQ(vork_test::read_text(s.summary), first_json) << threads << " threads";
    }
}

TEST(Check, TwoFilesAreOneSurfaceAsMergedAndCheckpointsMayComeAsAList) {
    Survey s;
    std::vector<vork::PointRecord> all = plane_survey(0, false), west, east;
    // The cut falls between the columns at 74 m and 75 m. The checkpoint at x = 74.7 thus needs
    // corners from both files, and would have no triangle if each file were a surface of its own.
    for (const auto& p : all) (p.x < 75000 ? west : east).push_back(p);
    std::string a = s.dir.file("west.bin"), b = s.dir.file("east.bin");
    vork_test::write_point_file(a, vork_test::make_header(1000), west);
    vork_test::write_point_file(b, vork_test::make_header(1000), east);
    std::vector<const char*> files = {a.c_str(), b.c_str()};
    std::string z = plane_z(74.7, 20.2);
    // The height is 50000 + (74700 + 40400) / 10 = 61510 units. It goes through the text 61.510
    // and back, so it is the nearest double to that decimal, as the exact dz below requires.
    VorkCheckpoint list[] = {{"seam", 74.7, 20.2, std::atof(z.c_str()), "urban"}};
    VorkCheckOptions o = options_for(s, files);
    // The path is cleared so that the checkpoints come from the list in memory.
    o.checkpoints_path = nullptr;
    o.checkpoint_count = 1;
    o.checkpoints = list;
    Checked c = run_check(o);
    ASSERT_EQ(c.ok, 1) << c.error;
    EXPECT_EQ(c.result.checkpoints[0].flag, VORK_CHECK_OK);
    EXPECT_EQ(c.result.checkpoints[0].dz, 0.0);
    // Points of unselected classes count as read, too: the total is that of both files, not of the
    // ground alone.
    EXPECT_EQ(c.result.points_read, static_cast<int64_t>(all.size()));
    vork_check(nullptr, &c.result);

    // The positions differ and the ids agree, so the id alone makes a duplicate. The group may be
    // null.
    VorkCheckpoint twice[] = {{"A", 1, 1, 50, nullptr}, {"A", 2, 2, 50, nullptr}};
    o.checkpoint_count = 2;
    o.checkpoints = twice;
    c = run_check(o);
    EXPECT_EQ(c.ok, 0);
    EXPECT_NE(c.error.find("duplicate id 'A'"), std::string::npos) << c.error;

    // A negative thread count is refused, as vork_run refuses it.
    o.checkpoints = list;
    o.checkpoint_count = 1;
    o.thread_count = -1;
    c = run_check(o);
    EXPECT_EQ(c.ok, 0);
    EXPECT_NE(c.error.find("the thread count is negative"), std::string::npos) << c.error;
}

// ---- Checkpoint files --------------------------------------------------------

struct ReadCase {
    const char* name;
    const char* text;
    int ok;
    const char* expect;   // the first checkpoint as "id x y z group", or the error's words
};

// One string carries both outcomes: the first checkpoint's fields, or an error marked by a leading
// '!'. The caller owns the list and frees it in either case.
std::string read_case(const ReadCase& c, vork::CheckpointList* list) {
    TempDir dir;
    std::string path = dir.file("cp.txt");
    vork_test::write_text(path, c.text);
    FILE* f = std::fopen(path.c_str(), "rb");
    vork::RunError error{};
    int ok = vork::read_checkpoints(f, "cp.txt", list, &error);
    std::fclose(f);
    if (!ok) return std::string("!") + error.text;
    char first[256];
    // Reading the first item needs no test for an empty list, because a file without checkpoints
    // is refused as an error.
    const vork::Checkpoint* p = &list->items[0];
    // A checkpoint without a group leaves a space at the end, which is why some expected texts
    // below end in one.
    std::snprintf(first, sizeof first, "%s %.3f %.3f %.3f %s", p->id, p->x, p->y, p->z, p->group);
    return first;
}

TEST(CheckpointFile, SeparatorsHeadersAndBadLines) {
    // In the surveyor's file the header decides the columns: Northing comes first but is y, so
    // 6000,25;500,5 gives x 500.500 and y 6000.250, with decimal commas since the separator is a
    // semicolon. Code is ignored and Land cover is the group. Line numbers count from 1 and
    // include headers, comments and blank lines, so an id made from the line after a blank one is
    // 2.
    const ReadCase cases[] = {
        {"comma with header", "id,x,y,z\nA,1.5,2.5,3.5\n", 1, "A 1.500 2.500 3.500 "},
        {"surveyor's header, extra column, CR LF", "Point;Northing;Easting;Elevation;Code;Land cover\r\n"
                                                    "C7;6000,25;500,5;12,125;stake;forest\r\n", 1,
         "C7 500.500 6000.250 12.125 forest"},
        {"tab", "name\teasting\tnorthing\theight\tgroup\nT1\t10\t20\t30\turban\n", 1, "T1 10.000 20.000 30.000 urban"},
        {"spaces, no header, group", "# survey of 2026\nS1   1  2  3 open\nS2 4 5 6 vva\n", 1, "S1 1.000 2.000 3.000 open"},
        {"x y z only: the line is the id", "\n1 2 3\n", 1, "2 1.000 2.000 3.000 "},
        {"quoted fields", "\"id\",\"x\",\"y\",\"z\"\n\"CP 1\",1,2,3\n", 1, "CP 1 1.000 2.000 3.000 "},
        {"not a number", "id,x,y,z\nA,1,2,3\nB,1,abc,3\n", 0, "line 3: y 'abc' is not a finite number"},
        {"not finite", "A,1,2,nan\n", 0, "line 1: z 'nan' is not a finite number"},
        {"trailing characters", "A,1,2,3m\n", 0, "line 1: z '3m'"},
        {"too few fields", "A,1,2,3\nB,1,2\n", 0, "line 2: 3 fields where the first line has 4"},
        {"too many fields", "A,1,2,3,open,x\n", 0, "line 1: 6 fields; expected id, x, y, z"},
        {"duplicate id", "id,x,y,z\nA,1,2,3\nB,1,2,3\nA,4,5,6\n", 0, "line 4: duplicate id 'A' (first on line 2)"},
        {"header without z", "id,x,y,code\nA,1,2,3\n", 0, "line 1: the header has no z (elevation) column"},
        {"empty", "# nothing\n\n", 0, "holds no checkpoint"},
        {"empty id", "id,x,y,z\n,1,2,3\n", 0, "line 2: the id is empty"},
    };
    for (const auto& c : cases) {
        vork::CheckpointList list{};
        std::string got = read_case(c, &list);
        if (c.ok) {
            EXPECT_EQ(got, c.expect) << c.name;
        } else {
            EXPECT_EQ(got[0], '!') << c.name;
            EXPECT_NE(got.find(c.expect), std::string::npos) << c.name << ": " << got;
        }
        vork::free_checkpoints(&list);
    }
}

// ---- The standards' figures ------------------------------------------------

TEST(CheckStatistics, PercentileIsLinearBetweenClosestRanksAndFiguresFollowTheirDefinitions) {
    std::vector<double> sorted;
    for (int k = 1; k <= 20; ++k) sorted.push_back(k);
    EXPECT_DOUBLE_EQ(vork::percentile_of_sorted(sorted.data(), 20, 0.95), 19.05);  // rank 18.05 from 0
    EXPECT_EQ(vork::percentile_of_sorted(sorted.data(), 1, 0.95), 1.0);
    EXPECT_TRUE(std::isnan(vork::percentile_of_sorted(sorted.data(), 0, 0.95)));

    const double dz[] = {0.1, -0.2, 0.3, 0.05};
    std::vector<vork::CheckpointRow> rows;
    for (double d : dz) rows.push_back(vork::CheckpointRow{"", 0, 0, 0, "", vork::CheckFlag::ok, 1, d, d});
    // Its dz of 9.0 would change the mean and the maximum if it were let in.
    rows.push_back(vork::CheckpointRow{"", 0, 0, 0, "", vork::CheckFlag::gap, 0, 0, 9.0});  // not counted
    // The fifth row is taken as well, so it has to be left out because of its flag, not because of
    // this selection.
    int take[5] = {1, 1, 1, 1, 1};
    double scratch[5];
    vork::DzFigures f;
    // 0.02 m is the checkpoints' own error. It enters rmse_combined as its square, 0.0004, and
    // leaves the plain RMSE untouched.
    vork::dz_figures(rows.data(), 5, take, 0.02, scratch, &f);
    EXPECT_EQ(f.count, 4);
    // (0.1 - 0.2 + 0.3 + 0.05) / 4 = 0.0625: the mean keeps the signs, so errors up and down
    // cancel, unlike in the RMSE.
    EXPECT_DOUBLE_EQ(f.mean, 0.0625);
    EXPECT_DOUBLE_EQ(f.rmse, std::sqrt((0.01 + 0.04 + 0.09 + 0.0025) / 4));
    double spread = 0;
    for (double d : dz) spread += (d - 0.0625) * (d - 0.0625);
    // The deviation is that of a sample: four values are divided by 3.
    EXPECT_DOUBLE_EQ(f.std_dev, std::sqrt(spread / 3));
    EXPECT_EQ(f.min, -0.2);
    EXPECT_EQ(f.max, 0.3);
    EXPECT_DOUBLE_EQ(f.accuracy_95, 1.96 * f.rmse);
    EXPECT_DOUBLE_EQ(f.rmse_combined, std::sqrt(f.rmse * f.rmse + 0.0004));
    EXPECT_DOUBLE_EQ(f.percentile_95, 0.2 + 0.85 * 0.1);  // |dz| 0.05 0.1 0.2 0.3: rank 2.85
}

TEST(CheckStatistics, QualityLevelsAndLandCover) {
    struct { const char* level; double nva, vva; } const levels[] = {
        {"QL0", 0.05, 0.15}, {"QL1", 0.10, 0.30}, {"QL2", 0.10, 0.30}, {"QL3", 0.20, 0.60}};
    for (const auto& l : levels) {
        vork::CheckRequirement r;
        ASSERT_TRUE(vork::check_requirement_of_level(l.level, &r)) << l.level;
        EXPECT_EQ(r.max_nva_rmse, l.nva) << l.level;
        EXPECT_EQ(r.max_vva_p95, l.vva) << l.level;
    }
    vork::CheckRequirement r;
    EXPECT_FALSE(vork::check_requirement_of_level("QL4", &r));
    // A checkpoint without a group counts as non-vegetated, whereas a word that is not known, such
    // as swamp, is kept apart as unknown and not put into either kind.
    EXPECT_EQ(vork::cover_kind_of(""), vork::CoverKind::non_vegetated);
    EXPECT_EQ(vork::cover_kind_of("Urban"), vork::CoverKind::non_vegetated);
    EXPECT_EQ(vork::cover_kind_of("NVA"), vork::CoverKind::non_vegetated);
    EXPECT_EQ(vork::cover_kind_of("forest"), vork::CoverKind::vegetated);
    EXPECT_EQ(vork::cover_kind_of("VVA"), vork::CoverKind::vegetated);
    EXPECT_EQ(vork::cover_kind_of("swamp"), vork::CoverKind::unknown);
    // The limit itself passes. Without checkpoints there is no verdict even if the figure would
    // meet the limit, and a limit of 0 means that none was asked for.
    EXPECT_EQ(vork::judge_limit(0.1, 5, 0.1), vork::CheckVerdict::pass);
    EXPECT_EQ(vork::judge_limit(0.1000001, 5, 0.1), vork::CheckVerdict::fail);
    EXPECT_EQ(vork::judge_limit(0.1, 0, 0.1), vork::CheckVerdict::no_data);
    EXPECT_EQ(vork::judge_limit(0.1, 5, 0.0), vork::CheckVerdict::not_judged);
}

// ---- The command -------------------------------------------------------------

TEST(CheckCommand, ExitStatusFollowsTheRequirementAndUsageErrorsTouchNothing) {
    Survey s;
    // The ground is 150 units, or 0.15 m, too high: within QL3's 0.20 m and above QL2's 0.10 m, so
    // one survey gives both verdicts.
    vork_test::write_point_file(s.points, vork_test::make_header(1000), plane_survey(150, false));
    vork_test::write_text(s.checkpoints, plane_checkpoints());
    // The options under test go in before the point file, which stays the last argument.
    auto run = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = {"check", "--checkpoints", s.checkpoints, "--threads", "2"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(s.points);
        return vork_test::run_tool(vork_tool::cmd_check, args);
    };
    auto r = run({"--require", "QL3"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Verdict: pass"), std::string::npos) << r.out;
    r = run({"--require", "QL2", "--csv", s.csv});
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(r.out.find("NVA: RMSEz 0.1500 m against 0.100 m of QL2: fail"), std::string::npos) << r.out;
    // A failed verdict is still a finished check, so status 4 comes with a complete table.
    EXPECT_TRUE(vork_test::file_exists(s.csv));
    // The figure of 0.15 m is within the first limit and above the second. One failed limit is
    // enough for status 4. The warning follows from there being only 8 checkpoints.
    r = run({"--max-nva", "0.2", "--max-vva", "0.1"});
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.err.find("fewer than the 30"), std::string::npos) << r.err;
    // Besides values out of range, these name a level together with a limit of its own, and
    // outputs that would overwrite the point file or the checkpoint file.
    const std::vector<std::vector<std::string>> bad = {
        {"--require", "QL9"}, {"--max-edge", "0"}, {"--max-edge", "30"}, {"--require", "QL2", "--max-nva", "0.1"},
        {"--csv", s.points}, {"--summary", s.checkpoints}, {"--bogus"}};
    for (const auto& b : bad) {
        r = run(b);
        EXPECT_EQ(r.status, 2) << b[0];
    }
    r = vork_test::run_tool(vork_tool::cmd_check, {"check", s.points});
    EXPECT_EQ(r.status, 2);
    // The command line is valid here and the file is absent, so the status is 1 for a failed run,
    // not 2 for wrong usage.
    r = vork_test::run_tool(vork_tool::cmd_check, {"check", "--checkpoints", s.dir.file("none.csv"), s.points});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot open checkpoint file"), std::string::npos) << r.err;
}

}  // namespace

namespace {

TEST(CheckCommand, ARunWithCheckpointsGivesBothFiguresInOneSummaryAndJudgesBoth) {
    Survey s;
    vork_test::write_point_file(s.points, vork_test::make_header(1000), plane_survey(150, false));
    vork_test::write_text(s.checkpoints, plane_checkpoints());
    std::string report = s.dir.file("report.txt"), grid = s.dir.file("grid.txt");
    auto r = vork_test::run_tool(vork_tool::cmd_run, {"run", "--quiet", "--report", report, "--grid", grid, "--summary",
                                                      s.summary, "--checkpoints", s.checkpoints, "--require", "QL2",
                                                      s.points});
    // One flightline: the run itself has nothing to judge; the checkpoints fail QL2 (RMSEz 0.15 m).
    EXPECT_EQ(r.status, 4) << r.err;
    std::string json = vork_test::read_text(s.summary);
    // Both parts must be in the one file: the run's own figures and those of the checkpoints,
    // neither written over the other.
    EXPECT_NE(json.find("\"flightlines\""), std::string::npos);
    EXPECT_NE(json.find("\"checkpoints\": {"), std::string::npos) << json;
    EXPECT_NE(json.find("\"nva_verdict\": \"fail\""), std::string::npos);
    r = vork_test::run_tool(vork_tool::cmd_run, {"run", "--checkpoints", s.checkpoints, "jobs", report, grid});
    EXPECT_EQ(r.status, 2);
}

}  // namespace

#include "base/fault.h"
#include "points/point_source.h"

namespace {

// A grid of checkpoints over the extent the twin's header records.
std::string checkpoints_over(const std::string& las) {
    FILE* f = std::fopen(las.c_str(), "rb");
    vork::RunError error{};
    // Zeroed, because the close below also runs when the file could not be opened and
    // point_source_open was never called.
    vork::PointSource source{};
    std::string text = "id x y z\n";
    if (!f || !vork::point_source_open(&source, f, &error)) {
        ADD_FAILURE() << las << ": " << error.text;
    } else {
        const double* lo = source.header.extent_min;
        const double* hi = source.header.extent_max;
        for (int i = 1; i < 8; ++i)
            for (int j = 1; j < 8; ++j) {
                char line[128];
                std::snprintf(line, sizeof line, "G%d_%d %.3f %.3f %.3f\n", i, j, lo[0] + (hi[0] - lo[0]) * i / 8,
                              lo[1] + (hi[1] - lo[1]) * j / 8, 0.5 * (lo[2] + hi[2]));
                text += line;
            }
    }
    vork::point_source_close(&source);
    if (f) std::fclose(f);
    return text;
}

TEST(Check, ALazFileGivesTheTableOfItsUncompressedTwin) {
    std::string laz = std::string(VORK_SHARED_DIR) + "/data/laz/autzen_trim.laz";
    std::string las = std::string(VORK_SHARED_DIR) + "/data/laz/autzen_trim.las";
    if (!vork_test::file_exists(laz)) GTEST_SKIP() << "no " << laz;
    Survey s;
    vork_test::write_text(s.checkpoints, checkpoints_over(las));
    std::vector<int32_t> classes;
    // Classes 0 to 31 are selected, so the comparison does not depend on how the file's points are
    // classified.
    for (int32_t c = 0; c < 32; ++c) classes.push_back(c);
    std::string tables[2];
    int32_t measured = 0;
    for (int k = 0; k < 2; ++k) {
        std::vector<const char*> files = {k ? laz.c_str() : las.c_str()};
        VorkCheckOptions o = options_for(s, files);
        o.classes = classes.data();
        o.class_count = static_cast<int32_t>(classes.size());
        o.csv_path = s.csv.c_str();
        o.thread_count = 0;
        Checked c = run_check(o);
        ASSERT_EQ(c.ok, 1) << c.error;
        measured = c.result.overall.count;
        vork_check(nullptr, &c.result);
        tables[k] = vork_test::read_text(s.csv);
    }
    EXPECT_EQ(tables[0], tables[1]);
    // Two tables without a single height would be equal as well; more than 20 of the 49
    // checkpoints must have been measured. The count is from the second run and holds for both,
    // since the tables agree.
    EXPECT_GT(measured, 20) << tables[0];
}

#ifdef VORK_FAULT_INJECTION
// Every allocation and open of a check made to fail in turn: the call fails
// with a reason and leaves no table behind, or (where the triangulation goes
// on without a speed-up it could not allocate) writes the table of the call
// that failed nothing. The sanitizer build sees that nothing leaks.
TEST(Check, EveryFailingAllocationFailsTheCheckAndLeavesNoTable) {
    Survey s;
    vork_test::write_point_file(s.points, vork_test::make_header(1000), plane_survey(0, true));
    vork_test::write_text(s.checkpoints, plane_checkpoints());
    std::vector<const char*> files = {s.points.c_str()};
    VorkCheckOptions o = options_for(s, files);
    o.csv_path = s.csv.c_str();
    vork::fault_arm(0);
    // A number far above what a check reaches: the calls are counted and none fails. The count has
    // to be taken before the counter is set back to 0.
    vork::fault_arm(1000000000);
    Checked first = run_check(o);
    long calls = vork::fault_calls();
    vork::fault_arm(0);
    ASSERT_EQ(first.ok, 1) << first.error;
    vork_check(nullptr, &first.result);
    std::string table = vork_test::read_text(s.csv);
    // Without a fair number of counted calls the loop below would test next to nothing and still
    // pass.
    ASSERT_GT(calls, 10);
    for (long n = 1; n <= calls; ++n) {
        // The table of an earlier turn is removed first, so a file found afterwards was written by
        // this call.
        std::remove(s.csv.c_str());
        vork::fault_arm(n);
        Checked c = run_check(o);
        // Switched off before the results are looked at, so that the failure cannot strike in the
        // release or in the test's own work.
        vork::fault_arm(0);
        vork_check(nullptr, &c.result);
        if (c.ok) {
            EXPECT_EQ(vork_test::read_text(s.csv), table) << "call " << n;
            continue;
        }
        EXPECT_FALSE(c.error.empty()) << n;
        EXPECT_FALSE(vork_test::file_exists(s.csv)) << n;
    }
}
#endif

}  // namespace
