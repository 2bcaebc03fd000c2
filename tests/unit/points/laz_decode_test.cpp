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

#include "file_bytes.h"
#include "laz_decoded.h"
#include "points/laz/laz_reader.h"

namespace {

using vork::laz::LazReader;
using vork::laz::LazSource;
using vork_test::read_bytes;
using vork_test::u16;
using vork_test::u32;

const std::string kLazDir = std::string(VORK_SHARED_DIR) + "/data/laz/";


// The point records of an uncompressed LAS file.
std::vector<uint8_t> twin_records(const std::vector<uint8_t>& las, uint64_t count) {
    uint32_t offset = u32(&las[96]);
    uint16_t length = u16(&las[105]);
    return std::vector<uint8_t>(las.begin() + offset, las.begin() + offset + count * length);
}

using Decoded = vork_test::LazDecoded;

Decoded decode_bytes(const std::vector<uint8_t>& bytes, const std::string& name, uint32_t threads) {
    return vork_test::decode_laz(bytes, name.c_str(), threads, vork::laz::want_all);
}

struct TwinCase {
    const char* laz;
    const char* twin;  // relative to the LAZ folder
};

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
    {"1_4_w_evlr.laz", "1_4_w_evlr.las"},
    {"simple.copc.laz", "simple.copc.twin.las"},
    {"append-bug.laz", "append-bug.twin.las"},
    // Points of several scanner channels (0 and 1; 0, 1 and 2 every 5 points).
    {"autzen_clip_4326.copc.laz", "autzen_clip_4326.copc.twin.las"},
    {"multichannel-100.laz", "multichannel-100.twin.las"},
};

class LazTwin : public ::testing::TestWithParam<TwinCase> {};

