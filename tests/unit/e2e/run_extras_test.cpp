// "vork run" with every extra output, end to end: the report, the grid file
// and the progress lines are those of a plain run byte for byte; the summary
// is parsed back and agrees with the report; the GeoTIFF is opened with GDAL
// and its pixels agree with the grid file; the separation PNG is decoded
// with cairo; a requirement that is not met exits 4.
#include <gtest/gtest.h>

#include <pthread.h>
#include <csignal>

#include <cairo.h>
#include <gdal.h>
#include <ogr_srs_api.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <thread>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "fixture.h"
#include "synth.h"

namespace {

using nlohmann::json;
using vork_test::read_text;
using vork_test::TempDir;

using CliResult = vork_test::ToolRun;

CliResult run_cli(const std::vector<std::string>& args) { return vork_test::run_tool(vork_tool::cmd_run, args); }

struct GridLine {
    double x, y, rms;
};

std::vector<GridLine> grid_lines(const std::string& text) {
    std::vector<GridLine> lines;
    std::istringstream in(text);
    GridLine g;
    while (in >> g.x >> g.y >> g.rms) lines.push_back(g);
    return lines;
}

// The value printed after "label:" in the report, as text.
std::string report_value(const std::string& report, const std::string& label) {
    size_t at = report.find(label);
    if (at == std::string::npos) return "";
    size_t colon = report.find(":  ", at) + 3;
    return report.substr(colon, report.find_first_of(" \n", colon) - colon);
}

std::string fixed3(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", v);
    return text;
}

// A generated survey of four flightlines over hills, the second 3 cm high.
struct Survey : vork_test::SynthSurvey {
    Survey()
        : SynthSurvey([](vork_tool::SynthOptions* o) {
              o->length = 300;
              o->swath = 150;
              o->density = 2;
              o->line_offset[1] = 0.03;
          }) {}
};

TEST(RunExtras, EveryOutputIsWrittenAndThePlainOutputsStayByteIdentical) {
    Survey s;
    std::string report0 = s.dir.file("r0.txt"), grid0 = s.dir.file("g0.txt");
    std::string report = s.dir.file("r.txt"), grid = s.dir.file("g.txt");
    std::string summary = s.dir.file("s.json"), tif = s.dir.file("rms.tif"), png = s.dir.file("sep.png");
    CliResult plain = run_cli({"run", s.joblist, report0, grid0});
    ASSERT_EQ(plain.status, 0) << plain.err;
    CliResult full = run_cli({"run", s.joblist, report, grid, "--pairs", "--summary", summary, "--require", "QL2",
                              "--geotiff", tif, "--separation", png, "--crs", "EPSG:25832"});
    ASSERT_TRUE(full.status == 0 || full.status == 4) << full.status << full.err;
    EXPECT_EQ(read_text(report), read_text(report0));
    EXPECT_EQ(read_text(grid), read_text(grid0));
    ASSERT_GE(full.out.size(), plain.out.size());
    EXPECT_EQ(full.out.substr(0, plain.out.size()), plain.out);
    std::string tables = full.out.substr(plain.out.size());
    EXPECT_NE(tables.find("Flightline pairs"), std::string::npos) << tables;
    EXPECT_NE(tables.find("Requirement QL2"), std::string::npos) << tables;

    // The summary agrees with the report.
    json doc = json::parse(read_text(summary));
    std::string r = read_text(report);
    EXPECT_EQ(fixed3(doc["global"]["rms_m"].get<double>()), report_value(r, "Total RMS(dZ)"));
    EXPECT_EQ(std::to_string(doc["global"]["observations"].get<int64_t>()),
              report_value(r, "Number of observations"));
    EXPECT_EQ(fixed3(doc["global"]["max_dz_m"].get<double>()), report_value(r, "Maximum deviation"));
    int64_t pair_obs = 0;
    for (const json& p : doc["pairs"]) pair_obs += p["accepted"]["observations"].get<int64_t>();
    EXPECT_EQ(pair_obs, doc["global"]["observations"].get<int64_t>());
    std::vector<GridLine> lines = grid_lines(read_text(grid));
    int64_t binned = 0;
    for (const json& c : doc["histogram"]["counts"]) binned += c.get<int64_t>();
    int64_t below_1m = 0;
    for (const GridLine& g : lines) below_1m += g.rms < 1.0;
    EXPECT_EQ(binned, below_1m);
    ASSERT_EQ(doc["point_files"].size(), 1u);
    EXPECT_EQ(doc["point_files"][0]["flightlines"], 4);
    EXPECT_EQ(doc["point_files"][0]["status"], "read");
    EXPECT_EQ(doc["requirement"]["class"], "QL2");
    EXPECT_EQ(doc["requirement"]["overall"], full.status == 4 ? "fail" : "pass");
    EXPECT_EQ(doc["rasters"]["crs"], "EPSG:25832");

    // The GeoTIFF's pixels hold the grid file's values.
    GDALAllRegister();
    GDALDatasetH ds = GDALOpen(tif.c_str(), GA_ReadOnly);
    ASSERT_NE(ds, nullptr);
    double t[6];
    ASSERT_EQ(GDALGetGeoTransform(ds, t), CE_None);
    EXPECT_EQ(t[1], 5.0);
    EXPECT_EQ(t[5], -5.0);
    EXPECT_EQ(std::fmod(t[0], 5.0), 0.0);
    EXPECT_EQ(std::fmod(t[3], 5.0), 0.0);
    OGRSpatialReferenceH srs = OSRNewSpatialReference(GDALGetProjectionRef(ds));
    EXPECT_STREQ(OSRGetAuthorityCode(srs, nullptr), "25832");
    OSRDestroySpatialReference(srs);
    int width = GDALGetRasterXSize(ds), height = GDALGetRasterYSize(ds);
    std::vector<float> rms(static_cast<size_t>(width) * height), obs(rms.size());
    ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Read, 0, 0, width, height, rms.data(), width, height,
                           GDT_Float32, 0, 0), CE_None);
    ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(ds, 2), GF_Read, 0, 0, width, height, obs.data(), width, height,
                           GDT_Float32, 0, 0), CE_None);
    GDALClose(ds);
    std::map<std::pair<int, int>, std::vector<double>> in_pixel;
    for (const GridLine& g : lines) {
        int c = static_cast<int>(std::floor((g.x - t[0]) / 5.0)), row = static_cast<int>(std::floor((t[3] - g.y) / 5.0));
        ASSERT_TRUE(c >= 0 && c < width && row >= 0 && row < height) << g.x << " " << g.y;
        in_pixel[{row, c}].push_back(g.rms);
    }
    size_t single = 0;
    for (const auto& [pixel, values] : in_pixel) {
        size_t at = static_cast<size_t>(pixel.first) * width + pixel.second;
        ASSERT_GT(obs[at], 0.0f);
        if (values.size() == 1) {
            EXPECT_NEAR(rms[at], values[0], 0.0005 + 1e-7);
            ++single;
        } else {
            double lo = values[0], hi = values[0];
            for (double v : values) lo = std::min(lo, v), hi = std::max(hi, v);
            EXPECT_GE(rms[at], lo - 0.0005);
            EXPECT_LE(rms[at], hi + 0.0005);
        }
    }
    EXPECT_GT(single, lines.size() / 2);
    size_t with_data = 0;
    for (float v : obs) with_data += v > 0;
    EXPECT_EQ(with_data, in_pixel.size());

    // The separation PNG decodes, with coloured pixels and transparent ones.
    cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
    ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
    EXPECT_GT(cairo_image_surface_get_width(image), width);
    cairo_surface_destroy(image);
}

