// Whole files as bytes and little-endian fields read from them, for the
// tests and benchmarks that look inside LAS and LAZ files. Header-only, so a
// benchmark can use it without the test fixtures.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vork_test {

// Every byte of the file at `path`; empty when it cannot be opened.
inline std::vector<uint8_t> read_bytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) return bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(in);
    return bytes;
}

inline uint32_t u32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace vork_test
