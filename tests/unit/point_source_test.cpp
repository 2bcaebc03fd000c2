// The point sources' read handle: 64-bit offsets past 4 GiB, the first bytes
// handed out again after detection, and forward skips on a stream that
// cannot seek.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"
#include "points/point_source_file.h"

namespace {

using vork::SourceFile;

// Fills byte i with i * 7 + i / 251, cut to 8 bits. i * 7 alone repeats every 256 bytes, so the
// slow second term keeps a read that is off by 256 from matching: byte 0 is 0, while byte 256 is
// 1792 + 1, which is 1 modulo 256.
std::vector<uint8_t> counting_bytes(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return bytes;
}

// A read-only stream over memory that can neither seek nor tell, as a pipe.
struct Cursor {
    // Borrowed, not owned: the vector must outlive the stream opened over it.
    const std::vector<uint8_t>* bytes;
    // Index of the next byte to hand out. It stays within 0 and the vector's size, because
    // cursor_read clamps every step.
    size_t at;
};

// Read callback for fopencookie. It copies the smaller of the bytes left and the bytes asked for.
// At the end that is 0, which stdio takes as end of file. The subtraction cannot wrap, since at
// does not pass the size.
ssize_t cursor_read(void* cookie, char* buffer, size_t size) {
    Cursor* c = static_cast<Cursor*>(cookie);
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
        // With a null seek hook, every seek on this stream fails, which is what makes it behave as
        // a pipe. The null close hook leaves the cursor alone, as it must, since the cursor lives
        // on the stack.
        FILE* stream = pipe ? fopencookie(&cursor, "rb", cookie_io_functions_t{cursor_read, nullptr, nullptr, nullptr})
                            : std::fopen(path.c_str(), "rb");
        ASSERT_NE(stream, nullptr);
        SourceFile file;
        ASSERT_EQ(vork::source_file_open(&file, stream), 1);
        // A stream that cannot seek cannot be measured, so both its size and its remaining count
        // read -1. Callers must not take that for a byte count.
        EXPECT_EQ(file.size, pipe ? -1 : 100000);
        EXPECT_EQ(vork::source_file_remaining(&file), pipe ? -1 : 100000);
        // Opening has already filled the head, before any read by the caller. From a pipe those
        // bytes cannot be fetched twice, so later reads must be served from this copy first.
        ASSERT_EQ(file.head_length, vork::kSourceHeadBytes);
        EXPECT_EQ(std::memcmp(file.head, bytes.data(), file.head_length), 0);
        uint8_t got[600];
        // 300 bytes from the head, 100 across its end, a skip over 20000,
        // a skip of nothing, then the last 600 of the file and one short read.
        ASSERT_EQ(vork::source_file_read(&file, got, 300), 300u);
        EXPECT_EQ(std::memcmp(got, bytes.data(), 300), 0);
        ASSERT_EQ(vork::source_file_read(&file, got, 100), 100u);
        EXPECT_EQ(std::memcmp(got, bytes.data() + 300, 100), 0);
        // The target is an absolute offset, not a distance: 400 bytes are consumed, so 20400
        // passes over 20000. The repeat checks that skipping to the current offset succeeds.
        ASSERT_EQ(vork::source_file_skip_to(&file, 20400), 1);
        ASSERT_EQ(vork::source_file_skip_to(&file, 20400), 1);
        EXPECT_EQ(vork::source_file_skip_to(&file, 20399), 0) << "a skip never goes back";
        // The refused skip must leave the position alone, so this read still starts at 20400.
        ASSERT_EQ(vork::source_file_read(&file, got, 10), 10u);
        EXPECT_EQ(std::memcmp(got, bytes.data() + 20400, 10), 0);
        // 99400 is 600 short of the end, so the next read is filled exactly to the last byte and
        // the one after it returns 0.
        ASSERT_EQ(vork::source_file_skip_to(&file, 99400), 1);
        ASSERT_EQ(vork::source_file_read(&file, got, 600), 600u);
        EXPECT_EQ(std::memcmp(got, bytes.data() + 99400, 600), 0);
        EXPECT_EQ(vork::source_file_read(&file, got, 1), 0u);
        // The empty read at the end must not advance the offset.
        EXPECT_EQ(file.offset, 100000);
        std::fclose(stream);
    }
}

// Random access on a file: back into the head, forward past it, back again;
// a stream that cannot seek refuses and keeps its place.
TEST(SourceFile, SeekMovesBothWaysWhereTheStreamCan) {
    const std::vector<uint8_t> bytes = counting_bytes(20000);
    // fmemopen wants a non-const pointer. The stream is opened for reading only, so the cast does
    // not lead to a write into the const vector.
    FILE* stream = fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "rb");
    ASSERT_NE(stream, nullptr);
    SourceFile file;
    ASSERT_EQ(vork::source_file_open(&file, stream), 1);
    uint8_t got[500];
    // The order mixes long jumps in both directions. The reads of 500 from 10 and from 0 begin in
    // the head and run on into the stream, and the one from 19500 ends exactly at byte 20000.
    const int64_t offsets[] = {19000, 10, 370, 5000, 0, 19500};
    for (int64_t at : offsets) {
        SCOPED_TRACE(at);
        ASSERT_EQ(vork::source_file_seek(&file, at), 1);
        ASSERT_EQ(vork::source_file_read(&file, got, sizeof got), sizeof got);
        EXPECT_EQ(std::memcmp(got, bytes.data() + at, sizeof got), 0);
    }
    EXPECT_EQ(vork::source_file_read(&file, got, 1), 0u);
    // One past the size of 20000 is refused, although the seek to 19500 and a read up to the end
    // were fine.
    EXPECT_EQ(vork::source_file_seek(&file, 20001), 0);
    ASSERT_EQ(vork::source_file_seek(&file, 100), 1) << "a read at the end does not stop a seek";
    ASSERT_EQ(vork::source_file_read(&file, got, 1), 1u);
    EXPECT_EQ(got[0], bytes[100]);
    std::fclose(stream);

    // The same SourceFile is opened again on another stream, so opening must replace all that the
    // first stream left in it.
    Cursor cursor = {&bytes, 0};
    FILE* pipe = fopencookie(&cursor, "rb", cookie_io_functions_t{cursor_read, nullptr, nullptr, nullptr});
    ASSERT_EQ(vork::source_file_open(&file, pipe), 1);
    ASSERT_EQ(vork::source_file_read(&file, got, 400), 400u);
    // Offset 0 lies in the head, yet the seek is refused because 400 bytes have been consumed. The
    // next byte must then be number 400, not number 0.
    EXPECT_EQ(vork::source_file_seek(&file, 0), 0);
    ASSERT_EQ(vork::source_file_read(&file, got, 1), 1u);
    EXPECT_EQ(got[0], bytes[400]);
    std::fclose(pipe);
}

// A failed skip still moves: asked for 5001 of 5000 bytes, it returns 0 and leaves the offset at
// 5000. Both kinds of stream must agree, whether the size is known or the end is only met by
// reading.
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
    const int64_t end = (int64_t{5} << 30) + 8;
    const char marker[8] = {'f', 'a', 'r', ' ', 'e', 'n', 'd', '!'};
    int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    bool made = ftruncate(fd, static_cast<off_t>(end)) == 0 &&
                pwrite(fd, marker, sizeof marker, static_cast<off_t>(end - 8)) == 8;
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
    ASSERT_EQ(vork::source_file_read(&file, got, 9), 8u);
    EXPECT_EQ(std::memcmp(got, marker, 8), 0);
    EXPECT_EQ(vork::stream_tell64(stream), end);
    std::fclose(stream);
}

}  // namespace