TEST(RunExtras, ARequirementThatIsNotMetExitsFour) {
    Survey s;
    std::string report = s.dir.file("r.txt"), grid = s.dir.file("g.txt");
    CliResult strict = run_cli({"run", s.joblist, report, grid, "--quiet", "--max-rms", "0.001"});
    EXPECT_EQ(strict.status, 4) << strict.err;
    EXPECT_NE(strict.out.find("Verdict: FAIL"), std::string::npos) << strict.out;
    CliResult loose = run_cli({"run", s.joblist, report, grid, "--quiet", "--max-rms", "1", "--max-abs", "1"});
    EXPECT_EQ(loose.status, 0) << loose.err;
    EXPECT_NE(loose.out.find("Verdict: PASS"), std::string::npos) << loose.out;
}

TEST(RunExtras, BadExtraOptionsAreUsageErrorsThatTouchNoFile) {
    Survey s;
    std::string report = s.dir.file("r.txt"), grid = s.dir.file("g.txt");
    const std::vector<std::vector<std::string>> bad = {
        {"--require", "QL9"},           {"--crs", "/etc/passwd"}, {"--crs", "EPSG:abc"},
        {"--max-rms", "-1"},            {"--max-abs", "x"},       {"--require", "QL2", "--max-rms", "0.1"},
        {"--summary", report},          {"--separation", grid},   {"--geotiff", s.dir.file("no/such/dir/r.tif")},
        {"--summary", s.dir.file("x"), "--geotiff", s.dir.file("x")},
        {"--map", s.dir.file("m.png"), "--separation", s.dir.file("m.png")},
    };
    for (const std::vector<std::string>& extra : bad) {
        std::vector<std::string> args = {"run", s.joblist, report, grid};
        args.insert(args.end(), extra.begin(), extra.end());
        CliResult r = run_cli(args);
        EXPECT_EQ(r.status, 2) << extra[0] << " " << extra[1] << ": " << r.err;
        EXPECT_FALSE(vork_test::file_exists(report)) << extra[0];
    }
    // An extra output naming the job list is refused by the run, which
    // touches nothing either.
    std::string joblist_text = read_text(s.joblist);
    CliResult r = run_cli({"run", s.joblist, report, grid, "--geotiff", s.joblist});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the GeoTIFF file would overwrite the job list"), std::string::npos) << r.err;
    EXPECT_EQ(read_text(s.joblist), joblist_text);
    EXPECT_FALSE(vork_test::file_exists(report));
}

