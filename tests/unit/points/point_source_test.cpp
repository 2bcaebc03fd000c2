// The point sources' read handle (64-bit offsets past 4 GiB, the first bytes
// handed out again after detection, forward skips on a stream that cannot
// seek) and common frames for reading several files as one point set.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/fault.h"

#include "base/file_io.h"
#include "fixture.h"
#include "las_fixture.h"
#include "points/point_source.h"
#include "points/point_source_file.h"
#include "points/point_source_frame.h"

namespace {

using vork::SourceFile;

// Byte i is i * 7 + i / 251, cut to 8 bits. The product alone repeats after 256 bytes; the
// quotient breaks that, so bytes taken from 256 places too far differ: byte 0 is 0, while byte 256
// is 1792 + 1 = 1793, stored as 1.
std::vector<uint8_t> counting_bytes(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return bytes;
}

// A read-only stream over memory that can neither seek nor tell, as a pipe.
struct Cursor {
    // Borrowed: the vector must outlive the stream that reads through this cursor.
    const std::vector<uint8_t>* bytes;
    // Index of the next byte to hand out. It stays at or below bytes->size(), which keeps the
    // unsigned subtraction in cursor_read from wrapping.
    size_t at;
};

ssize_t cursor_read(void* cookie, char* buffer, size_t size) {
    Cursor* c = static_cast<Cursor*>(cookie);
    // The smaller of what is left and what was asked for. At the end of the data n is 0, and a
    // return of 0 is how a cookie stream reports the end of the file.
    size_t n = c->bytes->size() - c->at < size ? c->bytes->size() - c->at : size;
    std::memcpy(buffer, c->bytes->data() + c->at, n);
    c->at += n;
    return static_cast<ssize_t>(n);
}

// Reads and skips across the end of the head in uneven steps; the bytes
// handed out are the file's, whether the stream seeks (a file) or not.
TEST(SourceFile, ReadsAndSkipsGiveTheFilesBytesAcrossTheHead) {
    const std::vector<uint8_t> bytes = counting_bytes(100000);
    vork_test::TempDir dir;
    std::string path = dir.file("bytes");
    FILE* out = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    for (bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "pipe" : "file");
        Cursor cursor = {&bytes, 0};
        // The null callbacks are write, seek and close. Without a seek callback the C library
        // refuses to position the stream, so it stands in for a pipe. The cursor is made anew in
        // the loop, so the stream starts at byte 0.
        FILE* stream = pipe ? fopencookie(&cursor, "rb", cookie_io_functions_t{cursor_read, nullptr, nullptr, nullptr})
                            : std::fopen(path.c_str(), "rb");
        ASSERT_NE(stream, nullptr);
        SourceFile file;
        ASSERT_EQ(vork::source_file_open(&file, stream), 1);
        // A size of -1 means that the stream could not be measured; the remaining count is then
        // unknown too and is also -1.
        EXPECT_EQ(file.size, pipe ? -1 : 100000);
        EXPECT_EQ(vork::source_file_remaining(&file), pipe ? -1 : 100000);
        ASSERT_EQ(file.head_length, vork::kSourceHeadBytes);
        // Opening has already taken these bytes from the stream, which cannot go back on a pipe.
        // The first read below must still start at byte 0, so it has to be served from the head.
        EXPECT_EQ(std::memcmp(file.head, bytes.data(), file.head_length), 0);
        uint8_t got[600];
        // 300 bytes from the head, 100 across its end, a skip over 20000,
        // a skip of nothing, then the last 600 of the file and one short read.
        ASSERT_EQ(vork::source_file_read(&file, got, 300), 300u);
        EXPECT_EQ(std::memcmp(got, bytes.data(), 300), 0);
        ASSERT_EQ(vork::source_file_read(&file, got, 100), 100u);
        EXPECT_EQ(std::memcmp(got, bytes.data() + 300, 100), 0);
        ASSERT_EQ(vork::source_file_skip_to(&file, 20400), 1);
        ASSERT_EQ(vork::source_file_skip_to(&file, 20400), 1);
        EXPECT_EQ(vork::source_file_skip_to(&file, 20399), 0) << "a skip never goes back";
        // These ten bytes come from 20400, which shows that the refused skip to 20399 left the
        // position alone.
        ASSERT_EQ(vork::source_file_read(&file, got, 10), 10u);
        EXPECT_EQ(std::memcmp(got, bytes.data() + 20400, 10), 0);
        ASSERT_EQ(vork::source_file_skip_to(&file, 99400), 1);
        ASSERT_EQ(vork::source_file_read(&file, got, 600), 600u);
        EXPECT_EQ(std::memcmp(got, bytes.data() + 99400, 600), 0);
        // At the end a read gives 0 bytes and leaves the offset at the file's length, also on the
        // pipe, whose size was not known beforehand.
        EXPECT_EQ(vork::source_file_read(&file, got, 1), 0u);
        EXPECT_EQ(file.offset, 100000);
        std::fclose(stream);
    }
}

