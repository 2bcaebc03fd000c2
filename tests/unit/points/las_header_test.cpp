// The LAS header module every LAS-family reader shares: the count a header
// is trusted for, and the record iterator on damaged lists (counts beyond
// the records, records overlapping the points or cut by the file's end,
// EVLRs outside the file), each stopping with its reason and never reading
// outside the record's area.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/las_header.h"
#include "las_fixture.h"

namespace {

using las_fixture::put;
using Bytes = std::vector<uint8_t>;
using Patch = std::function<void(Bytes&)>;
using vork::LasRecordStep;

// A LAS header of `minor` with its full size, followed by nothing.
Bytes header_bytes(int minor) {
    return las_fixture::las_bytes({.version_minor = minor, .points = {}});
}

TEST(LasHeader, TheTrustedCountFollowsOneRule) {
    namespace f = las_fixture;
    struct Case {
        const char* name;
        int minor;
        Patch patch;
        size_t length;        // bytes handed to the decoder; 0: all
        uint64_t count;
        bool conflict;
    } cases[] = {
        {"LAS 1.2: the legacy count", 2, [](Bytes& b) { put<uint32_t>(b, f::kLegacyCount, 5); }, 0, 5, false},
        {"LAS 1.2 with a longer header: its user data is no count", 2,
         [](Bytes& b) {
             b.resize(375);
             put<uint16_t>(b, f::kHeaderSize, 375);
             put<uint32_t>(b, f::kLegacyCount, 5);
             put<uint64_t>(b, f::kCount64, 9);
         },
         0, 5, false},
        {"LAS 1.4, formats 6-10: the legacy count left 0", 4,
         [](Bytes& b) {
             put<uint32_t>(b, f::kLegacyCount, 0);
             put<uint64_t>(b, f::kCount64, 7);
         },
         0, 7, false},
        {"LAS 1.4, both counts alike", 4,
         [](Bytes& b) {
             put<uint32_t>(b, f::kLegacyCount, 7);
             put<uint64_t>(b, f::kCount64, 7);
         },
         0, 7, false},
        {"LAS 1.4, the 64-bit count left 0", 4,
         [](Bytes& b) {
             put<uint32_t>(b, f::kLegacyCount, 7);
             put<uint64_t>(b, f::kCount64, 0);
         },
         0, 7, false},
        {"LAS 1.4, the counts differ", 4,
         [](Bytes& b) {
             put<uint32_t>(b, f::kLegacyCount, 5);
             put<uint64_t>(b, f::kCount64, 7);
         },
         0, 7, true},
        {"LAS 1.4 with a 1.2 header size: no 64-bit fields", 4,
         [](Bytes& b) {
             put<uint16_t>(b, f::kHeaderSize, 227);
             put<uint32_t>(b, f::kLegacyCount, 5);
             put<uint64_t>(b, f::kCount64, 9);
         },
         0, 5, false},
        {"LAS 1.4 whose file ends inside the header", 4,
         [](Bytes& b) {
             put<uint32_t>(b, f::kLegacyCount, 5);
             put<uint64_t>(b, f::kCount64, 9);
         },
         300, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b = header_bytes(c.minor);
        c.patch(b);
        vork::LasHeader h;
        vork::las_header_decode(b.data(), c.length ? c.length : b.size(), &h);
        EXPECT_EQ(h.point_count, c.count);
        EXPECT_EQ(vork::las_header_counts_conflict(&h), c.conflict ? 1 : 0);
    }
}

TEST(LasHeader, TheCompressionBitsLeaveThePointFormat) {
    Bytes b = header_bytes(2);
    b[las_fixture::kPointFormat] = 0x83;
    vork::LasHeader h;
    vork::las_header_decode(b.data(), b.size(), &h);
    EXPECT_EQ(h.point_format, 3);
    EXPECT_EQ(h.point_format_byte, 0x83);
}

// The bytes of a file in memory; `readable` of them can be read (a file
// that ends before the size its reader was told).
struct Memory {
    const Bytes* bytes;
    size_t readable;
};

int read_memory(void* handle, uint64_t offset, void* buffer, size_t size) {
    const Memory* m = static_cast<const Memory*>(handle);
    if (offset > m->readable || size > m->readable - offset) return 0;
    std::memcpy(buffer, m->bytes->data() + offset, size);
    return 1;
}

void put_evlr(Bytes& b, size_t at, const char* user_id, uint16_t record_id, uint64_t length, size_t payload) {
    b.resize(at + 60 + payload, 0x5a);
    std::memset(b.data() + at, 0, 20);
    std::memcpy(b.data() + at + 2, user_id, std::strlen(user_id));
    put<uint16_t>(b, at + 18, record_id);
    put<uint64_t>(b, at + 20, length);
}

// A LAS 1.4 file: two VLRs (ids 1 and 2, 10 bytes each), 50 bytes of points,
// then two EVLRs (ids 11 and 12, 20 bytes each).
struct Layout {
    Bytes bytes;
    size_t points, evlrs;
};

Layout layout() {
    Layout l;
    l.bytes = header_bytes(4);
    las_fixture::put_vlr(l.bytes, 375, "vork fixture", 1, 10);
    las_fixture::put_vlr(l.bytes, 375 + 64, "vork fixture", 2, 10);
    l.points = l.bytes.size();
    l.bytes.resize(l.points + 50, 0xab);
    l.evlrs = l.bytes.size();
    put_evlr(l.bytes, l.evlrs, "vork fixture", 11, 20, 20);
    put_evlr(l.bytes, l.evlrs + 80, "vork fixture", 12, 20, 20);
    put<uint32_t>(l.bytes, las_fixture::kVlrCount, 2);
    put<uint32_t>(l.bytes, las_fixture::kPointOffset, static_cast<uint32_t>(l.points));
    put<uint64_t>(l.bytes, 235, l.evlrs);
    put<uint32_t>(l.bytes, 243, 2);
    return l;
}

// Each list read to its end: the record IDs given, then the step that ended
// it. No record given lies outside its area.
TEST(LasRecords, DamagedListsStopWithTheirReason) {
    struct Case {
        const char* name;
        bool extended;                      // the EVLRs, else the VLRs
        std::function<void(Layout&)> patch;
        int64_t told_size;                  // the size the reader is told: 0 the file's, -1 unknown
        size_t cut;                         // bytes that can be read: 0 all
        std::vector<uint16_t> ids;
        LasRecordStep last;
    } cases[] = {
        {"the VLRs as written", false, [](Layout&) {}, 0, 0, {1, 2}, LasRecordStep::kEnd},
        {"a VLR count beyond the records before the points", false,
         [](Layout& l) { put<uint32_t>(l.bytes, las_fixture::kVlrCount, 3); }, 0, 0, {1, 2},
         LasRecordStep::kHeaderCut},
        {"a VLR overlapping the point data", false,
         [](Layout& l) { put<uint16_t>(l.bytes, 375 + 64 + 20, 11); }, 0, 0, {1}, LasRecordStep::kBodyCut},
        {"point data inside the VLRs' headers", false,
         [](Layout& l) { put<uint32_t>(l.bytes, las_fixture::kPointOffset, 375 + 64 + 40); }, 0, 0, {1},
         LasRecordStep::kHeaderCut},
        {"point data inside the header", false,
         [](Layout& l) { put<uint32_t>(l.bytes, las_fixture::kPointOffset, 200); }, 0, 0, {},
         LasRecordStep::kHeaderCut},
        {"a file that ends inside the second VLR", false, [](Layout&) {}, 375 + 64 + 30, 0, {1},
         LasRecordStep::kHeaderCut},
        {"a pipe that ends inside the second VLR", false, [](Layout&) {}, -1, 375 + 64 + 30, {1},
         LasRecordStep::kUnreadable},
        {"the EVLRs as written", true, [](Layout&) {}, 0, 0, {11, 12}, LasRecordStep::kEnd},
        {"no EVLRs (start 0)", true, [](Layout& l) { put<uint64_t>(l.bytes, 235, 0); }, 0, 0, {},
         LasRecordStep::kEnd},
        {"an EVLR count beyond the records", true, [](Layout& l) { put<uint32_t>(l.bytes, 243, 3); }, 0, 0,
         {11, 12}, LasRecordStep::kHeaderCut},
        {"EVLRs starting past the end", true,
         [](Layout& l) { put<uint64_t>(l.bytes, 235, l.bytes.size() + 1); }, 0, 0, {},
         LasRecordStep::kOutsideArea},
        {"EVLRs starting before the point data", true, [](Layout& l) { put<uint64_t>(l.bytes, 235, 375); }, 0,
         0, {}, LasRecordStep::kOutsideArea},
        {"an EVLR running past the end", true, [](Layout& l) { put<uint64_t>(l.bytes, l.evlrs + 80 + 20, 21); },
         0, 0, {11}, LasRecordStep::kBodyCut},
        {"an EVLR length that would wrap the offset", true,
         [](Layout& l) { put<uint64_t>(l.bytes, l.evlrs + 20, ~uint64_t{0} - 30); }, 0, 0, {},
         LasRecordStep::kBodyCut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layout l = layout();
        c.patch(l);
        vork::LasHeader h;
        vork::las_header_decode(l.bytes.data(), l.bytes.size(), &h);
        int64_t size = c.told_size ? c.told_size : static_cast<int64_t>(l.bytes.size());
        Memory memory = {&l.bytes, c.cut ? c.cut : l.bytes.size()};
        vork::LasBytes bytes = {&memory, read_memory};
        vork::LasRecordList list;
        if (c.extended)
            vork::las_evlr_list(&h, static_cast<uint64_t>(size), &list);
        else
            vork::las_vlr_list(&h, size, &list);
        uint64_t area_end = c.extended ? static_cast<uint64_t>(size)
                                       : std::min<uint64_t>(h.point_data_offset, size < 0 ? UINT64_MAX : size);
        std::vector<uint16_t> ids;
        vork::LasRecord record;
        LasRecordStep step;
        while ((step = vork::las_next_record(&list, &bytes, &record)) == LasRecordStep::kRecord) {
            ids.push_back(record.record_id);
            EXPECT_LE(record.body_offset + record.length, area_end) << record.record_id;
            ASSERT_LE(ids.size(), 4u);
        }
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(step, c.last);
        EXPECT_EQ(vork::las_next_record(&list, &bytes, &record), LasRecordStep::kEnd) << "a stopped list stays at its end";
    }
}

// The LASzip record overlapping the points is found, and said to be cut:
// its header is in the record (a LAS reader tells a compressed file by it).
TEST(LasRecords, ARecordSearchedForThatOverlapsThePointsIsNamed) {
    Layout l = layout();
    std::memcpy(l.bytes.data() + 375 + 64 + 2, "laszip encoded\0\0", 16);
    put<uint16_t>(l.bytes, 375 + 64 + 18, vork::kLaszipRecordId);
    put<uint16_t>(l.bytes, 375 + 64 + 20, 40);
    vork::LasHeader h;
    vork::las_header_decode(l.bytes.data(), l.bytes.size(), &h);
    Memory memory = {&l.bytes, l.bytes.size()};
    vork::LasBytes bytes = {&memory, read_memory};
    vork::LasRecordList list;
    vork::las_vlr_list(&h, static_cast<int64_t>(l.bytes.size()), &list);
    vork::LasRecord record;
    EXPECT_EQ(vork::las_find_record(&list, &bytes, vork::kLaszipUserId, vork::kLaszipRecordId, &record),
              LasRecordStep::kBodyCut);
    EXPECT_STREQ(record.user_id, vork::kLaszipUserId);
    EXPECT_EQ(record.header_offset, 375u + 64u);
}

}  // namespace
