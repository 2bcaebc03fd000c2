// Writes the seed corpora of the fuzz targets: a few small, well-formed
// inputs per target (job lists, point files, LAS files, whole runs) from
// which the fuzzers mutate. Usage: fuzz_seeds <corpus directory>; it fills
// <dir>/fuzz_job_list, <dir>/fuzz_point_file, <dir>/fuzz_las, <dir>/fuzz_run.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "las_fixture.h"
#include "base/point_file.h"

namespace {

using Bytes = std::vector<uint8_t>;

template <typename T>
void append(Bytes* out, const T& value) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&value);
    out->insert(out->end(), p, p + sizeof value);
}

int write_seed(const std::string& dir, const std::string& name, const Bytes& bytes) {
    mkdir(dir.c_str(), 0755);
    std::string path = dir + "/" + name;
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) {
        std::perror(path.c_str());
        return 0;
    }
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), out);
    return std::fclose(out) == 0;
}

Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }

struct Pt {
    int32_t x, y, z;
    uint8_t point_class;
    uint16_t line;
};

// Two overlapping flightlines, each a lattice of n × n points `spacing`
// units apart, the second shifted by half a step and raised by `dz` units.
std::vector<Pt> two_lines(int32_t x0, int32_t y0, int n, int32_t spacing, int32_t dz) {
    std::vector<Pt> pts;
    for (int line = 0; line < 2; ++line)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                pts.push_back({x0 + i * spacing + line * spacing / 2, y0 + j * spacing + line * spacing / 2,
                               1000 + line * dz + (i * 7 + j * 3) % 5, static_cast<uint8_t>(i % 3 == 2 ? 1 : 2),
                               static_cast<uint16_t>(line + 1)});
    return pts;
}

Bytes point_file(const std::vector<Pt>& pts, int32_t units_per_metre, int32_t tag_flag) {
    vork::PointFileHeader h;
    std::memset(&h, 0, sizeof h);
    h.record_count = static_cast<int32_t>(pts.size());
    h.units_per_metre = units_per_metre;
    h.x_offset = 500.0;
    h.y_offset = -300.0;
    h.tag_flag = tag_flag;
    Bytes out;
    append(&out, h);
    for (const Pt& p : pts) {
        vork::PointRecord r;
        std::memset(&r, 0, sizeof r);
        r.x = p.x;
        r.y = p.y;
        r.z = p.z;
        r.point_class = p.point_class;
        r.line = p.line;
        append(&out, r);
        if (tag_flag > 0) append(&out, int32_t{0x7a7a7a7a});
    }
    return out;
}

// The compact form of fuzz_run: units byte, then int16 dx, dy, z, class, line.
Bytes compact_points(const std::vector<Pt>& pts, uint8_t units_index) {
    Bytes out{units_index};
    for (const Pt& p : pts) {
        append(&out, static_cast<int16_t>(p.x));
        append(&out, static_cast<int16_t>(p.y));
        append(&out, static_cast<int16_t>(p.z));
        out.push_back(p.point_class);
        out.push_back(static_cast<uint8_t>(p.line));
    }
    return out;
}

// A LAS file of a small survey, with the fixture's awkward sample points
// (extreme coordinates, flightline 65535) when `samples` is set.
Bytes las_file(int version_minor, int point_format, int plain_vlrs, bool laszip, bool samples = true) {
    las_fixture::LasSpec spec;
    spec.version_minor = version_minor;
    spec.point_format = point_format;
    spec.plain_vlrs = plain_vlrs;
    spec.laszip_vlr = laszip;
    if (samples) spec.points = las_fixture::sample_points();
    for (const Pt& p : two_lines(0, 0, 4, 150, 20))
        spec.points.push_back({p.x, p.y, p.z, p.point_class, p.line});
    return las_fixture::las_bytes(spec);
}