// Random access on a file: back into the head, forward past it, back again;
// a stream that cannot seek refuses and keeps its place.
TEST(SourceFile, SeekMovesBothWaysWhereTheStreamCan) {
    const std::vector<uint8_t> bytes = counting_bytes(20000);
    // The cast drops const because fmemopen takes a plain pointer; the stream is opened for
    // reading, so the vector is not written through it.
    FILE* stream = fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "rb");
    ASSERT_NE(stream, nullptr);
    SourceFile file;
    ASSERT_EQ(vork::source_file_open(&file, stream), 1);
    uint8_t got[500];
    // The order matters: each offset lies on the other side of the one before, so the seeks
    // alternate between backward and forward. A read takes 500 bytes, hence no offset is above
    // 19500, and the last one ends exactly at byte 20000.
    const int64_t offsets[] = {19000, 10, 370, 5000, 0, 19500};
    for (int64_t at : offsets) {
        SCOPED_TRACE(at);
        ASSERT_EQ(vork::source_file_seek(&file, at), 1);
        ASSERT_EQ(vork::source_file_read(&file, got, sizeof got), sizeof got);
        EXPECT_EQ(std::memcmp(got, bytes.data() + at, sizeof got), 0);
    }
    EXPECT_EQ(vork::source_file_read(&file, got, 1), 0u);
    // One past the size is refused. The stream has just met its end, and the seek to 100 that
    // follows must work in spite of that.
    EXPECT_EQ(vork::source_file_seek(&file, 20001), 0);
    ASSERT_EQ(vork::source_file_seek(&file, 100), 1) << "a read at the end does not stop a seek";
    ASSERT_EQ(vork::source_file_read(&file, got, 1), 1u);
    EXPECT_EQ(got[0], bytes[100]);
    std::fclose(stream);

    // A second stream over the same bytes, starting at 0. The same SourceFile is opened again on
    // it, so nothing of the earlier stream's head, size or offset may survive the open.
    Cursor cursor = {&bytes, 0};
    FILE* pipe = fopencookie(&cursor, "rb", cookie_io_functions_t{cursor_read, nullptr, nullptr, nullptr});
    ASSERT_EQ(vork::source_file_open(&file, pipe), 1);
    ASSERT_EQ(vork::source_file_read(&file, got, 400), 400u);
    EXPECT_EQ(vork::source_file_seek(&file, 0), 0);
    // Byte 400 comes next after the 400 bytes read, so the refused seek neither consumed nor
    // dropped data.
    ASSERT_EQ(vork::source_file_read(&file, got, 1), 1u);
    EXPECT_EQ(got[0], bytes[400]);
    std::fclose(pipe);
}

TEST(SourceFile, SkipBeyondTheEndStopsAtTheEnd) {
    const std::vector<uint8_t> bytes = counting_bytes(5000);
    for (bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "pipe" : "memory");
        Cursor cursor = {&bytes, 0};
        FILE* stream = pipe ? fopencookie(&cursor, "rb", cookie_io_functions_t{cursor_read, nullptr, nullptr, nullptr})
                            : fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "rb");
        ASSERT_NE(stream, nullptr);
        SourceFile file;
        ASSERT_EQ(vork::source_file_open(&file, stream), 1);
        EXPECT_EQ(file.size, pipe ? -1 : 5000);
        // The target is one byte too far. With a known size this could be seen at once, while the
        // pipe has to run into its end; both must return 0 and leave the offset at 5000, not at
        // 5001.
        EXPECT_EQ(vork::source_file_skip_to(&file, 5001), 0);
        EXPECT_EQ(file.offset, 5000);
        std::fclose(stream);
    }
}

