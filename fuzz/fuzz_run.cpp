// Fuzz target: a whole run. The first bytes choose the settings (cell size,
// dz limit, classes) and how the rest is read: as the bytes of a point file,
// or as compact points that always make a well-formed point file, so that the
// fuzzer reaches the comparison of squares as well as the loader. The job
// list names the point file once or twice. A failed run must leave the
// report empty (or not create it) and give a reason; a completed run must
// write a report.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "base/point_file.h"
#include "vork.h"

namespace {

constexpr size_t kSettingsBytes = 6;
constexpr size_t kCompactPointBytes = 8;

const float kCellSizes[16] = {0.5f, 1.0f, 2.0f, 2.5f, 5.0f, 10.0f, 20.0f, 50.0f,
                              100.0f, 0.25f, 0.05f, 1000.0f, 1e6f, 1e-30f, 0.0f, -1.0f};
const float kDzLimits[8] = {0.1f, 0.5f, 1.0f, 5.0f, 100.0f, 1e30f, 0.0f, -1.0f};
const int32_t kUnitsPerMetre[4] = {1, 10, 100, 1000};

struct Paths {
    std::string dir, points, joblist, report, grid;
};
Paths g_paths;

void remove_files() {
    unlink(g_paths.points.c_str());
    unlink(g_paths.joblist.c_str());
    unlink(g_paths.report.c_str());
    unlink(g_paths.grid.c_str());
    rmdir(g_paths.dir.c_str());
}

void write_file(const std::string& path, const void* bytes, size_t size) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) std::abort();
    if (size && std::fwrite(bytes, 1, size, out) != size) std::abort();
    if (std::fclose(out) != 0) std::abort();
}

std::string read_file(const std::string& path) {
    std::string text;
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) return text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, n);
    std::fclose(in);
    return text;
}

template <typename T>
void append(std::string* out, T value) {
    out->append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Compact points: a byte choosing the units per metre, then per point int16
// x and y offsets from a base, int16 z, the class and the flightline (0 to 3).
std::string compact_point_file(const uint8_t* data, size_t size) {
    vork::PointFileHeader header;
    std::memset(&header, 0, sizeof header);
    header.units_per_metre = size ? kUnitsPerMetre[data[0] & 3] : 100;
    header.tag_flag = size && (data[0] & 4) ? 0 : 1;
    if (size) ++data, --size;
    size_t count = size / kCompactPointBytes;
    header.record_count = static_cast<int32_t>(count);
    std::string out;
    append(&out, header);
    for (size_t i = 0; i < count; ++i, data += kCompactPointBytes) {
        vork::PointRecord r;
        std::memset(&r, 0, sizeof r);
        int16_t dx, dy, z;
        std::memcpy(&dx, data, 2);
        std::memcpy(&dy, data + 2, 2);
        std::memcpy(&z, data + 4, 2);
        r.x = 1000000 + dx;
        r.y = 2000000 + dy;
        r.z = z;
        r.point_class = data[6];
        r.line = static_cast<uint16_t>(data[7] & 3);
        append(&out, r);
        if (header.tag_flag > 0) append(&out, int32_t{0});
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Progress lines would drown the fuzzer's own output.
    if (!std::freopen("/dev/null", "w", stdout)) return 0;
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/vork-fuzz-run-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    g_paths.dir = pattern;
    g_paths.points = pattern + "/points.bin";
    g_paths.joblist = pattern + "/jobs.txt";
    g_paths.report = pattern + "/report.txt";
    g_paths.grid = pattern + "/grid.txt";
    std::atexit(remove_files);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kSettingsBytes) return 0;
    float cell_size = kCellSizes[data[0] & 15];
    float dz_limit = kDzLimits[data[1] & 7];
    int32_t class_count = data[2] & 3;
    int compact = (data[2] & 4) != 0;
    int twice = (data[2] & 8) != 0;
    int32_t classes[3] = {static_cast<int8_t>(data[3]), static_cast<int8_t>(data[4]),
                          static_cast<int8_t>(data[5])};
    data += kSettingsBytes;
    size -= kSettingsBytes;

    if (compact) {
        std::string file = compact_point_file(data, size);
        write_file(g_paths.points, file.data(), file.size());
    } else {
        write_file(g_paths.points, data, size);
    }
    std::string jobs = "B " + g_paths.points + "\n";
    if (twice) jobs += "Bfile " + g_paths.points + "\n";
    write_file(g_paths.joblist, jobs.data(), jobs.size());
    // Settings refused up front leave the outputs untouched, so none may be
    // left from the previous input.
    unlink(g_paths.report.c_str());
    unlink(g_paths.grid.c_str());

    int32_t result = main_vork(g_paths.joblist.c_str(), g_paths.report.c_str(), g_paths.grid.c_str(),
                               class_count, classes, cell_size, dz_limit);
    std::string report = read_file(g_paths.report);
    const char* error = vork_last_error();
    if (result == 1 && (error[0] != '\0' || report.compare(0, 6, " VORK ") != 0)) std::abort();
    if (result == 0 && (error[0] == '\0' || !report.empty())) std::abort();
    if (result != 0 && result != 1) std::abort();
    return 0;
}
