// LAS input: the reader on generated files of every version and point format
// and on the real files of the shared data folder, its refusals of damaged
// headers, and the `convert` and `info` sub-commands built on it.
#include <gtest/gtest.h>
#include <filesystem>

#include <sys/stat.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "base/fault.h"
#include "commands.h"
#include "file_bytes.h"
#include "fifo.h"
#include "fixture.h"
#include "las_fixture.h"
#include "points/las_read.h"
#include "points/point_source.h"

namespace {

using las_fixture::LasPoint;
using las_fixture::LasSpec;
using vork::PointFileHeader;
using vork::PointRecord;
using vork_test::read_bytes;

// Ends in a slash because file names are appended to it directly. VORK_SHARED_DIR has to be a
// string literal, since it is joined to the next one at compile time. Tests that use this folder
// skip when its files are absent.
const std::string kDataDir = VORK_SHARED_DIR "/data/";
const std::string kConformanceBin =
    VORK_SHARED_DIR "/conformance/las_sample_c_c2_cs5_dz0.5/sample_c.bin";

// What one call of las_read_file gave, kept in ordinary C++ values so that a test can hold two
// reads side by side. The records are a copy; the reader's own array is already freed when this is
// returned. When the file cannot be opened, ok stays 0 and error says so.
struct LasRead {
    int ok = 0;
    PointFileHeader header{};
    std::vector<PointRecord> records;
    std::string error;
    long allocations = 0;   // vork_malloc calls of the read, with fault injection
};

// Reads `path` with las_read_file from a stream left at its end, so the
// reader has to position itself.
LasRead read_las(const std::string& path) {
    LasRead result;
    FILE* stream = std::fopen(path.c_str(), "rb");
    if (!stream) {
        result.error = "cannot open " + path;
        return result;
    }
    // On a FIFO this seek fails and its result is ignored, so the same helper serves the pipe
    // tests.
    std::fseek(stream, 0, SEEK_END);
    // Starting from a pointer that is not null gives the check on refused files its force: had it
    // begun as null, a reader that forgot to clear *records would pass unnoticed.
    PointRecord* records = reinterpret_cast<PointRecord*>(&result);   // must be overwritten
    vork::RunError error{};
#ifdef VORK_FAULT_INJECTION
    // Arming with 0 lets the allocations succeed. It has to come right before the read, because
    // the count taken right after it is reported as the allocations of this read alone.
    vork::fault_arm(0);
#endif
    result.ok = vork::las_read_file(stream, &result.header, &records, &error);
#ifdef VORK_FAULT_INJECTION
    result.allocations = vork::fault_calls();
#endif
    std::fclose(stream);
    result.error = error.text;
    // A refusal has to carry the point-file code whatever its reason. Running out of memory has a
    // code of its own, which the allocation test further down checks without this helper.
    if (!result.ok) {
        EXPECT_EQ(error.code, VORK_ERROR_POINT_FILE) << error.text;
    }
    // Success does not promise an array: a LAS file without points is read successfully, so the
    // pointer is tested before record_count is used as the length of the copy.
    if (result.ok && records) {
        result.records.assign(records, records + result.header.record_count);
    }
    // The array passes to the caller on success and is released with vork_free, the partner of the
    // reader's allocator. After a refusal there is nothing to free, which is why the pointer has
    // to be null then.
    if (result.ok) vork::vork_free(records);
    else EXPECT_EQ(records, nullptr) << "a refused file must leave *records null";
    return result;
}

// Each call writes the same in.las again, so a loop over many cases leaves one file in the folder.
// That works because read_las closes its stream before it returns. The bytes are written as given,
// damaged or not.
LasRead read_las_bytes(const vork_test::TempDir& dir, const std::vector<uint8_t>& bytes) {
    std::string path = dir.file("in.las");
    las_fixture::write_bytes(path, bytes);
    return read_las(path);
}

// Later tests compare whole headers with memcmp, against a converted file and the conformance
// file, so reserved bytes left unset would fail there although the fields agree. A tag_flag of 1
// stands for 24-byte entries, the kind convert writes.
bool header_is_clean(const PointFileHeader& header) {
    static const uint8_t zero[16] = {};
    return std::memcmp(header.reserved0, zero, 16) == 0 && std::memcmp(header.reserved1, zero, 4) == 0 &&
           header.tag_flag == 1;
}

// Records are compared byte by byte with entries of point files and with records read through a
// pipe. Padding that held leftovers of the heap would make equal points differ.
bool record_padding_is_zero(const PointRecord& record) {
    return record.reserved0[0] == 0 && record.reserved0[1] == 0 && record.reserved0[2] == 0 &&
           record.reserved1[0] == 0 && record.reserved1[1] == 0;
}

// Six points in all. The added class 200 tells the two families of point formats apart: 200 & 0x1f
// is 8, so formats 0-5 must give 8 where formats 6-10 give 200. Several expectations below rely on
// the number six, and one on the x of INT32_MAX at point 4.
std::vector<LasPoint> mixed_points() {
    std::vector<LasPoint> points = las_fixture::sample_points();
    points.push_back({5, 5, 5, 200, 3});   // a class above 31: formats 0-5 keep the low 5 bits
    return points;
}

// ---------------------------------------------------------------- reader

TEST(LasRead, EveryVersionAndPointFormatKeepsCoordinatesClassAndSourceId) {
    // Runs every pairing of 5 versions and 11 formats, 55 files, including ones the LAS standard
    // does not define, such as format 10 in LAS 1.0. The reader is therefore held to take the
    // record layout from the format alone and not to refuse a format for its version.
    vork_test::TempDir dir;
    for (int minor = 0; minor <= 4; ++minor) {
        for (int format = 0; format <= 10; ++format) {
            SCOPED_TRACE("LAS 1." + std::to_string(minor) + " format " + std::to_string(format));
            LasSpec spec;
            spec.version_minor = minor;
            spec.point_format = format;
            // These offsets have exact binary forms, so the products with 100 are exact as well
            // and the header can be compared with EXPECT_EQ.
            spec.offset[0] = 1000.5;
            spec.offset[1] = -2000.25;
            spec.offset[2] = 10.0;
            spec.points = mixed_points();
            LasRead got = read_las_bytes(dir, las_fixture::las_bytes(spec));
            ASSERT_TRUE(got.ok) << got.error;
            EXPECT_TRUE(header_is_clean(got.header));
            EXPECT_EQ(got.header.units_per_metre, 100);
            // The sign turns because a point file subtracts its offset: metres are (stored -
            // offset) / units. With a LAS offset of 1000.5 at 100 units per metre the header holds
            // -100050, and a stored 0 gives (0 + 100050) / 100 = 1000.5.
            EXPECT_EQ(got.header.x_offset, -1000.5 * 100.0);
            EXPECT_EQ(got.header.y_offset, 2000.25 * 100.0);
            EXPECT_EQ(got.header.z_offset, -10.0 * 100.0);
            // An assertion, not an expectation: the loop below indexes the records by the size of
            // the input.
            ASSERT_EQ(got.header.record_count, static_cast<int32_t>(spec.points.size()));
            for (size_t i = 0; i < spec.points.size(); ++i) {
                const LasPoint& want = spec.points[i];
                const PointRecord& record = got.records[i];
                EXPECT_EQ(record.x, want.x);
                EXPECT_EQ(record.y, want.y);
                EXPECT_EQ(record.z, want.z);
                // In formats 0-5 the class shares its byte with three flag bits above it, which
                // have to be masked off; from format 6 on the class has the whole byte.
                EXPECT_EQ(record.point_class, format <= 5 ? (want.classification & 0x1f) : want.classification);
                EXPECT_EQ(record.line, want.source_id);
                EXPECT_TRUE(record_padding_is_zero(record));
            }
        }
    }
}

// The finest of the three scales sets the units per metre, and each axis is multiplied by its own
// scale times those units. Scales of 0.0001, 0.01 and 0.001 give 10000 units, so x is kept, y is
// multiplied by 100 and z by 10. The scales need not be powers of ten: 0.25, 0.5 and 1 give 4
// units and the factors 1, 2 and 4.
TEST(LasRead, ScalesGiveUnitsPerMetreAndWholeAxisFactors) {
    struct Case {
        double scale[3];
        int32_t units_per_metre;
        int32_t factor[3];
    };
    const Case cases[] = {
        {{0.01, 0.01, 0.01}, 100, {1, 1, 1}},
        {{0.001, 0.001, 0.001}, 1000, {1, 1, 1}},
        {{0.01, 0.01, 0.001}, 1000, {10, 10, 1}},
        {{0.0001, 0.01, 0.001}, 10000, {1, 100, 10}},
        {{1.0, 1.0, 1.0}, 1, {1, 1, 1}},
        {{0.25, 0.5, 1.0}, 4, {1, 2, 4}},
        {{1e-7, 1e-7, 1e-7}, 10000000, {1, 1, 1}},
    };
    const double offset[3] = {674521.92, 1206740.08, -627.53};
    vork_test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE("units per metre " + std::to_string(c.units_per_metre));
        LasSpec spec;
        std::memcpy(spec.scale, c.scale, sizeof spec.scale);
        std::memcpy(spec.offset, offset, sizeof spec.offset);
        // The coordinates are small enough for each product to fit 32 bits: the largest is x =
        // 100000 times 10. The overflowing case belongs to the table of refused headers.
        spec.points = {{3, -4, 5, 2, 1}, {100000, 2, -7, 2, 1}, {-100, 0, 0, 2, 1}};
        LasRead got = read_las_bytes(dir, las_fixture::las_bytes(spec));
        ASSERT_TRUE(got.ok) << got.error;
        EXPECT_EQ(got.header.units_per_metre, c.units_per_metre);
        double units = c.units_per_metre;
        EXPECT_EQ(got.header.x_offset, -offset[0] * units);
        EXPECT_EQ(got.header.y_offset, -offset[1] * units);
        EXPECT_EQ(got.header.z_offset, -offset[2] * units);
        const double point_offset[3] = {got.header.x_offset, got.header.y_offset, got.header.z_offset};
        for (size_t i = 0; i < spec.points.size(); ++i) {
            const int32_t raw[3] = {spec.points[i].x, spec.points[i].y, spec.points[i].z};
            const int32_t stored[3] = {got.records[i].x, got.records[i].y, got.records[i].z};
            for (int axis = 0; axis < 3; ++axis) {
                // This is the exact check: the stored integer is the raw one times a whole factor,
                // with no rounding in between.
                EXPECT_EQ(stored[axis], raw[axis] * c.factor[axis]);
                // (stored - offset) / units is the LAS coordinate raw * scale + offset.
                double metres = (stored[axis] - point_offset[axis]) / units;
                // A tolerance is needed here because scales such as 0.01 have no exact binary
                // form. It is wider than one unit of the finest case (1e-7 m), so the integer
                // check above is what catches an error of a single unit.
                EXPECT_NEAR(metres, raw[axis] * c.scale[axis] + offset[axis], 1e-6);
            }
        }
    }
}