// A file of 5 GiB (sparse: only its last bytes are written) is measured and
// read at its end: offsets beyond 2^32 travel through every call.
TEST(SourceFile, OffsetsBeyondFourGibibytes) {
    vork_test::TempDir dir;
    std::string path = dir.file("large");
    // 5 * 2^30 + 8 = 5368709128. Cut to 32 bits it would be 1073741832, a valid place inside the
    // same file but one holding zeros, so a truncated offset shows up in the size and in the
    // marker.
    const int64_t end = (int64_t{5} << 30) + 8;
    const char marker[8] = {'f', 'a', 'r', ' ', 'e', 'n', 'd', '!'};
    int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // ftruncate sets the length without writing data, and pwrite then fills the last 8 bytes.
    // Either may fail on a file system with a size limit or no sparse files.
    bool made = ftruncate(fd, static_cast<off_t>(end)) == 0 &&
                pwrite(fd, marker, sizeof marker, static_cast<off_t>(end - 8)) == 8;
    // Closed before the result is looked at, so that the skip below does not leave the descriptor
    // open.
    close(fd);
    if (!made) GTEST_SKIP() << "cannot make a 5 GiB sparse file here";
    FILE* stream = std::fopen(path.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    SourceFile file;
    ASSERT_EQ(vork::source_file_open(&file, stream), 1);
    EXPECT_EQ(file.size, end);
    ASSERT_EQ(vork::source_file_skip_to(&file, end - 8), 1);
    EXPECT_EQ(vork::source_file_remaining(&file), 8);
    char got[9] = {};
    // Nine bytes are asked for where eight are left, so the count returned must be the short one.
    ASSERT_EQ(vork::source_file_read(&file, got, 9), 8u);
    EXPECT_EQ(std::memcmp(got, marker, 8), 0);
    EXPECT_EQ(vork::file_tell(stream), end);
    std::fclose(stream);
}

// ---------------------------------------------------------------- frames

using vork::PointFrame;

TEST(PointFrame, CommonFrameIsTheFinestThatHoldsEveryFile) {
    struct Case {
        const char* name;
        std::vector<PointFrame> frames;
        int32_t units;          // 0: refused
        double offset[3];
        const char* reason;
    };
    // 100 and 1000 units give 1000, and the first file's offset grows tenfold, from -5000 to
    // -50000. 100 and 256 share the divisor 4, so their common unit is 100 * 256 / 4 = 6400. 46341
    // and 46349 share none, and their product 2147859009 is above 2147483647, hence the refusal.
    const Case cases[] = {
        {"one frame", {{100, {-5000, 20, 0}}}, 100, {-5000, 20, 0}, ""},
        {"centimetres and millimetres", {{100, {-5000, 20, 0}}, {1000, {7, 0, -3}}}, 1000, {-50000, 200, 0}, ""},
        {"units without a common divisor", {{100, {0, 0, 0}}, {256, {0, 0, 0}}}, 6400, {0, 0, 0}, ""},
        {"an offset a billionth of a unit off, as scaled offsets come out",
         {{100, {-67452192.000000007, 0, 0}}, {100, {-67452000, 0, 0}}}, 100, {-67452192.000000007, 0, 0}, ""},
        {"no common unit within 32 bits", {{46341, {0, 0, 0}}, {46349, {0, 0, 0}}}, 0, {},
         "no common unit within 32 bits (file 2 has 46349)"},
        {"offsets half a unit apart", {{100, {0, 0.5, 0}}, {100, {0, 0, 0}}}, 0, {},
         "the y offsets of the files are not a whole number of 1/100 metre apart"},
        {"units that are not positive", {{100, {0, 0, 0}}, {0, {0, 0, 0}}}, 0, {}, "file 2 has 0 units per metre"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PointFrame common{};
        vork::RunError error{};
        int ok = vork::point_frame_common(c.frames.data(), c.frames.size(), &common, &error);
        // The return value is compared as a number, so success must be exactly 1 and refusal
        // exactly 0.
        EXPECT_EQ(ok, c.units != 0) << error.text;
        if (!ok) {
            EXPECT_EQ(error.code, VORK_ERROR_POINT_FILE);
            EXPECT_NE(std::string(error.text).find(c.reason), std::string::npos) << error.text;
            continue;
        }
        EXPECT_EQ(common.units_per_metre, c.units);
        // Exact comparison: the common offset is the first file's, scaled, and keeps even its tiny
        // fraction; it is not rounded to a whole number.
        for (int axis = 0; axis < 3; ++axis) EXPECT_EQ(common.offset[axis], c.offset[axis]);
    }
}

// Factor and shifts between two frames, with shifts beyond 32 bits and of
// both signs.
TEST(PointFrame, ShiftsAreWholeUnitsOfTheFinerFrame) {
    struct Case {
        PointFrame from, to;
        int64_t factor;
        int64_t shift[3];
    };
    // A stored value becomes value * factor + shift, with shift = to.offset - from.offset *
    // factor. From 250 to 1000 units the factor is 4: on x, -4 - (-1 * 4) = 0, and on z, 0 -
    // 1073741824 * 4 = -4294967296, which needs 64 bits.
    const Case cases[] = {
        {{100, {0, 0, 0}}, {100, {0, 0, 0}}, 1, {0, 0, 0}},
        {{100, {1e12 + 7, -3, 0}}, {1000, {0, 0, 0}}, 10, {-10000000000070, 30, 0}},
        {{1, {-4503599627370495.0, 0, 0}}, {1, {0, 5, -7}}, 1, {4503599627370495, 5, -7}},
        {{250, {-1, 2, 1073741824}}, {1000, {-4, 8, 0}}, 4, {0, 0, -4294967296}},
    };
    for (const Case& c : cases) {
        int64_t factor = 0, shift[3] = {};
        vork::RunError error{};
        ASSERT_EQ(vork::point_frame_shift(&c.from, &c.to, &factor, shift, &error), 1) << error.text;
        EXPECT_EQ(factor, c.factor);
        for (int axis = 0; axis < 3; ++axis) EXPECT_EQ(shift[axis], c.shift[axis]) << axis;
    }
}

// The result outlives the source it was read from: the records are a copy, and the defaults
// describe a failed read without points.
struct FrameRead {
    int ok = 0;
    PointFrame frame{};
    std::vector<vork::PointRecord> records;
    std::string reason;
};

// Opens `path`, sets it to `frame` (unless null) and reads every point.
FrameRead read_in_frame(const std::string& path, const PointFrame* frame) {
    FrameRead got;
    FILE* stream = std::fopen(path.c_str(), "rb");
    if (!stream) return got;
    vork::PointSource source;
    vork::PointRecord* records = nullptr;
    vork::RunError error{};
    // The frame has to be set between opening and reading, since it decides the stored coordinates
    // that come out. The later two calls take no error of their own; the tests below look for
    // their words in the error handed to the open.
    got.ok = vork::point_source_open(&source, stream, &error) &&
             (!frame || vork::point_source_set_frame(&source, frame)) &&
             vork::point_source_read_all(&source, &records, 1);
    got.reason = error.text;
    if (got.ok) {
        got.frame = vork::point_source_frame(&source);
        got.records.assign(records, records + source.header.point_count);
    }
    // Reached after failure as well as success, so the records, the source and the stream are
    // released on both paths.
    vork::vork_free(records);
    vork::point_source_close(&source);
    std::fclose(stream);
    return got;
}

// Offsets are in stored units, not metres, so they are subtracted before dividing. In a frame of
// 100 units with offset -5000, a stored 0 lies at (0 + 5000) / 100 = 50 m.
double metres(int32_t stored, const PointFrame& frame, int axis) {
    return (static_cast<double>(stored) - frame.offset[axis]) / frame.units_per_metre;
}

// A LAS file at centimetres and one at millimetres with other offsets, and a
// point file: read in their common frame, every point keeps its position in
// metres and its stored coordinates are whole multiples plus a shift.
TEST(PointFrame, FilesReadInTheCommonFrameKeepTheirPointsPositions) {
    vork_test::TempDir dir;
    las_fixture::LasSpec cm;
    cm.offset[0] = 674521.92;
    cm.offset[1] = 1206740.08;
    cm.offset[2] = -12.5;
    cm.points = {{0, 0, 0, 2, 1}, {12345, -678, 90, 2, 1}, {-2000000, 3000000, -5, 6, 2}};
    las_fixture::LasSpec mm = cm;
    for (double& scale : mm.scale) scale = 0.001;
    mm.offset[0] = 674000.0;
    mm.offset[1] = 1206000.0;
    mm.offset[2] = 0.0;
    las_fixture::write_bytes(dir.file("cm.las"), las_fixture::las_bytes(cm));
    las_fixture::write_bytes(dir.file("mm.las"), las_fixture::las_bytes(mm));
    vork_test::write_point_file(dir.file("p.bin"), vork_test::make_header(10, -6745000.0, -12067000.0, 0.0),
                                {vork_test::make_point(1, 2, 3, 2, 4), vork_test::make_point(-40, 50, 60, 2, 4)});
    const std::string paths[3] = {dir.file("cm.las"), dir.file("mm.las"), dir.file("p.bin")};
    std::vector<FrameRead> own;
    std::vector<PointFrame> frames;
    for (const std::string& path : paths) {
        own.push_back(read_in_frame(path, nullptr));
        ASSERT_TRUE(own.back().ok) << own.back().reason;
        frames.push_back(own.back().frame);
    }
    PointFrame common{};
    vork::RunError error{};
    ASSERT_EQ(vork::point_frame_common(frames.data(), frames.size(), &common, &error), 1) << error.text;
    // The files have 100, 1000 and 10 units per metre, so the common unit is 1000, the finest of
    // them.
    EXPECT_EQ(common.units_per_metre, 1000);
    for (size_t f = 0; f < 3; ++f) {
        SCOPED_TRACE(paths[f]);
        FrameRead moved = read_in_frame(paths[f], &common);
        ASSERT_TRUE(moved.ok) << moved.reason;
        EXPECT_EQ(moved.frame.units_per_metre, 1000);
        ASSERT_EQ(moved.records.size(), own[f].records.size());
        // A whole number for each of the three files: 10, 1 and 100.
        int64_t k = 1000 / frames[f].units_per_metre;
        int64_t first_shift[3] = {};
        for (size_t i = 0; i < moved.records.size(); ++i) {
            const vork::PointRecord& a = own[f].records[i];
            const vork::PointRecord& b = moved.records[i];
            const int32_t before[3] = {a.x, a.y, a.z}, after[3] = {b.x, b.y, b.z};
            for (int axis = 0; axis < 3; ++axis) {
                // Near a million metres neighbouring doubles are about 1e-10 apart, so the
                // tolerance allows a few rounding steps and still shows an error of one unit,
                // 0.001 m.
                EXPECT_NEAR(metres(after[axis], common, axis), metres(before[axis], frames[f], axis), 1e-9);
                // Both values are widened before the product, which could leave 32 bits. For the
                // millimetre file k is 1 and the x shift is -674521920 + 674000000 = -521920, the
                // difference of the two offsets in millimetres.
                int64_t shift = static_cast<int64_t>(after[axis]) - static_cast<int64_t>(before[axis]) * k;
                if (i == 0) first_shift[axis] = shift;
                EXPECT_EQ(shift, first_shift[axis]) << "one shift per axis, point " << i;
            }
            EXPECT_EQ(b.point_class, a.point_class);
            EXPECT_EQ(b.line, a.line);
        }
    }
}

TEST(PointFrame, PointsThatLeaveThe32BitRangeInTheCommonFrameAreRefused) {
    vork_test::TempDir dir;
    las_fixture::LasSpec spec;
    // At ten times the units 300000000 becomes 3000000000, above the 32-bit limit of 2147483647.
    // The first point fits, so the message must name point 1, counted from 0.
    spec.points = {{0, 0, 0, 2, 1}, {300000000, 0, 0, 2, 1}};   // 3000 km at centimetres
    las_fixture::write_bytes(dir.file("in.las"), las_fixture::las_bytes(spec));
    vork_test::write_point_file(dir.file("p.bin"), vork_test::make_header(100),
                                {vork_test::make_point(0, 0, 0, 2, 1), vork_test::make_point(0, -300000000, 0, 2, 1)});
    const PointFrame millimetres = {1000, {0, 0, 0}};
    FrameRead las = read_in_frame(dir.file("in.las"), &millimetres);
    EXPECT_FALSE(las.ok);
    EXPECT_NE(las.reason.find("LAS point 1: x coordinate 300000000 × 10 does not fit 32 bits"), std::string::npos)
        << las.reason;
    FrameRead points = read_in_frame(dir.file("p.bin"), &millimetres);
    EXPECT_FALSE(points.ok);
    EXPECT_NE(points.reason.find("point 1: y coordinate -300000000 does not fit 32 bits at 1000 units per metre"),
              std::string::npos)
        << points.reason;
    // Going from 100 to 10 units would need a factor of 1/10; the factor has to be whole, so a
    // coarser frame is refused instead of rounding the points.
    const PointFrame coarser = {10, {0, 0, 0}};
    FrameRead refused = read_in_frame(dir.file("in.las"), &coarser);
    EXPECT_NE(refused.reason.find("10 units per metre are not a whole multiple of 100"), std::string::npos)
        << refused.reason;
}

}  // namespace