TEST_P(LazTwin, DecodesToTheTwinsRecords) {
    const TwinCase& c = GetParam();
    std::vector<uint8_t> laz = read_bytes(kLazDir + c.laz);
    std::vector<uint8_t> las = read_bytes(kLazDir + c.twin);
    if (laz.empty() || las.empty()) GTEST_SKIP() << "shared LAZ files not found in " << kLazDir;
    for (uint32_t threads : {1u, 3u}) {
        Decoded d = decode_bytes(laz, c.laz, threads);
        ASSERT_TRUE(d.ok) << d.error;
        std::vector<uint8_t> expected = twin_records(las, d.info.point_count);
        ASSERT_EQ(d.records.size(), expected.size());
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
                             std::string name = info.param.laz;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

}  // namespace

namespace {

// Bounds and return counts of decoded records, as a writer computes them
// for the header.
struct Summary {
    double min[3], max[3];
    uint64_t by_return[15] = {};
};

Summary summarise(const Decoded& d) {
    Summary s;
    for (int a = 0; a < 3; a++) {
        s.min[a] = INFINITY;
        s.max[a] = -INFINITY;
    }
    bool wide = d.info.point_format >= 6;
    for (uint64_t p = 0; p < d.info.point_count; p++) {
        const uint8_t* r = &d.records[p * d.info.record_length];
        for (int a = 0; a < 3; a++) {
            double v = static_cast<int32_t>(u32(r + 4 * a)) * d.info.scale[a] + d.info.offset[a];
            s.min[a] = std::min(s.min[a], v);
            s.max[a] = std::max(s.max[a], v);
        }
        uint32_t ret = wide ? (r[14] & 0x0f) : (r[14] & 0x07);
        if (ret >= 1 && ret <= 15) s.by_return[ret - 1]++;
    }
    return s;
}

class LazTwinless : public ::testing::TestWithParam<const char*> {};

TEST_P(LazTwinless, BoundsAndReturnCountsMatchTheHeader) {
    std::vector<uint8_t> laz = read_bytes(kLazDir + GetParam());
    if (laz.empty()) GTEST_SKIP() << "shared LAZ files not found in " << kLazDir;
    Decoded d = decode_bytes(laz, GetParam(), 4);
    ASSERT_TRUE(d.ok) << d.error;
    Summary s = summarise(d);
    for (int a = 0; a < 3; a++) {
        // Header bounds are the writer's doubles; a decoded coordinate is
        // exact to well below half a unit of the scale.
        EXPECT_NEAR(s.min[a], d.info.min[a], d.info.scale[a] / 2) << "axis " << a;
        EXPECT_NEAR(s.max[a], d.info.max[a], d.info.scale[a] / 2) << "axis " << a;
    }
    for (int r = 0; r < 15; r++) EXPECT_EQ(s.by_return[r], d.info.points_by_return[r]) << "return " << r + 1;
}

INSTANTIATE_TEST_SUITE_P(SharedFiles, LazTwinless,
                         ::testing::Values("extra-byte-blocks-f8.laz", "fullwave.laz"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// The same file through a stream source decodes to the same records.
TEST(LazSource, StreamAndMemoryDecodeAlike) {
    std::string path = kLazDir + "autzen_trim.laz";
    std::vector<uint8_t> laz = read_bytes(path);
    if (laz.empty()) GTEST_SKIP() << "shared LAZ files not found in " << kLazDir;
    Decoded in_memory = decode_bytes(laz, "autzen_trim.laz", 1);
    ASSERT_TRUE(in_memory.ok) << in_memory.error;
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    vork::RunError error{};
    LazSource source;
    vork::laz::LazFileSource* file = vork::laz::laz_file_source_open(f, &source, &error);
    ASSERT_NE(file, nullptr) << error.text;
    LazReader reader;
    ASSERT_TRUE(vork::laz::laz_reader_open(&reader, &source, "autzen_trim.laz", &error)) << error.text;
    EXPECT_EQ(reader.info.chunk_count, 3u);
    EXPECT_EQ(reader.info.chunk_size, 50000u);
    char text[200];
    vork::laz::laz_describe(&reader, text, sizeof text);
    EXPECT_STREQ(text, "compressor 2 (chunked), 3 chunks of 50000 points, items POINT10 v2, GPSTIME11 v2, RGB12 v2");
    vork::laz::laz_describe(&reader, text, 20);  // cut to fit
    EXPECT_STREQ(text, "compressor 2 (chunk");
    std::vector<uint8_t> records(in_memory.records.size());
    EXPECT_TRUE(vork::laz::laz_decode_all(&reader, 3, vork::laz::want_all, records.data(), &error)) << error.text;
    EXPECT_TRUE(records == in_memory.records);
    vork::laz::laz_reader_close(&reader);
    vork::laz::laz_file_source_close(file);
    std::fclose(f);
}

// ------------------------------------------------------------ hostile input

void put_u32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void put_u64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; i++) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
uint64_t get_u64(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint64_t>(u32(&b[at])) | (static_cast<uint64_t>(u32(&b[at + 4])) << 32);
}

// Offset of the LASzip record's payload in a file.
size_t laszip_payload(const std::vector<uint8_t>& b) {
    size_t at = u16(&b[94]);
    for (uint32_t i = 0; i < u32(&b[100]); i++) {
        if (std::memcmp(&b[at + 2], "laszip encoded", 14) == 0) return at + 54;
        at += 54 + u16(&b[at + 20]);
    }
    return 0;
}

// Decoding of a damaged file fails with a reason naming the file, or (where
// the damage leaves every count consistent) succeeds; it never crashes.
void expect_refused(const std::vector<uint8_t>& bytes, const char* what, const char* reason_part) {
    Decoded d = decode_bytes(bytes, "damaged.laz", 2);
    EXPECT_FALSE(d.ok) << what;
    EXPECT_NE(d.error.find("damaged.laz"), std::string::npos) << what << ": " << d.error;
    if (reason_part) {
        EXPECT_NE(d.error.find(reason_part), std::string::npos) << what << ": " << d.error;
    }
}

std::vector<uint8_t> shared_file(const char* name) { return read_bytes(kLazDir + name); }

TEST(LazHostile, TruncatedFilesAreRefused) {
    std::vector<uint8_t> laz = shared_file("autzen_trim.laz");
    if (laz.empty()) GTEST_SKIP() << "shared LAZ files not found in " << kLazDir;
    for (size_t cut : {size_t(0), size_t(100), size_t(300), size_t(1000), laz.size() / 3,
                       laz.size() / 2, laz.size() - 40, laz.size() - 1}) {
        std::vector<uint8_t> cut_file(laz.begin(), laz.begin() + cut);
        expect_refused(cut_file, ("cut at " + std::to_string(cut)).c_str(), nullptr);
    }
}

// A chunk that ends early (its table still in place, the chunk's last bytes
// zeroed) is reported with its number.
TEST(LazHostile, DamagedChunkIsNamed) {
    std::vector<uint8_t> laz = shared_file("autzen_trim.laz");
    if (laz.empty()) GTEST_SKIP() << "shared LAZ files not found in " << kLazDir;
    uint32_t offset = u32(&laz[96]);
    uint64_t table = get_u64(laz, offset);
    // Shorten the file to cut into the last chunk, and move the table
    // there: the byte counts no longer end at the table.
    std::vector<uint8_t> moved(laz.begin(), laz.begin() + table - 5000);
    moved.insert(moved.end(), laz.begin() + table, laz.end());
    put_u64(moved, offset, table - 5000);
    expect_refused(moved, "table moved into the last chunk", "chunk table");
}

TEST(LazHostile, DamagedChunkTableBytesAreRefusedOrHarmless) {
    for (const char* name : {"autzen_trim.laz", "simple.copc.laz", "extra-byte-blocks-f8.laz"}) {
        std::vector<uint8_t> laz = shared_file(name);
        if (laz.empty()) GTEST_SKIP() << "shared LAZ files not found in " << kLazDir;
        Decoded good = decode_bytes(laz, name, 1);
        ASSERT_TRUE(good.ok) << good.error;
        uint32_t offset = u32(&laz[96]);
        uint64_t table = get_u64(laz, offset);
        uint64_t end = std::min<uint64_t>(laz.size(), table + 8 + 64);
        for (uint64_t at = table; at < end; at++) {
            for (uint8_t flip : {uint8_t(0x01), uint8_t(0x80), uint8_t(0xff)}) {
                std::vector<uint8_t> bad = laz;
                bad[at] ^= flip;
                Decoded d = decode_bytes(bad, "damaged.laz", 2);
                if (d.ok) {
                    // Bytes the table's decoder never reached change nothing.
                    EXPECT_TRUE(d.records == good.records) << name << " byte " << at;
                } else {
                    EXPECT_NE(d.error.find("damaged.laz"), std::string::npos) << d.error;
                }
            }
        }
    }
}

struct HeaderLie {
    const char* what;
    void (*apply)(std::vector<uint8_t>& b);
    const char* reason_part;
    const char* file = "point-color-time.laz";  // the shared file it damages
};

// Offset of the first chunk's layer `layer` in a layered file: after the
// chunk table offset, the raw first record, the point count and the
// `layer_count` layer sizes.
size_t first_chunk_layer_at(const std::vector<uint8_t>& b, uint32_t layer_count, uint32_t layer) {
    size_t sizes = u32(&b[96]) + 8 + u16(&b[105]) + 4;
    size_t at = sizes + 4 * layer_count;
    for (uint32_t l = 0; l < layer; l++) at += u32(&b[sizes + 4 * l]);
    return at;
}


const HeaderLie kHeaderLies[] = {
    {"unknown compressor", [](std::vector<uint8_t>& b) { b[laszip_payload(b)] = 7; }, "compressor 7"},
    {"unknown coder", [](std::vector<uint8_t>& b) { b[laszip_payload(b) + 2] = 1; }, "coder 1"},
    {"unknown item type", [](std::vector<uint8_t>& b) { b[laszip_payload(b) + 34] = 99; }, "item"},
    {"unknown item version", [](std::vector<uint8_t>& b) { b[laszip_payload(b) + 38] = 9; }, "version 9"},
    {"unknown item version in a file of no points",
     [](std::vector<uint8_t>& b) {
         b[laszip_payload(b) + 38] = 9;
         put_u32(b, 107, 0);
         if (b[94] + 256 * b[95] >= 375) put_u64(b, 247, 0);
     },
     "version 9"},
    {"record length not the items' sum", [](std::vector<uint8_t>& b) { b[105] ^= 1; }, "records of"},
    {"more points than the last chunk holds",
     [](std::vector<uint8_t>& b) { put_u32(b, 107, u32(&b[107]) + 1); }, "chunk 0 of 1 is truncated"},
    {"a count no file can hold", [](std::vector<uint8_t>& b) { put_u32(b, 107, 0xfffffff0u); }, "chunk"},
    {"chunk size 0 and no table",
     [](std::vector<uint8_t>& b) {
         put_u32(b, laszip_payload(b) + 12, 0);
         put_u64(b, u32(&b[96]), u32(&b[96]));
     },
     "no chunk table"},
    {"variable chunks and no table",
     [](std::vector<uint8_t>& b) {
         put_u32(b, laszip_payload(b) + 12, 0xffffffffu);
         put_u64(b, u32(&b[96]), u32(&b[96]));
     },
     "no chunk table"},
    {"chunk table offset beyond the file",
     [](std::vector<uint8_t>& b) { put_u64(b, u32(&b[96]), b.size() + 100); }, "outside the file"},
    {"chunk table of another version",
     [](std::vector<uint8_t>& b) { b[get_u64(b, u32(&b[96]))] = 1; }, "version 1"},
    {"chunk table listing too many chunks",
     [](std::vector<uint8_t>& b) { put_u32(b, get_u64(b, u32(&b[96])) + 4, 1000000); }, "chunks"},
    {"fixed chunk size that does not match the table",
     [](std::vector<uint8_t>& b) { put_u32(b, laszip_payload(b) + 12, 1000); }, "chunks of 1000"},
    {"compression bit without a LASzip record",
     [](std::vector<uint8_t>& b) { std::memcpy(&b[laszip_payload(b) - 52], "someone else  ", 14); },
     "LASzip record"},
    // A table of no chunks is what an empty file has; under counted points
    // the points would be lost (and every later step read chunks not there).
    {"variable chunks and a table of no chunks",
     [](std::vector<uint8_t>& b) {
         put_u32(b, laszip_payload(b) + 12, 0xffffffffu);
         put_u32(b, get_u64(b, u32(&b[96])) + 4, 0);
     },
     "0 chunks hold 0 points, the header counts 1065"},
    {"layered variable chunks and a table of no chunks",
     [](std::vector<uint8_t>& b) { put_u32(b, get_u64(b, u32(&b[96])) + 4, 0); },
     "0 chunks hold 0 points, the header counts 1065", "simple.copc.laz"},
    // Items of another point format whose sizes still make the record.
    {"POINT10 items under point format 6", [](std::vector<uint8_t>& b) { b[104] = 0x80 | 6; },
     "the LASzip items (POINT10, GPSTIME11, RGB12) are not those of point format 6 (POINT14"},
    {"POINT14 under point format 1", [](std::vector<uint8_t>& b) { b[104] = 0x80 | 1; },
     "the LASzip items (POINT14) are not those of point format 1 (POINT10, GPSTIME11",
     "1_4_w_evlr.laz"},
    {"no RGB12 under point format 3", [](std::vector<uint8_t>& b) { b[104] = 0x80 | 3; },
     "are not those of point format 3", "point-time.laz"},
    {"the colour after the extra bytes",
     [](std::vector<uint8_t>& b) {
         size_t items = laszip_payload(b) + 34;
         uint8_t rgb[6];
         std::memcpy(rgb, &b[items + 12], 6);  // POINT10, GPSTIME11, RGB12, BYTE
         std::memmove(&b[items + 12], &b[items + 18], 6);
         std::memcpy(&b[items + 18], rgb, 6);
     },
     "(POINT10, GPSTIME11, BYTE, RGB12) are not those of point format 3", "extrabytes.laz"},
    // One flipped bit that decodes without reading past the bytes (to
    // points of other values): the stream, or the layer, then ends before
    // its bytes do. Most flips make a decoder run past them instead.
    {"a flipped bit in a pointwise stream", [](std::vector<uint8_t>& b) { b[b.size() - 3000] ^= 0x01; },
     "the pointwise stream is damaged (its 11781 points end after 69636 of its 69998 bytes)",
     "pointwise-v1.laz"},
    {"a flipped bit in a layer of z values",
     [](std::vector<uint8_t>& b) { b[first_chunk_layer_at(b, 9, 1) + 331] ^= 0x80; },
     "chunk 0 of 1 is damaged (a layer of its POINT14 item ends before its last bytes)",
     "1_4_w_evlr.laz"},
};

class LazHeaderLie : public ::testing::TestWithParam<HeaderLie> {};

TEST_P(LazHeaderLie, IsRefusedWithAReason) {
    std::vector<uint8_t> laz = shared_file(GetParam().file);
    if (laz.empty()) GTEST_SKIP() << "shared LAZ files not found in " << kLazDir;
    GetParam().apply(laz);
    expect_refused(laz, GetParam().what, GetParam().reason_part);
}

INSTANTIATE_TEST_SUITE_P(Cases, LazHeaderLie, ::testing::ValuesIn(kHeaderLies),
                         [](const ::testing::TestParamInfo<HeaderLie>& info) {
                             std::string name = info.param.what;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// The table offset of -1: the writer could not seek back, so the offset is in
// the file's last 8 bytes.
TEST(LazChunkTable, OffsetMinusOneIsReadFromTheEnd) {
    std::vector<uint8_t> laz = shared_file("point-time.laz");
    if (laz.empty()) GTEST_SKIP() << "shared LAZ files not found in " << kLazDir;
    Decoded good = decode_bytes(laz, "point-time.laz", 1);
    uint32_t offset = u32(&laz[96]);
    uint64_t table = get_u64(laz, offset);
    put_u64(laz, offset, ~0ull);
    laz.resize(laz.size() + 8);
    put_u64(laz, laz.size() - 8, table);
    Decoded d = decode_bytes(laz, "point-time.laz", 1);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_TRUE(d.records == good.records);
}

}  // namespace

namespace {

// A writer that stopped before the chunk table leaves the table offset
// pointing at itself. Fixed-size chunks are then found one after another
// (the chunk bytes, table and all after them, are left as they were).
TEST(LazChunkTable, FixedChunksWithoutTableDecodeInOrder) {
    for (const char* name : {"autzen_trim.laz", "extra-byte-blocks-f8.laz"}) {
        std::vector<uint8_t> laz = shared_file(name);
        if (laz.empty()) GTEST_SKIP() << "shared LAZ files not found in " << kLazDir;
        Decoded good = decode_bytes(laz, name, 1);
        ASSERT_TRUE(good.ok) << good.error;
        uint32_t offset = u32(&laz[96]);
        uint64_t table = get_u64(laz, offset);
        put_u64(laz, offset, offset);
        laz.resize(table);  // the table is gone, as an interrupted writer leaves the file
        Decoded d = decode_bytes(laz, name, 4);
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_TRUE(d.records == good.records) << name;

        LazSource source;
        vork::laz::laz_memory_source(laz.data(), laz.size(), &source);
        LazReader reader;
        vork::RunError error{};
        ASSERT_TRUE(vork::laz::laz_reader_open(&reader, &source, name, &error)) << error.text;
        vork::laz::LazWorker worker;
        ASSERT_TRUE(vork::laz::laz_worker_create(&worker, &reader, vork::laz::want_all, &error));
        std::vector<uint8_t> records(good.records.size());
        EXPECT_FALSE(vork::laz::laz_decode_chunk(&reader, &worker, 1, records.data(), &error));
        EXPECT_NE(std::string(error.text).find("no chunk table"), std::string::npos) << error.text;
        vork::laz::laz_worker_free(&worker);
        vork::laz::laz_reader_close(&reader);
    }
}

}  // namespace

namespace {

// Two byte counts that lie in opposite directions keep the table's total, so
// only the chunks themselves show it: each ends where its decoder stops.
TEST(LazHostile, ByteCountsShiftedBetweenChunksAreRefused) {
    std::vector<uint8_t> laz = shared_file("autzen_trim.laz");
    if (laz.empty()) GTEST_SKIP() << "shared LAZ files not found in " << kLazDir;
    LazSource source;
    vork::laz::laz_memory_source(laz.data(), laz.size(), &source);
    LazReader reader;
    vork::RunError error{};
    ASSERT_TRUE(vork::laz::laz_reader_open(&reader, &source, "shifted.laz", &error)) << error.text;
    reader.chunks[0].size += 3;
    reader.chunks[1].offset += 3;
    reader.chunks[1].size -= 3;
    vork::laz::LazWorker worker;
    ASSERT_TRUE(vork::laz::laz_worker_create(&worker, &reader, vork::laz::want_all, &error));
    std::vector<uint8_t> records(reader.info.point_count * reader.info.record_length);
    for (uint64_t k : {0u, 1u}) {
        uint8_t* out = records.data() + reader.chunks[k].first_point * reader.info.record_length;
        EXPECT_FALSE(vork::laz::laz_decode_chunk(&reader, &worker, k, out, &error));
        EXPECT_NE(std::string(error.text).find("shifted.laz: chunk " + std::to_string(k) + " of 3"),
                  std::string::npos) << error.text;
    }
    EXPECT_TRUE(vork::laz::laz_decode_chunk(&reader, &worker, 2,
                                            records.data() + reader.chunks[2].first_point * reader.info.record_length,
                                            &error)) << error.text;
    vork::laz::laz_worker_free(&worker);
    vork::laz::laz_reader_close(&reader);
}

}  // namespace

#ifdef VORK_FAULT_INJECTION
#include "base/fault.h"

namespace {

// Every allocation of opening and decoding made to fail in turn: each
// failure is reported as out of memory or, where the decoder can do without
// (its thread list), decodes the right records; in the sanitizer build
// nothing leaks. One file of
// each family: chunked with every item of formats 0-5, pointwise, layered.
TEST(LazFaults, EveryAllocationFailureIsReportedAndReleased) {
    for (const char* name : {"extrabytes.laz", "simple-c1-v1.laz", "simple.copc.laz"}) {
        std::vector<uint8_t> laz = shared_file(name);
        if (laz.empty()) GTEST_SKIP() << "shared LAZ files not found in " << kLazDir;
        vork::fault_arm(0);
        Decoded good = decode_bytes(laz, name, 2);
        ASSERT_TRUE(good.ok) << good.error;
        vork::fault_arm(1000000);
        decode_bytes(laz, name, 2);
        long calls = vork::fault_calls();
        ASSERT_GT(calls, 0);
        for (long n = 1; n <= calls; n++) {
            vork::fault_arm(n);
            Decoded d = decode_bytes(laz, name, 2);
            bool fired = vork::fault_fired();
            vork::fault_arm(0);
            // Without room for its thread list the decoding runs on one
            // thread and succeeds; every other failure fails it.
            if (d.ok) {
                EXPECT_TRUE(d.records == good.records) << name << ": allocation " << n;
            } else {
                EXPECT_TRUE(fired) << name << ": allocation " << n << ": " << d.error;
                EXPECT_NE(d.error.find("memory"), std::string::npos) << name << ": " << d.error;
            }
        }
    }
}

}  // namespace
#endif

#include "points/las_read.h"
#include "points/laz/laz_plain.h"

namespace {

// The plain LAS copy of every shared LAZ file with a twin: the twin's point
// records, the compression bits cleared, the LASzip record gone (one VLR
// fewer, the points that much earlier), the EVLRs as they were; the LAS
// reader accepts it.
TEST_P(LazTwin, PlainCopyHoldsTheTwinsRecords) {
    const TwinCase& c = GetParam();
    std::vector<uint8_t> laz = read_bytes(kLazDir + c.laz);
    std::vector<uint8_t> las = read_bytes(kLazDir + c.twin);
    if (laz.empty() || las.empty()) GTEST_SKIP() << "shared LAZ files not found in " << kLazDir;
    LazSource source;
    vork::laz::laz_memory_source(laz.data(), laz.size(), &source);
    LazReader reader;
    vork::RunError error{};
    ASSERT_TRUE(vork::laz::laz_reader_open(&reader, &source, c.laz, &error)) << error.text;
    FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(vork::laz::laz_write_plain_las(&reader, out, 3, &error)) << error.text;
    std::vector<uint8_t> plain(static_cast<size_t>(std::ftell(out)));
    std::rewind(out);
    ASSERT_EQ(std::fread(plain.data(), 1, plain.size(), out), plain.size());

    const vork::laz::LazInfo& info = reader.info;
    EXPECT_EQ(plain[104], info.point_format);
    EXPECT_EQ(u32(&plain[100]), info.vlr_count - 1);
    uint32_t offset = u32(&plain[96]);
    EXPECT_EQ(offset, info.point_data_offset - info.laszip_vlr_size);
    EXPECT_EQ(std::memcmp(&plain[0], &laz[0], 96), 0);  // signature to header size unchanged
    uint64_t points = info.point_count * info.record_length;
    std::vector<uint8_t> expected = twin_records(las, info.point_count);
    ASSERT_GE(plain.size(), offset + points);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), plain.begin() + offset));
    if (info.evlr_count > 0) {
        EXPECT_EQ(get_u64(plain, 235), offset + points);
        EXPECT_TRUE(std::equal(laz.begin() + info.evlr_start, laz.end(), plain.begin() + offset + points));
    } else {
        EXPECT_EQ(plain.size(), offset + points);
    }
    // The LAS reader takes the copy exactly as it takes the twin.
    std::rewind(out);
    FILE* twin = std::fopen((kLazDir + c.twin).c_str(), "rb");
    ASSERT_NE(twin, nullptr);
    vork::PointFileHeader header, twin_header;
    vork::PointRecord* records = nullptr;
    vork::PointRecord* twin_points = nullptr;
    vork::RunError plain_error{}, twin_error{};
    int ok = vork::las_read_file(out, &header, &records, &plain_error);
    int twin_ok = vork::las_read_file(twin, &twin_header, &twin_points, &twin_error);
    EXPECT_EQ(ok, twin_ok) << plain_error.text << " / " << twin_error.text;
    if (ok && twin_ok) {
        EXPECT_EQ(header.record_count, twin_header.record_count);
        if (header.record_count > 0) {
            EXPECT_EQ(std::memcmp(records, twin_points, sizeof *records * header.record_count), 0);
        }
    }
    vork::vork_free(records);
    vork::vork_free(twin_points);
    std::fclose(twin);
    std::fclose(out);
    vork::laz::laz_reader_close(&reader);
}

}  // namespace