// The distance between records has to come from the header's record length, and the first point
// from the header's offset to the point data. Format 1 has 28 bytes, so with 13 extra ones the
// records lie 41 apart; a reader that stepped by 28 would go wrong at the second point. Formats 1
// and 7 stand for the older and the newer record layout.
TEST(LasRead, ExtraBytesAndVariableLengthRecordsAreSkipped) {
    vork_test::TempDir dir;
    for (int format : {1, 7}) {
        LasSpec spec;
        spec.point_format = format;
        spec.extra_bytes = 13;
        spec.plain_vlrs = 2;
        spec.points = mixed_points();
        LasRead got = read_las_bytes(dir, las_fixture::las_bytes(spec));
        ASSERT_TRUE(got.ok) << got.error;
        ASSERT_EQ(got.records.size(), spec.points.size());
        for (size_t i = 0; i < spec.points.size(); ++i) {
            EXPECT_EQ(got.records[i].x, spec.points[i].x);
            EXPECT_EQ(got.records[i].z, spec.points[i].z);
            EXPECT_EQ(got.records[i].line, spec.points[i].source_id);
        }
    }
}

// faceraster.las was decompressed from LAZ and still carries the LAZ
// compression record before its plain point records.
TEST(LasRead, DecompressedFileThatKeptItsCompressionRecordIsRead) {
    // The compression record on its own is no ground for a refusal as long as the plain points are
    // all there. In the table of damaged headers the same record, in a file 100 bytes too short,
    // turns the refusal from "truncated" into "compressed".
    vork_test::TempDir dir;
    LasSpec spec;
    spec.plain_vlrs = 1;
    spec.laszip_vlr = true;
    spec.points = mixed_points();
    LasRead got = read_las_bytes(dir, las_fixture::las_bytes(spec));
    ASSERT_TRUE(got.ok) << got.error;
    ASSERT_EQ(got.records.size(), spec.points.size());
    EXPECT_EQ(got.records[2].x, spec.points[2].x);
}

// Which count a header's version trusts. The file always holds the 6 points
// of mixed_points(); the header is built as LAS 1.4 (375 bytes, both counts
// 6) and then patched.
TEST(LasRead, PointCountFollowsTheVersion) {
    namespace f = las_fixture;
    // A case with count -1 is refused and its reason is searched for in the error text; for the
    // others the reason is not looked at.
    struct Case {
        const char* name;
        int version_minor;       // written over the 1.4 header
        uint32_t legacy;
        uint64_t wide;           // the 8 bytes at 247: a count in 1.4, user data below
        int64_t count;           // -1: refused
        const char* reason;
    };
    // Read as a count, this would lie far beyond 32 bits and the file would be refused, so a
    // successful read shows that the bytes were left alone.
    const uint64_t garbage = 0x0123456789abcdefull;
    // In LAS 1.4 a count of 0 gives way to the other one, and two counts that are both set must
    // agree. Before 1.4 the legacy count stands alone, even when it is 0. A count below the points
    // present is accepted: the 1.0 case reads 5 of 6. A count of 7 is refused, since the file ends
    // after 6.
    const Case cases[] = {
        {"1.4 with both counts equal", 4, 6, 6, 6, ""},
        {"1.4 with the legacy count 0", 4, 0, 6, 6, ""},
        {"1.4 with the 64-bit count 0", 4, 6, 0, 6, ""},
        {"1.4 with both counts 0", 4, 0, 0, 0, ""},
        {"1.4 with a stale legacy count", 4, 2, 6, -1,
         "inconsistent LAS header: the legacy point count 2 differs from the 64-bit point count 6"},
        {"1.4 with a stale 64-bit count", 4, 6, 5, -1, "legacy point count 6 differs"},
        {"1.4 whose 64-bit count overstates the file", 4, 0, 7, -1, "LAS file is truncated"},
        {"1.2 in a longer header: user data after byte 227", 2, 6, garbage, 6, ""},
        {"1.2 with the legacy count 0 and a count-like 6 in its user data", 2, 0, 6, 0, ""},
        {"1.3 in a longer header", 3, 6, 7, 6, ""},
        {"1.0 in a longer header", 0, 5, 6, 5, ""},
    };
    vork_test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LasSpec spec;
        spec.version_minor = 4;
        spec.point_format = 1;
        spec.points = mixed_points();
        std::vector<uint8_t> bytes = f::las_bytes(spec);
        // Changing only the version byte leaves the header 375 bytes long and the points where
        // they were. The 8 bytes at 247 thus stay inside the header, and the version alone decides
        // whether they are a count.
        bytes[f::kVersionMinor] = static_cast<uint8_t>(c.version_minor);
        f::put<uint32_t>(bytes, f::kLegacyCount, c.legacy);
        f::put<uint64_t>(bytes, f::kCount64, c.wide);
        LasRead got = read_las_bytes(dir, bytes);
        if (c.count < 0) {
            EXPECT_FALSE(got.ok);
            EXPECT_NE(got.error.find(c.reason), std::string::npos) << "reason: " << got.error;
            continue;
        }
        ASSERT_TRUE(got.ok) << got.error;
        // Checked before the loop, which indexes the records up to the expected count.
        ASSERT_EQ(got.header.record_count, c.count);
        for (int64_t i = 0; i < c.count; ++i) EXPECT_EQ(got.records[i].x, spec.points[i].x);
    }
}