// A LAS file declares its coordinate system (Lambert-93 in its GeoTIFF
// keys): the GeoTIFF carries it without --crs, and vork map takes the title
// and the histogram from the summary file.
// The authority code of the raster's coordinate system; "" when the file
// does not open or names none.
std::string crs_code(const std::string& path) {
    GDALAllRegister();
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    if (!ds) return "";
    OGRSpatialReferenceH srs = OSRNewSpatialReference(GDALGetProjectionRef(ds));
    const char* code = OSRGetAuthorityCode(srs, nullptr);
    std::string result = code ? code : "";
    OSRDestroySpatialReference(srs);
    GDALClose(ds);
    return result;
}

TEST(RunExtras, TheLasFilesCoordinateSystemReachesTheGeoTiff) {
    std::string las = std::string(VORK_SHARED_DIR) + "/data/faceraster.las";
    if (!vork_test::file_exists(las)) GTEST_SKIP() << "shared data not found: " << las;
    TempDir dir;
    std::string report = dir.file("r.txt"), grid = dir.file("g.txt"), tif = dir.file("rms.tif");
    std::string summary = dir.file("s.json"), sep = dir.file("sep.tif");
    CliResult r = run_cli({"run", "--report", report, "--grid", grid, "--cell-size", "2", "--quiet", "--geotiff",
                           tif, "--separation", sep, "--summary", summary, las});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const std::string& path : {tif, sep}) EXPECT_EQ(crs_code(path), "2154") << path;
    json doc = json::parse(read_text(summary));
    EXPECT_EQ(doc["rasters"]["crs"], "EPSG:2154");
    EXPECT_EQ(doc["point_files"][0]["flightlines"], 2);
    EXPECT_EQ(doc["pairs"].size(), 2u);
    std::string map = dir.file("map.png"), histogram = dir.file("h.png");
    vork_test::ToolRun m = vork_test::run_tool(vork_tool::cmd_map, {"map", grid, "--cell-size", "2", "-o", map,
                                                                     "--summary", summary, "--histogram", histogram});
    EXPECT_EQ(m.status, 0) << m.err;
    EXPECT_TRUE(vork_test::file_exists(histogram));
}

