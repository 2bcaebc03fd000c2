// A second survey for timing runs against other programs, unlike the one of
// "vork synth" (buildings, trees, a lake, hills): bare ground of a sum of
// sines (about ±10 m) under four parallel swaths along y with 30 % side
// overlap, flown north and south in turn, each scanned zig-zag across
// track at 8 points per square metre, every point shifted by up to 0.3 of
// the point spacing along and across track. All points are ground (class
// 2), in acquisition order, in one point file with its job list:
//
//   vork_swath_survey OUTDIR POINTS [SEED]
//
// POINTS is the total the four swaths share; it sets the length of the
// area. Same arguments, same bytes.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "base/point_file.h"

namespace {

constexpr int32_t kLines = 4;
constexpr double kSwathMetres = 300.0;
constexpr double kSideOverlap = 0.3;
constexpr double kDensity = 8.0;  // points per square metre and flightline
constexpr double kJitter = 0.3;   // of the spacing, either way, on both axes
constexpr double kNoiseMetres = 0.01;
constexpr double kBaseMetres = 100.0;
constexpr int32_t kUnitsPerMetre = 100;
constexpr uint8_t kClassGround = 2;

uint64_t mix64(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

struct Rng {
    uint64_t state;
};

double rng_unit(Rng* r) {
    r->state += 0x9e3779b97f4a7c15ull;
    return static_cast<double>(mix64(r->state) >> 11) * 0x1.0p-53;
}

// Gaussian by Box-Muller from two uniforms.
double rng_gauss(Rng* r) {
    double u1 = rng_unit(r), u2 = rng_unit(r);
    return std::sqrt(-2.0 * std::log(1.0 - u1)) * std::cos(6.283185307179586 * u2);
}

// Ground height in metres: four waves of 4, 3, 2 and 1 m across the area.
double ground(double x, double y) {
    const double tau = 6.283185307179586;
    return kBaseMetres + 4.0 * std::sin(tau * x / 230.0) + 3.0 * std::sin(tau * y / 170.0) +
           2.0 * std::sin(tau * (x + y) / 97.0) + 1.0 * std::sin(tau * (x - 2.0 * y) / 41.0);
}

struct Layout {
    double spacing;      // nominal point spacing, metres
    int64_t scan_points; // points of one scan line across the swath
    double across_step;  // spacing along a scan line
    double along_step;   // advance of the aircraft per scan line
    int64_t scans;       // scan lines per flightline
    double length;       // along-track length of the area
};

Layout layout_for(int64_t points) {
    Layout l;
    l.spacing = 1.0 / std::sqrt(kDensity);
    l.scan_points = std::llround(kSwathMetres / l.spacing);
    l.across_step = kSwathMetres / static_cast<double>(l.scan_points);
    l.along_step = 1.0 / (kDensity * l.across_step);
    int64_t per_line = points / kLines;
    l.scans = per_line / l.scan_points;
    if (l.scans < 1) l.scans = 1;
    l.length = static_cast<double>(l.scans) * l.along_step;
    return l;
}

// The points of flightline `index` (0-based) appended to out.
void scan_line(const Layout& l, int32_t index, uint64_t seed, std::vector<vork::PointRecord>* out) {
    Rng rng{mix64(seed * 0x100000001b3ull + static_cast<uint64_t>(index) + 1)};
    int north = index % 2 == 0;
    double centre_x = 0.5 * kSwathMetres + index * (1.0 - kSideOverlap) * kSwathMetres;
    double dir_y = north ? 1.0 : -1.0;
    double start_y = north ? 0.0 : l.length;
    double half = 0.5 * kSwathMetres;
    int64_t n = l.scan_points;
    for (int64_t k = 0; k < l.scans; ++k) {
        for (int64_t jj = 0; jj < n; ++jj) {
            int64_t j = k % 2 == 0 ? jj : n - 1 - jj;  // left to right, then back
            double s = (static_cast<double>(j) + 0.5) * l.across_step - half;
            double t = (static_cast<double>(k) + (static_cast<double>(jj) + 0.5) / static_cast<double>(n)) *
                       l.along_step;
            s += (2.0 * rng_unit(&rng) - 1.0) * kJitter * l.across_step;
            t += (2.0 * rng_unit(&rng) - 1.0) * kJitter * l.along_step;
            // Flying south, the swath's right hand points west.
            double x = centre_x + dir_y * s;
            double y = start_y + dir_y * t;
            double z = ground(x, y) + kNoiseMetres * rng_gauss(&rng);
            vork::PointRecord r;
            std::memset(&r, 0, sizeof r);
            r.x = static_cast<int32_t>(std::llround(x * kUnitsPerMetre));
            r.y = static_cast<int32_t>(std::llround(y * kUnitsPerMetre));
            r.z = static_cast<int32_t>(std::llround(z * kUnitsPerMetre));
            r.point_class = kClassGround;
            r.line = static_cast<uint16_t>(index + 1);
            out->push_back(r);
        }
    }
}

int write_all(FILE* f, const void* data, size_t bytes) { return std::fwrite(data, 1, bytes, f) == bytes; }

// Writes path through a temporary name, so that a failed run leaves no file
// that looks complete.
int write_file(const std::string& path, const void* head, size_t head_bytes, const void* body, size_t body_bytes) {
    std::string temp = path + ".part";
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) return 0;
    int ok = write_all(f, head, head_bytes) && (body_bytes == 0 || write_all(f, body, body_bytes));
    ok = std::fclose(f) == 0 && ok;
    if (ok) ok = std::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) std::remove(temp.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: vork_swath_survey OUTDIR POINTS [SEED]\n");
        return 2;
    }
    std::string dir = argv[1];
    char* end = nullptr;
    long long points = std::strtoll(argv[2], &end, 10);
    if (*end != '\0' || points < 1000 || points > 2000000000LL) {
        std::fprintf(stderr, "vork_swath_survey: POINTS must be a whole number from 1000 to 2000000000\n");
        return 2;
    }
    uint64_t seed = argc == 4 ? std::strtoull(argv[3], nullptr, 10) : 1;
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "vork_swath_survey: cannot create %s: %s\n", dir.c_str(), std::strerror(errno));
        return 1;
    }
    Layout l = layout_for(points);
    std::vector<vork::PointRecord> records;
    records.reserve(static_cast<size_t>(kLines * l.scans * l.scan_points));
    for (int32_t i = 0; i < kLines; ++i) scan_line(l, i, seed, &records);

    vork::PointFileHeader h;
    std::memset(&h, 0, sizeof h);
    h.record_count = static_cast<int32_t>(records.size());
    h.units_per_metre = kUnitsPerMetre;
    std::string survey = dir + "/survey.bin";
    std::string joblist = "B " + survey + "\n";
    if (!write_file(survey, &h, sizeof h, records.data(), records.size() * sizeof(vork::PointRecord)) ||
        !write_file(dir + "/joblist", joblist.data(), joblist.size(), nullptr, 0)) {
        std::fprintf(stderr, "vork_swath_survey: cannot write the survey into %s\n", dir.c_str());
        return 1;
    }
    std::printf("%zu points of %d flightlines, %.1f m along track; job list %s/joblist\n", records.size(),
                kLines, l.length, dir.c_str());
    return 0;
}