// No points is a success, not a refusal: the header is still filled in, with its units taken from
// the scales. A caller has to go by record_count and must not expect an array.
TEST(LasRead, FileWithoutPointsGivesAnEmptyHeaderAndNoArray) {
    vork_test::TempDir dir;
    LasSpec spec;
    LasRead got = read_las_bytes(dir, las_fixture::las_bytes(spec));
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(got.header.record_count, 0);
    EXPECT_EQ(got.header.units_per_metre, 100);
    EXPECT_TRUE(got.records.empty());
}

// Each case starts from a valid file of six points and applies one patch, so the reason found
// belongs to that damage. The match is on a part of the message, which pins the values it quotes
// but leaves its other wording free.
TEST(LasRead, DamagedHeadersAreRefusedWithTheirReason) {
    using Patch = std::function<void(std::vector<uint8_t>&)>;
    using las_fixture::put;
    namespace f = las_fixture;
    struct Case {
        const char* name;
        int version_minor;
        bool laszip_vlr;
        Patch patch;
        const char* reason;
        bool allocates;   // refused while reading points, after the header checks
    };
    // Builds a patch for one axis; the three scales are doubles in a row, 8 bytes apart. The
    // captures are by value because the patch runs long after this call has returned.
    auto scale = [](int axis, double value) {
        return Patch([=](std::vector<uint8_t>& b) { put<double>(b, f::kScale + 8 * axis, value); });
    };
    auto offset = [](int axis, double value) {
        return Patch([=](std::vector<uint8_t>& b) { put<double>(b, f::kOffset + 8 * axis, value); });
    };
    // Some rows sit right at a limit. A count of 0x7fffffff still fits int32 and is refused as
    // truncated, while 0x80000000 is refused for its size. Format 3 needs 34 bytes, so 33 is one
    // too few. An offset of 1e307 is finite, but times 100 it passes the largest double, about
    // 1.8e308. A scale of 0.003 would need 333.33 units per metre, which is not whole.
    const Case cases[] = {
        {"no signature", 2, false, [](auto& b) { b[0] = 'X'; }, "no LASF signature", false},
        {"file shorter than a header", 2, false, [](auto& b) { b.resize(200); }, "header is truncated", false},
        {"header size below 227", 2, false, [](auto& b) { put<uint16_t>(b, f::kHeaderSize, 226); },
         "below the minimum of 227", false},
        {"header size beyond the file", 2, false, [](auto& b) { put<uint16_t>(b, f::kHeaderSize, 60000); },
         "header size is 60000 bytes", false},
        {"LAS 1.4 with a 1.2 header size", 4, false, [](auto& b) { put<uint16_t>(b, f::kHeaderSize, 227); },
         "LAS 1.4 header size 227", false},
        {"major version 2", 2, false, [](auto& b) { b[f::kVersionMajor] = 2; }, "unsupported LAS version 2.2", false},
        {"minor version 5", 2, false, [](auto& b) { b[f::kVersionMinor] = 5; }, "unsupported LAS version 1.5", false},
        {"point data inside the header", 2, false, [](auto& b) { put<uint32_t>(b, f::kPointOffset, 100); },
         "offset 100 lies inside the 227-byte header", false},
        {"point data beyond the end", 2, false, [](auto& b) { put<uint32_t>(b, f::kPointOffset, 1000000); },
         "beyond the end of the file", false},
        {"unknown point format", 2, false, [](auto& b) { b[f::kPointFormat] = 11; }, "unknown LAS point format 11", false},
        {"LAZ point format bit 7", 2, false, [](auto& b) { b[f::kPointFormat] = 0x83; }, "compressed (LAZ)", false},
        {"LAZ point format bit 6", 2, false, [](auto& b) { b[f::kPointFormat] = 0x43; }, "compressed (LAZ)", false},
        {"LAZ compression record", 2, true, [](auto& b) { b.resize(b.size() - 100); },
         "compressed (LAZ compression record)", false},
        {"record length below the format's", 2, false, [](auto& b) { put<uint16_t>(b, f::kRecordLength, 33); },
         "record length 33 is below the 34 bytes of point format 3", false},
        {"one point more than the file holds", 2, false, [](auto& b) { put<uint32_t>(b, f::kLegacyCount, 7); },
         "LAS file is truncated", false},
        {"garbage count", 2, false, [](auto& b) { put<uint32_t>(b, f::kLegacyCount, 0x7fffffff); },
         "LAS file is truncated", false},
        {"points cut short", 2, false, [](auto& b) { b.resize(b.size() - 1); }, "LAS file is truncated", false},
        {"count beyond int32", 2, false, [](auto& b) { put<uint32_t>(b, f::kLegacyCount, 0x80000000u); },
         "more than a point file can hold", false},
        {"64-bit count beyond int32", 4, false, [](auto& b) {
             // The legacy count has to be cleared first. Left at its old value it would differ
             // from the 64-bit count, and the file would be refused as inconsistent before the
             // size of the count mattered.
             put<uint32_t>(b, f::kLegacyCount, 0);
             put<uint64_t>(b, f::kCount64, 1ull << 40);
         },
         "more than a point file can hold", false},
        {"zero scale", 2, false, scale(0, 0.0), "x scale factor 0 is not a positive number", false},
        {"NaN scale", 2, false, scale(2, std::nan("")), "z scale factor nan is not a positive number", false},
        {"infinite scale", 2, false, scale(0, HUGE_VAL), "x scale factor inf is not a positive number", false},
        {"NaN offset", 2, false, offset(0, std::nan("")), "LAS x offset nan is not a finite number", false},
        {"infinite offset", 4, false, offset(1, HUGE_VAL), "LAS y offset inf is not a finite number", false},
        {"negative infinite offset", 2, false, offset(2, -HUGE_VAL), "LAS z offset -inf is not a finite", false},
        {"offset overflowing in file units", 2, false, offset(0, 1e307),
         "LAS x offset 1e+307 does not fit a double at 100 units per metre", false},
        {"negative scale", 2, false, scale(1, -0.01), "y scale factor -0.01 is not a positive number", false},
        {"NaN scale", 2, false, scale(2, std::nan("")), "z scale factor nan is not a positive number", false},
        {"infinite scale", 2, false, scale(0, INFINITY), "is not a positive number", false},
        {"scale not 1/n metre", 2, false,
         [](auto& b) { for (int a = 0; a < 3; ++a) put<double>(b, f::kScale + 8 * a, 0.003); },
         "scale factor 0.003 is not 1/n metre", false},
        {"axis scale not a multiple of the unit", 2, false,
         [](auto& b) {
             // The finest scale, 0.002, gives 500 units per metre. The z scale is then 0.005 × 500
             // = 2.5 units, and a coordinate can only be multiplied by a whole number.
             put<double>(b, f::kScale, 0.002);
             put<double>(b, f::kScale + 8, 0.002);
             put<double>(b, f::kScale + 16, 0.005);
         },
         "z scale factor 0.005 is not a whole multiple of 1/500 metre", false},
        {"coordinate overflows at the finer unit", 2, false,
         // 1000 units per metre make x and y × 10; point 4 has x = INT32_MAX.
         scale(2, 0.001), "LAS point 4: x coordinate 2147483647 × 10 does not fit 32 bits", true},
    };
    vork_test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LasSpec spec;
        spec.version_minor = c.version_minor;
        spec.laszip_vlr = c.laszip_vlr;
        spec.points = mixed_points();
        std::vector<uint8_t> bytes = las_fixture::las_bytes(spec);
        c.patch(bytes);
        LasRead got = read_las_bytes(dir, bytes);
        EXPECT_FALSE(got.ok);
        EXPECT_NE(got.error.find(c.reason), std::string::npos) << "reason: " << got.error;
#ifdef VORK_FAULT_INJECTION
        // Header checks come before the point array is allocated, so a garbage count such as
        // 0x7fffffff does not get to size one. The overflowing coordinate is exempt, as it is
        // found while points are being read.
        if (!c.allocates) {
            EXPECT_EQ(got.allocations, 0) << "a refused header must not allocate";
        }
#endif
    }
}