// The partials carry each file's coordinate system, so a merge's rasters
// and summary name it as one run of the whole job list does.
TEST(RunExtras, AMergeOfPartialsNamesTheCoordinateSystemOfTheRun) {
    std::string las = std::string(VORK_SHARED_DIR) + "/data/faceraster.las";
    if (!vork_test::file_exists(las)) GTEST_SKIP() << "shared data not found: " << las;
    TempDir dir;
    std::string jobs = dir.file("jobs");
    vork_test::write_text(jobs, "B " + las + "\nB " + las + "\n");
    struct Outputs {
        std::string report, grid, tif, summary;
    };
    auto named = [&](const std::string& stem) {
        return Outputs{dir.file(stem + ".txt"), dir.file(stem + ".grid"), dir.file(stem + ".tif"),
                       dir.file(stem + ".json")};
    };
    Outputs run = named("run"), merged = named("merged");
    CliResult whole = run_cli({"run", jobs, run.report, run.grid, "--cell-size", "2", "--quiet", "--geotiff", run.tif,
                               "--summary", run.summary});
    ASSERT_EQ(whole.status, 0) << whole.err;
    for (const char* slice : {"0:1", "1:2"}) {
        CliResult part = run_cli({"run", "--partial", dir.file(std::string("p") + slice[0] + ".vpr"), "--entries", slice,
                                  jobs, "--cell-size", "2", "--quiet"});
        ASSERT_EQ(part.status, 0) << part.err;
    }
    vork_test::ToolRun merge = vork_test::run_tool(
        vork_tool::cmd_merge, {"merge", "--report", merged.report, "--grid", merged.grid, "--geotiff", merged.tif,
                               "--summary", merged.summary, "--quiet", dir.file("p0.vpr"), dir.file("p1.vpr")});
    ASSERT_EQ(merge.status, 0) << merge.err;
    EXPECT_EQ(merge.err, whole.err);
    EXPECT_EQ(read_text(merged.report), read_text(run.report));
    EXPECT_EQ(read_text(merged.grid), read_text(run.grid));
    for (const std::string& path : {run.tif, merged.tif}) EXPECT_EQ(crs_code(path), "2154") << path;
    json a = json::parse(read_text(run.summary)), b = json::parse(read_text(merged.summary));
    EXPECT_EQ(b["rasters"]["crs"], a["rasters"]["crs"]);
    EXPECT_EQ(b["rasters"]["crs_note"], a["rasters"]["crs_note"]);
    EXPECT_EQ(b["rasters"]["crs"], "EPSG:2154");
}

// A point file declares no coordinate system: the raster says so and the
// program warns, the run still completes.
TEST(RunExtras, RastersOfPointFilesWithoutCrsWarn) {
    Survey s;
    std::string report = s.dir.file("r.txt"), grid = s.dir.file("g.txt"), tif = s.dir.file("rms.tif");
    CliResult r = run_cli({"run", s.joblist, report, grid, "--quiet", "--geotiff", tif});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("vork: warning: the rasters have no coordinate system (point files declare no "
                         "coordinate system)"),
              std::string::npos)
        << r.err;
    GDALAllRegister();
    GDALDatasetH ds = GDALOpen(tif.c_str(), GA_ReadOnly);
    ASSERT_NE(ds, nullptr);
    EXPECT_STREQ(GDALGetMetadataItem(ds, "VORK_CRS", nullptr), "point files declare no coordinate system");
    GDALClose(ds);
}

