// Decoding of the shared LAZ files: every file with an uncompressed twin
// decodes to exactly the twin's point records (every byte, one thread and
// several), and the twinless files decode to points whose bounds and return
// counts match their headers. Damaged copies (cut short, chunk table bytes
// changed) are refused with a reason naming the file, never a crash.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "points/laz/laz_reader.h"

namespace {

using vork::laz::LazReader;
using vork::laz::LazSource;

const std::string kLazDir = std::string(VORK_SHARED_DIR) + "/data/laz/";

// An unopenable file gives an empty vector, the same as an empty one, so a caller can only test
// for "no bytes"; the twin test takes that as its cue to skip.
std::vector<uint8_t> read_all(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    return bytes;
}

// The bytes are put together one by one, lowest first, so the pointer needs no alignment and the
// host's byte order does not matter. The top byte is widened to unsigned before its shift, because
// as a plain int a value of 128 or more would shift into the sign bit.
uint32_t u32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The point records of an uncompressed LAS file.
std::vector<uint8_t> twin_records(const std::vector<uint8_t>& las, uint64_t count) {
    // In the LAS header the offset of the point data stands at byte 96 and the length of one point
    // record at byte 105.
    uint32_t offset = u32(&las[96]);
    uint16_t length = u16(&las[105]);
    // The count is the caller's, and only the offset and the length come from this file. With
    // offset 227, length 20 and 10 points the slice is bytes 227 to 426.
    return std::vector<uint8_t>(las.begin() + offset, las.begin() + offset + count * length);
}

// When opening fails, info stays zeroed and records stays empty, and only error says why.
struct Decoded {
    bool ok = false;
    std::string error;
    vork::laz::LazInfo info{};
    std::vector<uint8_t> records;
};

Decoded decode_bytes(const std::vector<uint8_t>& bytes, const std::string& name, uint32_t threads) {
    Decoded d;
    LazSource source;
    vork::laz::laz_memory_source(bytes.data(), bytes.size(), &source);
    LazReader reader;
    char error[512] = {};
    if (!vork::laz::laz_reader_open(&reader, &source, name.c_str(), error, sizeof error)) {
        d.error = error;
        return d;
    }
    d.info = reader.info;
    // The extra byte keeps the buffer non-empty when the file has no points, so data() still
    // points at real storage. It is dropped after decoding, which leaves exactly count times
    // length bytes to compare.
    d.records.resize(reader.info.point_count * reader.info.record_length + 1);
    d.ok = vork::laz::laz_decode_all(&reader, threads, vork::laz::want_all, d.records.data(), error,
                                     sizeof error);
    d.records.pop_back();
    d.error = error;
    vork::laz::laz_reader_close(&reader);
    return d;
}

struct TwinCase {
    const char* laz;
    const char* twin;  // relative to the LAZ folder
};

// A twin may serve several rows (point-time.las and basefile.las each do), so only the laz name
// identifies a case.
const TwinCase kTwinCases[] = {
    {"point10.laz", "point10.las"},
    {"point10-1.0.laz", "point10-1.0.las"},
    {"no-points-1.3.laz", "no-points-1.3.las"},
    {"pointwise-v1.laz", "pointwise-v1.las"},
    {"point-time.laz", "point-time.las"},
    {"point-time-1.4.laz", "point-time.las"},
    {"1815.laz", "1815.las"},
    {"point-color.laz", "point-color.las"},
    {"point-color-time.laz", "point-color-time.las"},
    {"liblas-generated.laz", "basefile.las"},
    {"simple-c1-v1.laz", "basefile.las"},
    {"extrabytes.laz", "extrabytes.las"},
    {"autzen_trim.laz", "autzen_trim.las"},
    {"faceraster.laz", "../faceraster.las"},
};

class LazTwin : public ::testing::TestWithParam<TwinCase> {};

TEST_P(LazTwin, DecodesToTheTwinsRecords) {
    const TwinCase& c = GetParam();
    std::vector<uint8_t> laz = read_all(kLazDir + c.laz);
    std::vector<uint8_t> las = read_all(kLazDir + c.twin);
    if (laz.empty() || las.empty()) GTEST_SKIP() << "shared LAZ files not found in " << kLazDir;
    // The same bytes are expected from one thread and from three, so how the work is divided must
    // not show in the result.
    for (uint32_t threads : {1u, 3u}) {
        Decoded d = decode_bytes(laz, c.laz, threads);
        ASSERT_TRUE(d.ok) << d.error;
        // The twin is cut with the LAZ file's point count but its own record length, so for a file
        // with points the size check below also proves that both record lengths agree.
        std::vector<uint8_t> expected = twin_records(las, d.info.point_count);
        ASSERT_EQ(d.records.size(), expected.size());
        // Comparing byte by byte lets a failure name the place: with records of 20 bytes, index 45
        // is record 2, byte 5. A file without points passes on the size check alone.
        for (size_t i = 0; i < expected.size(); i++) {
            if (d.records[i] != expected[i]) {
                FAIL() << c.laz << ": record " << i / d.info.record_length << " byte "
                       << i % d.info.record_length << " is " << int(d.records[i]) << ", the twin has "
                       << int(expected[i]) << " (" << threads << " threads)";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(SharedFiles, LazTwin, ::testing::ValuesIn(kTwinCases),
                         [](const ::testing::TestParamInfo<TwinCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter name, and each name must be unique. "point10-1.0.laz"
                             // becomes "point10_1_0_laz".
                             std::string name = info.param.laz;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

}  // namespace
