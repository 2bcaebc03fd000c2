// Test fixtures: temporary directories, point files, captured output.
#include "fixture.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace vork_test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vork-test-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) throw std::runtime_error("cannot create a temporary directory");
    path = name.data();
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path, ignored);
}

vork::PointRecord make_point(int32_t x, int32_t y, int32_t z, uint8_t point_class, uint16_t line) {
    vork::PointRecord r;
    std::memset(&r, 0, sizeof r);
    r.x = x;
    r.y = y;
    r.z = z;
    r.point_class = point_class;
    r.line = line;
    return r;
}

vork::PointFileHeader make_header(int32_t units_per_metre, double x_offset, double y_offset,
                                  double z_offset) {
    vork::PointFileHeader h;
    std::memset(&h, 0, sizeof h);
    h.units_per_metre = units_per_metre;
    h.x_offset = x_offset;
    h.y_offset = y_offset;
    h.z_offset = z_offset;
    h.tag_flag = 1;
    return h;
}

void write_point_file(const std::string& path, vork::PointFileHeader header,
                      const std::vector<vork::PointRecord>& points, int64_t record_count_override) {
    header.record_count = record_count_override >= 0 ? static_cast<int32_t>(record_count_override)
                                                     : static_cast<int32_t>(points.size());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&header), sizeof header);
    const char tag[4] = {0, 0, 0, 0};
    for (const vork::PointRecord& p : points) {
        out.write(reinterpret_cast<const char*>(&p), sizeof p);
        if (header.tag_flag > 0) out.write(tag, sizeof tag);
    }
    if (!out) throw std::runtime_error("cannot write " + path);
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

std::string capture_stdout(const std::function<void()>& call) {
    std::fflush(stdout);
    FILE* sink = std::tmpfile();
    int saved = dup(STDOUT_FILENO);
    dup2(fileno(sink), STDOUT_FILENO);
    call();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::rewind(sink);
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, sink)) > 0) text.append(buffer, n);
    std::fclose(sink);
    return text;
}

std::vector<vork::PointRecord> lattice(int32_t x0, int32_t y0, int32_t nx, int32_t ny, int32_t spacing,
                                       int32_t z0, uint8_t point_class, uint16_t line,
                                       int32_t dz_per_x) {
    std::vector<vork::PointRecord> points;
    for (int32_t j = 0; j < ny; ++j)
        for (int32_t i = 0; i < nx; ++i)
            points.push_back(make_point(x0 + i * spacing, y0 + j * spacing, z0 + dz_per_x * i,
                                        point_class, line));
    return points;
}

}  // namespace vork_test