#ifdef VORK_FAULT_INJECTION
// Fails the first allocation, then the second, and so on, until a run gets through without the
// armed failure being reached. That run has made fewer than n allocations and must succeed, which
// ends the loop; each run before it must report the memory error and leave no array.
TEST(LasRead, OutOfMemoryAtEachAllocationFailsCleanly) {
    vork_test::TempDir dir;
    LasSpec spec;
    spec.points = mixed_points();
    std::string path = dir.file("in.las");
    las_fixture::write_bytes(path, las_fixture::las_bytes(spec));
    for (long n = 1;; ++n) {
        FILE* stream = std::fopen(path.c_str(), "rb");
        ASSERT_NE(stream, nullptr);
        PointFileHeader header;
        PointRecord* records = nullptr;
        vork::RunError error{};
        // Armed after the stream is open and disarmed before the checks, so the armed failure can
        // hit the read and nothing around it.
        vork::fault_arm(n);
        int ok = vork::las_read_file(stream, &header, &records, &error);
        // Taken before the next call, because arming again starts a new round and this one's
        // outcome is needed below.
        int fired = vork::fault_fired();
        vork::fault_arm(0);
        std::fclose(stream);
        if (!fired) {
            EXPECT_TRUE(ok);
            vork::vork_free(records);
            // If the very first round met no allocation, the loop would end without having tested
            // a single failure.
            EXPECT_GT(n, 1) << "the read allocates nothing";
            break;
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(records, nullptr);
        EXPECT_EQ(error.code, VORK_ERROR_MEMORY) << error.text;
        EXPECT_NE(std::string(error.text).find("out of memory"), std::string::npos) << error.text;
    }
}
#endif

// ---------------------------------------------------------------- real files

struct RealFile {
    const char* name;
    int32_t points;
    // A list and not a map, since the order is part of the expectation: the info command prints
    // flightlines in this order too. Classes are compared and printed in ascending order, which
    // the map gives.
    std::vector<std::pair<uint16_t, int64_t>> lines;     // in order of first appearance
    std::map<int, int64_t> classes;
};

// In each row the flightline counts and the class counts both add up to the number of points; for
// sample_c, 398 + 2399 + 4308 + 7303 = 14408. A new row should keep to that, as the tests count
// every record in both ways. The table is built once, on first use.
const std::vector<RealFile>& real_files() {
    static const std::vector<RealFile> files = {
        {"sample_c.las", 14408, {{55, 398}, {58, 2399}, {56, 4308}, {54, 7303}},
         {{2, 1368}, {3, 93}, {4, 29}, {5, 7}, {6, 12525}, {11, 2}, {14, 45}, {31, 339}}},
        {"faceraster.las", 18074, {{306, 8054}, {305, 10020}}, {{2, 18074}}},
        {"mvk-thin.las", 6280, {{2004, 2893}, {2003, 1751}, {2005, 1636}},
         {{1, 129}, {2, 1693}, {4, 141}, {5, 578}, {9, 37}, {12, 3702}}},
        {"autzen-thin.las", 10653,
         {{7326, 453}, {7327, 1272}, {7328, 1477}, {7329, 1635}, {7330, 1362}, {7331, 1488},
          {7332, 1611}, {7333, 937}, {7334, 418}},
         {{1, 7934}, {2, 2719}}},
    };
    return files;
}

bool exists(const std::string& path) { return vork_test::file_exists(path); }

// 1 when the folder of `out` holds a temporary file of its conversion.
bool temporary_left_beside(const std::string& out) {
    // Temporary names start with a dot and the output's name, so for out.bin anything beginning
    // with ".out.bin." counts. Looking for the prefix is needed because the rest of the name
    // differs from one conversion to the next.
    std::filesystem::path p(out);
    const std::string prefix = "." + p.filename().string() + ".";
    // With an error code passed, a folder that cannot be opened gives an empty iteration instead
    // of an exception, and the answer is false.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(p.parent_path(), ec))
        if (e.path().filename().string().rfind(prefix, 0) == 0) return true;
    return false;
}

// Copied and not read through a cast pointer, because the fields are not aligned: the extent
// begins at byte 179. The bytes are taken in the machine's own order, which matches LAS, a
// little-endian format, on little-endian machines.
double header_double(const std::vector<uint8_t>& bytes, size_t at) {
    double value;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

TEST(LasRealFiles, CountsPerFlightlineAndClassAndExtentMatchTheFiles) {
    int seen = 0;
    for (const RealFile& file : real_files()) {
        std::string path = kDataDir + file.name;
        // An absent file is passed over, and the test is skipped only when none is there. With
        // part of the data folder present, the test checks that part.
        if (!exists(path)) continue;
        ++seen;
        SCOPED_TRACE(file.name);
        LasRead got = read_las(path);
        ASSERT_TRUE(got.ok) << got.error;
        EXPECT_TRUE(header_is_clean(got.header));
        EXPECT_EQ(got.header.record_count, file.points);
        EXPECT_EQ(got.header.units_per_metre, 100);

        std::vector<std::pair<uint16_t, int64_t>> lines;
        std::map<int, int64_t> classes;
        int32_t low[3] = {INT32_MAX, INT32_MAX, INT32_MAX}, high[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
        for (const PointRecord& r : got.records) {
            // A linear search over the lines seen so far keeps them in order of first appearance,
            // which the comparison with the table depends on.
            auto it = std::find_if(lines.begin(), lines.end(), [&](auto& l) { return l.first == r.line; });
            if (it == lines.end()) lines.push_back({r.line, 1});
            else ++it->second;
            ++classes[r.point_class];
            const int32_t c[3] = {r.x, r.y, r.z};
            for (int a = 0; a < 3; ++a) {
                low[a] = std::min(low[a], c[a]);
                high[a] = std::max(high[a], c[a]);
            }
        }
        EXPECT_EQ(lines, file.lines);
        EXPECT_EQ(classes, file.classes);

        // The extent in metres is the one the LAS header records (max x, min x, ... at 179).
        std::vector<uint8_t> las = read_bytes(path);
        const double offset[3] = {got.header.x_offset, got.header.y_offset, got.header.z_offset};
        for (int a = 0; a < 3; ++a) {
            // Exact equality is fair here: the expected value comes from the same double in the
            // file by the same negation and multiplication.
            EXPECT_EQ(offset[a], -header_double(las, las_fixture::kOffset + 8 * a) * 100.0);
            // The header stores the extent as pairs of doubles, maximum first, so each axis takes
            // 16 bytes. For y the maximum is at 179 + 16 = 195 and the minimum at 203.
            double header_max = header_double(las, las_fixture::kMaxX + 16 * a);
            double header_min = header_double(las, las_fixture::kMaxX + 16 * a + 8);
            // The tolerance is half a unit: at 100 units per metre one step is 0.01 m, so an
            // extent that is off by a single step fails.
            EXPECT_NEAR((high[a] - offset[a]) / 100.0, header_max, 0.005) << "axis " << a;
            EXPECT_NEAR((low[a] - offset[a]) / 100.0, header_min, 0.005) << "axis " << a;
        }
    }
    if (seen == 0) GTEST_SKIP() << "no LAS files in " << kDataDir;
}

// The conformance point file was converted from sample_c.las by an
// independent reading of the conversion rules.
TEST(LasRealFiles, SampleCConvertsToTheConformancePointFile) {
    std::string las_path = kDataDir + "sample_c.las";
    if (!exists(las_path) || !exists(kConformanceBin)) GTEST_SKIP() << "sample_c files absent";
    LasRead got = read_las(las_path);
    ASSERT_TRUE(got.ok) << got.error;
    std::vector<uint8_t> expected = read_bytes(kConformanceBin);
    // The copy into the header struct below needs this many bytes.
    ASSERT_GE(expected.size(), 56u);
    PointFileHeader want;
    std::memcpy(&want, expected.data(), sizeof want);
    EXPECT_EQ(got.header.record_count, want.record_count);
    EXPECT_EQ(got.header.units_per_metre, want.units_per_metre);
    EXPECT_EQ(got.header.x_offset, want.x_offset);
    EXPECT_EQ(got.header.y_offset, want.y_offset);
    EXPECT_EQ(got.header.z_offset, want.z_offset);
    EXPECT_EQ(got.header.tag_flag, want.tag_flag);
    // The field checks above say which value is wrong; this one also covers the reserved bytes,
    // which they do not look at.
    EXPECT_EQ(std::memcmp(&got.header, &want, sizeof want), 0) << "header bytes differ";
    // The file must hold the header and its entries and nothing more. The assertion also keeps the
    // loop below inside the bytes that were read.
    ASSERT_EQ(expected.size(), 56u + 24u * static_cast<size_t>(want.record_count));
    int differences = 0;
    // Stops after five differing records, so that one systematic error does not print thousands of
    // lines.
    for (int32_t i = 0; i < want.record_count && differences < 5; ++i) {
        // An entry takes 24 bytes: the 20 of the record, then a 4-byte tag. The tag is no part of
        // what the reader returns, so it is checked apart, and it has to be zero.
        const uint8_t* entry = expected.data() + 56 + 24 * static_cast<size_t>(i);
        if (std::memcmp(&got.records[i], entry, 20) != 0) {
            PointRecord w;
            std::memcpy(&w, entry, sizeof w);
            ADD_FAILURE() << "record " << i << ": got " << got.records[i].x << " " << got.records[i].y << " "
                          << got.records[i].z << " class " << int(got.records[i].point_class) << " line "
                          << got.records[i].line << ", expected " << w.x << " " << w.y << " " << w.z
                          << " class " << int(w.point_class) << " line " << w.line;
            ++differences;
        }
        const uint8_t zero_tag[4] = {};
        EXPECT_EQ(std::memcmp(entry + 20, zero_tag, 4), 0) << "tag of record " << i;
    }
}

// ---------------------------------------------------------------- convert and info

using vork_test::run_tool;
using vork_test::ToolRun;

// The arguments start with the sub-command's own name, as the program would hand them on.
ToolRun convert(const std::string& in, const std::string& out) {
    return run_tool(vork_tool::cmd_convert, {"convert", in, out});
}
ToolRun info(const std::string& path) { return run_tool(vork_tool::cmd_info, {"info", path}); }

// The lines of an info text after its "format" line: what a LAS file and its
// point file must share.
std::string info_body(const std::string& text) {
    // Drops the file and format lines, which differ between a LAS file and its point file by
    // design. If the format line is not found the whole text comes back, so the comparison that
    // follows fails and shows it.
    size_t format = text.find("format");
    size_t body = text.find('\n', format);
    return format == std::string::npos || body == std::string::npos ? text : text.substr(body + 1);
}

TEST(LasConvert, EveryDataFileConvertsToThePointsTheReaderReadsAndInfoAgrees) {
    vork_test::TempDir dir;
    int seen = 0;
    for (const RealFile& file : real_files()) {
        std::string in = kDataDir + file.name;
        if (!exists(in)) continue;
        ++seen;
        SCOPED_TRACE(file.name);
        std::string out = dir.file(std::string(file.name) + ".bin");
        ToolRun run = convert(in, out);
        // The reader itself accepts this file, as the count test above shows. The refusal belongs
        // to convert, since the points would be taken for metres once the declared unit is lost,
        // and it has to leave no output behind.
        if (std::string(file.name) == "mvk-thin.las") {
            // In US survey feet: a point file would say metres.
            EXPECT_EQ(run.status, 1);
            EXPECT_NE(run.err.find("declares US survey foot, and a point file holds metres"), std::string::npos)
                << run.err;
            EXPECT_FALSE(exists(out));
            continue;
        }
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_FALSE(temporary_left_beside(out));

        LasRead las = read_las(in);
        ASSERT_TRUE(las.ok);
        std::vector<uint8_t> bytes = read_bytes(out);
        ASSERT_EQ(bytes.size(), 56u + 24u * las.records.size());
        EXPECT_EQ(std::memcmp(bytes.data(), &las.header, 56), 0) << "header";
        // One buffer serves all entries: each round overwrites the first 20 bytes and the last
        // four stay zero, which is the tag that convert must write.
        std::vector<uint8_t> expected_entry(24, 0);
        for (size_t i = 0; i < las.records.size(); ++i) {
            std::memcpy(expected_entry.data(), &las.records[i], 20);
            ASSERT_EQ(std::memcmp(bytes.data() + 56 + 24 * i, expected_entry.data(), 24), 0) << "entry " << i;
        }
        if (std::string(file.name) == "sample_c.las" && exists(kConformanceBin)) {
            EXPECT_EQ(bytes, read_bytes(kConformanceBin)) << "converted sample_c differs from the conformance file";
        }

        ToolRun las_info = info(in);
        ToolRun bin_info = info(out);
        ASSERT_EQ(las_info.status, 0) << las_info.err;
        ASSERT_EQ(bin_info.status, 0) << bin_info.err;
        EXPECT_NE(las_info.out.find("LAS 1.2, point format"), std::string::npos) << las_info.out;
        EXPECT_NE(bin_info.out.find("point file, tag_flag 1 (24-byte entries)"), std::string::npos);
        // The same points must give the same units, extent, flightlines and classes from either
        // format.
        EXPECT_EQ(info_body(las_info.out), info_body(bin_info.out));
        EXPECT_NE(las_info.out.find("points           " + std::to_string(file.points) + "\n"),
                  std::string::npos);
        std::string lines_text = "flightlines      " + std::to_string(file.lines.size()) + "\n";
        for (const auto& [line, count] : file.lines) {
            std::string number = std::to_string(line);
            // Two spaces and a number padded to 15 put the counts at the column where the values
            // above them start, 17 characters in. Flightline numbers have 16 bits and so at most
            // five digits, which keeps the padding positive.
            lines_text += "  " + number + std::string(15 - number.size(), ' ') + std::to_string(count) + "\n";
        }
        EXPECT_NE(las_info.out.find(lines_text), std::string::npos) << las_info.out;
    }
    if (seen == 0) GTEST_SKIP() << "no LAS files in " << kDataDir;
}

TEST(LasInfo, SampleCSummary) {
    std::string in = kDataDir + "sample_c.las";
    if (!exists(in)) GTEST_SKIP() << "sample_c.las absent";
    ToolRun run = info(in);
    ASSERT_EQ(run.status, 0) << run.err;
    // The whole text is compared, so spacing, the order of the rows and the number of decimals are
    // all fixed here. Flightlines are listed as they first appear in the file (55, 58, 56, 54),
    // classes by number.
    EXPECT_EQ(run.out, "file             " + in + "\n"
                       "format           LAS 1.2, point format 3 (34-byte records)\n"
                       "points           14408\n"
                       "units per metre  100\n"
                       "x (m)            674521.92 to 674605.32\n"
                       "y (m)            1206740.08 to 1206814.96\n"
                       "z (m)            627.53 to 656.23\n"
                       "flightlines      4\n"
                       "  55             398\n"
                       "  58             2399\n"
                       "  56             4308\n"
                       "  54             7303\n"
                       "classes          8\n"
                       "  2              1368\n"
                       "  3              93\n"
                       "  4              29\n"
                       "  5              7\n"
                       "  6              12525\n"
                       "  11             2\n"
                       "  14             45\n"
                       "  31             339\n");
}

// With no points there is no smallest or largest coordinate, and the text has to say "none" and
// not print the start values of a search.
TEST(LasInfo, FileWithoutPointsHasNoExtent) {
    vork_test::TempDir dir;
    las_fixture::write_bytes(dir.file("empty.las"), las_fixture::las_bytes(LasSpec{}));
    ToolRun run = info(dir.file("empty.las"));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("points           0\n"), std::string::npos);
    EXPECT_NE(run.out.find("x (m)            none\n"), std::string::npos);
    EXPECT_NE(run.out.find("flightlines      0\nclasses          0\n"), std::string::npos) << run.out;
}

TEST(LasInfo, PointFilesAreCheckedLikeTheLoader) {
    vork_test::TempDir dir;
    auto points = std::vector<PointRecord>{vork_test::make_point(100, 200, 300, 2, 9),
                                           vork_test::make_point(-100, 250, 310, 6, 4)};
    struct Case {
        const char* name;
        int32_t units_per_metre;
        int32_t tag_flag;
        // As -1 means "leave the count as written", the case of a negative count has to use
        // another number, -5.
        int64_t record_count;   // -1: the number of points written
        int truncate_to;        // -1: keep the whole file
        int status;
        const char* text;       // in stdout for status 0, in stderr otherwise
    };
    // A count below the entries present is accepted and only that many points are reported; a
    // count above them is refused. The header is 56 bytes long, so the file cut to 40 fails before
    // any of its values matter.
    const Case cases[] = {
        {"tagged entries", 1000, 1, -1, -1, 0, "points           2\n"},
        {"untagged entries", 1000, 0, -1, -1, 0, "(20-byte entries)"},
        {"fewer records than entries", 1000, 1, 1, -1, 0, "points           1\n"},
        {"negative record count", 1000, 1, -5, -1, 1, "negative record count -5"},
        {"zero units per metre", 0, 1, -1, -1, 1, "units per metre 0 in point file header is not positive"},
        {"negative units per metre", -100, 1, -1, -1, 1, "units per metre -100"},
        {"more records than entries", 1000, 1, 3, -1, 1, "its header promises 3 points"},
        {"garbage record count", 1000, 1, INT32_MAX, -1, 1, "its header promises 2147483647 points"},
        {"header cut short", 1000, 1, -1, 40, 1, "shorter than 56 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file("p.bin");
        PointFileHeader header = vork_test::make_header(c.units_per_metre, -5000.0, 0.0, 0.0);
        header.tag_flag = c.tag_flag;
        vork_test::write_point_file(path, header, points);
        std::vector<uint8_t> bytes = read_bytes(path);
        // The record count is at byte 16 of the header. It is patched into the finished file so
        // that it can disagree with the entries that were written.
        if (c.record_count != -1) las_fixture::put<int32_t>(bytes, 16, static_cast<int32_t>(c.record_count));
        if (c.truncate_to >= 0) bytes.resize(static_cast<size_t>(c.truncate_to));
        las_fixture::write_bytes(path, bytes);
        ToolRun run = info(path);
        EXPECT_EQ(run.status, c.status) << run.err;
        const std::string& text = c.status == 0 ? run.out : run.err;
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
        if (c.status != 0) {
            EXPECT_EQ(run.err.rfind("vork: ", 0), 0u) << run.err;
        }
    }
    // The extent is (stored - offset) / units: x from (-100 + 5000) / 1000 to (100 + 5000) / 1000.
    std::string path = dir.file("p.bin");
    vork_test::write_point_file(path, vork_test::make_header(1000, -5000.0, 0.0, 0.0), points);
    // At 1000 units per metre the extent is printed with three decimals, where the 100 units of
    // sample_c give two.
    EXPECT_NE(info(path).out.find("x (m)            4.900 to 5.100\n"), std::string::npos);
}

// The inputs fail at different stages: the cut file at the header checks, the overflowing one
// while its points are read, and the last for having no LAS signature. In each case the output
// must look as if the command had not run, with no temporary file beside it.
TEST(LasConvert, RefusedInputLeavesNoOutputAndKeepsAnExistingFile) {
    vork_test::TempDir dir;
    LasSpec spec;
    spec.points = mixed_points();
    std::vector<uint8_t> good = las_fixture::las_bytes(spec);
    std::vector<uint8_t> truncated = good;
    truncated.resize(truncated.size() - 10);
    std::vector<uint8_t> overflowing = good;   // fails after the output was opened
    las_fixture::put<double>(overflowing, las_fixture::kScale + 16, 0.001);   // x × 10 overflows
    std::vector<uint8_t> point_file(56 + 24, 0);
    const std::pair<const char*, std::vector<uint8_t>> inputs[] = {
        {"truncated.las", truncated}, {"overflowing.las", overflowing}, {"point.bin", point_file}};
    for (const auto& [name, bytes] : inputs) {
        SCOPED_TRACE(name);
        las_fixture::write_bytes(dir.file(name), bytes);
        std::string out = dir.file("out.bin");
        // Written anew for each input, so that every failure is tested against an output that
        // already exists.
        vork_test::write_text(out, "keep");
        ToolRun run = convert(dir.file(name), out);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.rfind("vork: ", 0), 0u) << run.err;
        EXPECT_EQ(vork_test::read_text(out), "keep");
        EXPECT_FALSE(temporary_left_beside(out));
    }
    // Here no output existed before, so the failed conversion must not have created one.
    ToolRun missing = convert(dir.file("absent.las"), dir.file("new.bin"));
    EXPECT_EQ(missing.status, 1);
    EXPECT_FALSE(exists(dir.file("new.bin")));

    las_fixture::write_bytes(dir.file("good.las"), good);
    ToolRun unwritable = convert(dir.file("good.las"), dir.file("no/such/dir/out.bin"));
    // A folder that does not exist is found before the input is read.
    EXPECT_EQ(unwritable.status, 2);
    EXPECT_EQ(unwritable.err.rfind("vork convert: ", 0), 0u) << unwritable.err;
}

// The output never replaces the input, whatever its spelling; two
// conversions into one folder each use a temporary name of their own, so an
// unrelated file named like the old fixed temporary name stays; the output
// gets the usual mode of a new file.
TEST(LasConvert, OutputNamingTheInputIsRefusedAndTemporaryNamesAreUnique) {
    vork_test::TempDir dir;
    LasSpec spec;
    spec.points = mixed_points();
    std::vector<uint8_t> good = las_fixture::las_bytes(spec);
    const std::string in = dir.file("in.las");
    las_fixture::write_bytes(in, good);
    std::filesystem::create_symlink(in, dir.file("link.las"));
    // The same file is named in three ways: by its own path, by a path with "/./" in it and
    // through a symbolic link. Comparing the two names as text would miss the last two.
    for (const std::string& out : {in, dir.path + "/./in.las", dir.file("link.las")}) {
        ToolRun run = convert(in, out);
        EXPECT_EQ(run.status, 2) << out;
        EXPECT_NE(run.err.find("would overwrite the input"), std::string::npos) << run.err;
        // The status and the message could be right and the file already emptied, so its bytes are
        // compared as well.
        EXPECT_TRUE(read_bytes(in) == good) << out << ": the input changed";
    }
    const std::string out = dir.file("out.bin");
    vork_test::write_text(out + ".part", "a file of the user's");
    ToolRun first = convert(in, out);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(vork_test::read_text(out + ".part"), "a file of the user's");
    EXPECT_FALSE(temporary_left_beside(out));
    struct stat info;
    ASSERT_EQ(stat(out.c_str(), &info), 0);
    // The mask can be read only by setting it, so it is set to 0 and put back at once. It belongs
    // to the whole process: a file that another thread created in between would get a wider mode.
    mode_t mask = umask(0);
    umask(mask);
    // With the common mask 022 this is 0644. An output still carrying the owner-only mode that
    // temporary files often get would fail here.
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
    // A bare "--" ends the options and is not counted as one of the two paths.
    ToolRun dashed = run_tool(vork_tool::cmd_convert, {"convert", "--", in, dir.file("--out.bin")});
    EXPECT_EQ(dashed.status, 0) << dashed.err;
}

// A wrong command line gives status 2 and a message that ends by pointing to the help, while
// asking for the help is a success with its text on standard output. The file names need not
// exist, since the arguments are rejected before any file is opened.
TEST(LasConvert, UsageErrorsExitWith2AndHelpWith0) {
    const std::vector<std::vector<std::string>> convert_usage = {
        {"convert"}, {"convert", "a.las"}, {"convert", "a.las", "b", "c"}, {"convert", "--bogus", "a", "b"}};
    for (const auto& args : convert_usage) {
        ToolRun run = run_tool(vork_tool::cmd_convert, args);
        EXPECT_EQ(run.status, 2) << args.size();
        EXPECT_NE(run.err.find("\n(see vork convert --help)\n"), std::string::npos) << run.err;
    }
    const std::vector<std::vector<std::string>> info_usage = {{"info"}, {"info", "a", "b"}, {"info", "-x", "a"}};
    for (const auto& args : info_usage) EXPECT_EQ(run_tool(vork_tool::cmd_info, args).status, 2);
    ToolRun help = run_tool(vork_tool::cmd_convert, {"convert", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: vork convert IN.las OUT"), std::string::npos);
    EXPECT_EQ(run_tool(vork_tool::cmd_info, {"info", "--help"}).status, 0);
}

// The installed program: same results through main's dispatch.
TEST(LasCli, ConvertAndInfoThroughTheProgram) {
    std::string cli = VORK_CLI_PATH;
    std::string in = kDataDir + "sample_c.las";
    if (!exists(cli) || !exists(in)) GTEST_SKIP() << "vork program or sample_c.las absent";
    vork_test::TempDir dir;
    std::string out = dir.file("sample_c.bin");
    // The quotes keep a path with spaces in one piece for the shell. The result is a wait status
    // and not the exit code, hence the macros below; the exit code has a meaning only if the
    // program ended normally, which is asserted first.
    int status = std::system(("'" + cli + "' convert '" + in + "' '" + out + "'").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    LasRead las = read_las(in);
    std::vector<uint8_t> bytes = read_bytes(out);
    ASSERT_EQ(bytes.size(), 56u + 24u * las.records.size());
    EXPECT_EQ(std::memcmp(bytes.data(), &las.header, 56), 0);

    std::string text = dir.file("info.txt");
    status = std::system(("'" + cli + "' info '" + out + "' > '" + text + "'").c_str());
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(vork_test::read_text(text).find("points           14408\n"), std::string::npos);

    // The signature is there but the header breaks off after six bytes: a refused input, status 1.
    // The call after it lacks its arguments and ends with 2, so the program passes on both codes
    // of its sub-commands.
    las_fixture::write_bytes(dir.file("bad.las"), {'L', 'A', 'S', 'F', 0, 0});
    status = std::system(("'" + cli + "' info '" + dir.file("bad.las") + "' 2> /dev/null").c_str());
    EXPECT_EQ(WEXITSTATUS(status), 1);
    status = std::system(("'" + cli + "' convert 2> /dev/null").c_str());
    EXPECT_EQ(WEXITSTATUS(status), 2);
}

// ---------------------------------------------------------------- pipes

using vork_test::through_fifo;


struct Opened {
    int ok;
    std::string format;
    uint64_t count;
    std::string reason;
};

// Opens a source, notes what its header says and closes it again without reading a point. A path
// that cannot be opened gives ok 0 with the reason, like a refusal.
Opened open_source(const std::string& path) {
    FILE* stream = std::fopen(path.c_str(), "rb");
    if (!stream) return {0, "", 0, "cannot open " + path};
    vork::PointSource source;
    vork::RunError error{};
    Opened got{vork::point_source_open(&source, stream, &error), "", 0, ""};
    if (got.ok) {
        // Copied into strings and numbers before the source is closed, so the result does not
        // depend on the source any more.
        got.format = source.header.format_name;
        got.count = source.header.point_count;
    } else {
        got.reason = error.text;
    }
    // Called after a refusal too, not just after a successful opening. The stream stays the
    // caller's and is closed after the source that reads from it.
    vork::point_source_close(&source);
    std::fclose(stream);
    return got;
}

// The format comes from the first bytes alone: a file and the same bytes
// through a pipe open as the same format, or are refused for one reason.
TEST(PointSource, FormatIsTakenFromTheFirstBytesOfAFileOrAPipe) {
    vork_test::TempDir dir;
    LasSpec spec;
    spec.points = mixed_points();
    std::vector<uint8_t> point_file;
    {
        // Written by the helper and read back, since the cases need the bytes themselves to send
        // through the pipe.
        std::string path = dir.file("p.bin");
        vork_test::write_point_file(path, vork_test::make_header(100),
                                    {vork_test::make_point(1, 2, 3, 2, 1), vork_test::make_point(4, 5, 6, 2, 2)});
        point_file = read_bytes(path);
    }
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* format;   // empty: refused
        uint64_t count;
        const char* reason;
    };
    // The four-byte signature decides. With all of it present the input is taken as LAS, even if
    // nothing usable follows, and the message speaks of a LAS header. Without it, as with two
    // bytes or none, the input counts as a point file and is refused for that format's 56-byte
    // header.
    const Case cases[] = {
        {"LAS", las_fixture::las_bytes(spec), "LAS", 6, ""},
        {"point file", point_file, "point file", 2, ""},
        {"two bytes of a signature", {'L', 'A'}, "", 0, "point file header is shorter than 56 bytes"},
        {"a signature and no header", {'L', 'A', 'S', 'F', 1, 2}, "", 0,
         "LAS header is truncated: the file has 6 bytes, a header needs 227"},
        {"an empty file", {}, "", 0, "point file header is shorter than 56 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file("in");
        las_fixture::write_bytes(path, c.bytes);
        Opened from_file = open_source(path);
        Opened from_pipe = through_fifo(dir.file("fifo"), c.bytes, [&] { return open_source(dir.file("fifo")); });
        for (const Opened& got : {from_file, from_pipe}) {
            EXPECT_EQ(got.ok, c.format[0] != '\0') << got.reason;
            EXPECT_EQ(got.format, c.format);
            EXPECT_EQ(got.count, c.count);
            // Position 0 means that the message starts with the reason. For accepted inputs the
            // reason is empty and the check holds by itself.
            EXPECT_EQ(got.reason.find(c.reason), 0u) << got.reason;
        }
    }
}

// A LAS file through a pipe reads as from the file; a damaged one is refused
// for what is wrong with it, found where the reader gets there since the
// pipe cannot tell its size first.
TEST(LasRead, ThroughAPipeReadsAsFromTheFileOrFailsForItsTrueReason) {
    using Patch = std::function<void(std::vector<uint8_t>&)>;
    namespace f = las_fixture;
    // Two reasons, because a file and a pipe can fail at different places: a file's size is known
    // before its points are read, a pipe's end is met on the way.
    struct Case {
        const char* name;
        int version_minor;
        int point_format;
        Patch patch;
        const char* file_reason;   // empty: read
        const char* pipe_reason;
    };
    // The case with its points cut short shows the difference. The file is one byte too short for
    // six points and is refused at once as truncated; the pipe delivers five whole points and ends
    // inside the sixth. Bytes after the last point do no harm in either.
    const Case cases[] = {
        {"LAS 1.2", 2, 3, [](auto&) {}, "", ""},
        {"LAS 1.4 with VLRs", 4, 7, [](auto&) {}, "", ""},
        {"bytes after the points", 2, 1, [](auto& b) { b.resize(b.size() + 100, 1); }, "", ""},
        {"points cut short", 2, 3, [](auto& b) { b.resize(b.size() - 1); }, "LAS file is truncated",
         "LAS file ends after 5 of its 6 points"},
        {"header size beyond the file", 2, 3,
         [](auto& b) {
             f::put<uint16_t>(b, f::kHeaderSize, 60000);
             // The point offset has to move behind the enlarged header. Left where it was, it
             // would lie inside the 60000 bytes and give the pipe another reason to refuse, as the
             // pipe's size cannot be compared first.
             f::put<uint32_t>(b, f::kPointOffset, 60100);
         },
         "header size is 60000 bytes but the file has", "header size is 60000 bytes but the file has"},
        {"point data beyond the end", 2, 3, [](auto& b) { f::put<uint32_t>(b, f::kPointOffset, 1000000); },
         "beyond the end of the file", "beyond the end of the file"},
        {"inconsistent 1.4 counts", 4, 6, [](auto& b) { f::put<uint32_t>(b, f::kLegacyCount, 2); },
         "inconsistent LAS header", "inconsistent LAS header"},
        {"compressed point format", 2, 3, [](auto& b) { b[f::kPointFormat] |= 0x80; }, "compressed (LAZ)",
         "compressed (LAZ)"},
    };
    vork_test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LasSpec spec;
        spec.version_minor = c.version_minor;
        spec.point_format = c.point_format;
        // Two records between the header and the points make the reader pass over bytes it does
        // not need, which on a pipe cannot be done by seeking.
        spec.plain_vlrs = 2;
        spec.points = mixed_points();
        std::vector<uint8_t> bytes = f::las_bytes(spec);
        c.patch(bytes);
        LasRead from_file = read_las_bytes(dir, bytes);
        LasRead from_pipe = through_fifo(dir.file("fifo"), bytes, [&] { return read_las(dir.file("fifo")); });
        EXPECT_EQ(from_file.ok, c.file_reason[0] == '\0') << from_file.error;
        EXPECT_EQ(from_pipe.ok, from_file.ok) << from_pipe.error;
        EXPECT_NE(from_file.error.find(c.file_reason), std::string::npos) << from_file.error;
        EXPECT_NE(from_pipe.error.find(c.pipe_reason), std::string::npos) << from_pipe.error;
        // The comparison needs both results. A pair of which just one was read has already failed
        // above, and a pair refused alike has nothing to compare.
        if (!from_file.ok || !from_pipe.ok) continue;
        EXPECT_EQ(std::memcmp(&from_file.header, &from_pipe.header, sizeof from_file.header), 0);
        ASSERT_EQ(from_pipe.records.size(), spec.points.size());
        EXPECT_EQ(std::memcmp(from_file.records.data(), from_pipe.records.data(),
                              sizeof(PointRecord) * spec.points.size()),
                  0);
    }
}

TEST(LasInfo, APipeIsSummarisedLikeItsFile) {
    vork_test::TempDir dir;
    LasSpec spec;
    spec.points = mixed_points();
    std::vector<uint8_t> bytes = las_fixture::las_bytes(spec);
    las_fixture::write_bytes(dir.file("in.las"), bytes);
    ToolRun from_file = info(dir.file("in.las"));
    ToolRun from_pipe = through_fifo(dir.file("fifo"), bytes, [&] { return info(dir.file("fifo")); });
    ASSERT_EQ(from_file.status, 0) << from_file.err;
    ASSERT_EQ(from_pipe.status, 0) << from_pipe.err;
    // The first line names the file and so differs between the two runs; everything from its end
    // on must be the same, the format line included.
    EXPECT_EQ(from_pipe.out.substr(from_pipe.out.find('\n')), from_file.out.substr(from_file.out.find('\n')));
}

// A run whose job list names a FIFO carrying a LAS file prints what the run
// over the file prints.
TEST(LasRun, AFifoOfALasFileRunsLikeTheFile) {
    vork_test::TempDir dir;
    LasSpec spec;
    // The points of an overlap become LAS points field by field, with the flightline as the source
    // ID, because the run needs to tell the two lines apart.
    for (const PointRecord& p : vork_test::overlap(0, 0, 12, 1, 2))
        spec.points.push_back({p.x, p.y, p.z, p.point_class, p.line});
    std::vector<uint8_t> bytes = las_fixture::las_bytes(spec);
    las_fixture::write_bytes(dir.file("survey.las"), bytes);
    // Both runs write to the same report and grid paths. The second may overwrite the first
    // because the results are held as text in what each run returns.
    auto run_on = [&](const std::string& path) {
        vork_test::write_text(dir.file("jobs.txt"), "B " + path + "\n");
        vork_test::RunCall call;
        call.joblist = dir.file("jobs.txt");
        call.report = dir.file("report.txt");
        call.grid = dir.file("grid.txt");
        return vork_test::run_main_vork(call);
    };
    vork_test::RunCapture from_file = run_on(dir.file("survey.las"));
    vork_test::RunCapture from_pipe = through_fifo(dir.file("fifo"), bytes, [&] { return run_on(dir.file("fifo")); });
    ASSERT_EQ(from_file.result, 1) << from_file.error;
    ASSERT_EQ(from_pipe.result, 1) << from_pipe.error;
    // Pins one real result of the run over the file. Without it, two runs that both produced
    // nothing would pass the comparisons below.
    EXPECT_NE(from_file.report.find("Total RMS(dZ)         :  0.100 m"), std::string::npos);
    EXPECT_EQ(from_pipe.report, from_file.report);
    EXPECT_EQ(from_pipe.grid, from_file.grid);
    // The first line of the output is left out of the comparison; all that follows has to match.
    EXPECT_EQ(from_pipe.out.substr(from_pipe.out.find('\n')), from_file.out.substr(from_file.out.find('\n')));
}

}  // namespace