int write_job_lists(const std::string& dir) {
    return write_seed(dir, "one_entry", text("B survey/block1.bin\n")) &&
           write_seed(dir, "entries_and_words",
                      text("Bin 3\nBfile a.bin\nBfileS skipped\nBxxxx b.bin\nbfile c.bin\nBINARY d.bin\n")) &&
           write_seed(dir, "path_like_keyword", text("B Bfile\tB\r\nB  \v\fB /x/y\n")) &&
           write_seed(dir, "keyword_last", text("words 12 3.5\nB"));
}

int write_point_files(const std::string& dir) {
    std::vector<Pt> survey = two_lines(100000, 200000, 6, 200, 15);
    std::vector<Pt> one = {{5, 6, 7, 2, 0}};
    return write_seed(dir, "survey_tagged", point_file(survey, 100, 1)) &&
           write_seed(dir, "survey_untagged", point_file(survey, 100, 0)) &&
           write_seed(dir, "one_point", point_file(one, 1000, 1)) &&
           write_seed(dir, "no_points", point_file({}, 100, 1)) &&
           write_seed(dir, "las_1_2_format_1", las_file(2, 1, 0, false));
}

int write_las_files(const std::string& dir) {
    return write_seed(dir, "v1_0_format_0", las_file(0, 0, 0, false)) &&
           write_seed(dir, "v1_2_format_3_vlrs", las_file(2, 3, 2, false)) &&
           write_seed(dir, "v1_3_format_5", las_file(3, 5, 0, false)) &&
           write_seed(dir, "v1_4_format_6", las_file(4, 6, 1, false)) &&
           write_seed(dir, "v1_4_format_10_laszip", las_file(4, 10, 0, true));
}

int write_runs(const std::string& dir) {
    // Settings bytes: cell size index, dz limit index, class count | compact
    // (4) | twice (8), then three classes.
    std::vector<Pt> survey = two_lines(0, 0, 9, 200, 12);
    Bytes compact_run = {3, 2, 4 | 2, 2, 1, 0};
    Bytes compact = compact_points(survey, 2);
    compact_run.insert(compact_run.end(), compact.begin(), compact.end());
    Bytes twice_run = {0, 1, 8 | 4 | 1, 2, 0, 0};
    twice_run.insert(twice_run.end(), compact.begin(), compact.end());
    Bytes raw_run = {4, 3, 1, 2, 0, 0};
    Bytes file = point_file(two_lines(300000, 700000, 8, 180, 9), 100, 1);
    raw_run.insert(raw_run.end(), file.begin(), file.end());
    Bytes las_run = {1, 1, 1, 2, 0, 0};
    Bytes las = las_file(2, 1, 0, false, false);
    las_run.insert(las_run.end(), las.begin(), las.end());
    return write_seed(dir, "compact_survey", compact_run) && write_seed(dir, "compact_twice", twice_run) &&
           write_seed(dir, "raw_survey", raw_run) && write_seed(dir, "las_survey", las_run);
}

int write_checkpoint_files(const std::string& dir) {
    auto text = [](const char* t) { return Bytes(t, t + std::strlen(t)); };
    return write_seed(dir, "header_comma", text("id,x,y,z,group\nA,1.5,2.5,3.5,open\nB,4,5,6,forest\n")) &&
           write_seed(dir, "semicolon_decimal_comma", text("Point;Northing;Easting;Elevation\r\nC7;6000,25;500,5;12,1\r\n")) &&
           write_seed(dir, "spaces_xyz", text("# survey\n1 2 3\n4 5 6\n")) &&
           write_seed(dir, "tab_quoted", text("\"id\"\t\"x\"\t\"y\"\t\"z\"\n\"CP 1\"\t1\t2\t3\n"));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    std::string root = argv[1];
    mkdir(root.c_str(), 0755);
    int ok = write_job_lists(root + "/fuzz_job_list") && write_point_files(root + "/fuzz_point_file") &&
             write_las_files(root + "/fuzz_las") && write_runs(root + "/fuzz_run") && write_checkpoint_files(root + "/fuzz_checkpoints");
    return ok ? 0 : 1;
}