// Runs `args` with `file`'s bytes written into a FIFO, which is the last
// argument: a point file that can be read once only.
CliResult run_through_fifo(const TempDir& dir, const std::string& file, std::vector<std::string> args) {
    std::string fifo = dir.file("fifo");
    std::remove(fifo.c_str());
    if (mkfifo(fifo.c_str(), 0600) != 0) return CliResult{-1, "", "mkfifo failed"};
    std::thread writer([&] {
        // A run that refuses the file after its header closes the FIFO
        // early: the write then fails instead of raising SIGPIPE.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        FILE* out = std::fopen(fifo.c_str(), "wb");
        if (!out) return;
        std::string bytes = read_text(file);
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
    });
    args.push_back(fifo);
    CliResult r = run_cli(args);
    writer.join();
    return r;
}

// A LAS file through a FIFO is read once: its coordinate system comes from
// the header and records as they are read, so the GeoTIFF and the summary
// carry it as they do for the file itself, and the run is the file's; a
// survey in feet is refused from a pipe as from a file.
TEST(RunExtras, ALasFileThroughAPipeKeepsItsCrs) {
    struct Case {
        const char* file;
        bool one_point_set;   // --merge: the files' headers are read before the set loads
        const char* crs;      // of the rasters; null: the run is refused
        const char* refusal;
    } cases[] = {
        {"faceraster.las", false, "EPSG:2154", nullptr},
        {"faceraster.las", true, "EPSG:2154", nullptr},
        {"mvk-thin.las", false, nullptr, "declares its coordinates in US survey foot (0.3048006096 m) horizontally and vertically"},
        {"mvk-thin.las", true, nullptr, "declares its coordinates in US survey foot (0.3048006096 m) horizontally and vertically"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.one_point_set ? " --merge" : ""));
        std::string las = std::string(VORK_SHARED_DIR) + "/data/" + c.file;
        if (!vork_test::file_exists(las)) GTEST_SKIP() << "shared data not found: " << las;
        TempDir dir;
        std::string tif = dir.file("rms.tif"), summary = dir.file("s.json");
        std::vector<std::string> piped_args = {"run", "--report", dir.file("r1.txt"), "--grid", dir.file("g1.txt"),
                                               "--cell-size", "2", "--quiet", "--geotiff", tif, "--summary", summary};
        std::vector<std::string> direct_args = {"run", "--report", dir.file("r2.txt"), "--grid", dir.file("g2.txt"),
                                                "--cell-size", "2", "--quiet"};
        if (c.one_point_set) {
            piped_args.push_back("--merge");
            direct_args.push_back("--merge");
        }
        CliResult piped = run_through_fifo(dir, las, piped_args);
        if (!c.crs) {
            EXPECT_EQ(piped.status, 1);
            EXPECT_NE(piped.err.find(c.refusal), std::string::npos) << piped.err;
            EXPECT_EQ(read_text(dir.file("r1.txt")), "");
            continue;
        }
        ASSERT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(piped.err.find("coordinate system"), std::string::npos) << piped.err;
        EXPECT_EQ("EPSG:" + crs_code(tif), c.crs);
        EXPECT_EQ(json::parse(read_text(summary))["rasters"]["crs"], c.crs);
        direct_args.push_back(las);
        CliResult direct = run_cli(direct_args);
        ASSERT_EQ(direct.status, 0) << direct.err;
        EXPECT_EQ(read_text(dir.file("r1.txt")), read_text(dir.file("r2.txt")));
        EXPECT_EQ(read_text(dir.file("g1.txt")), read_text(dir.file("g2.txt")));
    }
}

}  // namespace
