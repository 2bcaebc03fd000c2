// The pages of a point block dropped on several threads before the block is
// freed: only whole pages inside the squares' points go, the bytes around
// them (beside the allocator's own words) stay, and a run on one thread
// leaves the block as it is.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/fault.h"
#include "run/point_pages.h"

namespace {

struct PointBlock {
    vork::SquareGrid grid;
    std::vector<vork::Square> squares;
    std::vector<uint8_t> before;   // the bytes as filled
};

// A block of `records` points (some 40 MB: large enough to be shared out)
// in three squares, every byte numbered.
void make_block(PointBlock* b, int32_t records) {
    std::memset(&b->grid, 0, sizeof b->grid);
    size_t bytes = sizeof(vork::PointRecord) * static_cast<size_t>(records);
    b->grid.storage = static_cast<vork::PointRecord*>(vork::vork_malloc(bytes));
    ASSERT_NE(b->grid.storage, nullptr);
    auto* raw = reinterpret_cast<uint8_t*>(b->grid.storage);
    for (size_t i = 0; i < bytes; ++i) raw[i] = static_cast<uint8_t>(i * 7 + 3);
    b->before.assign(raw, raw + bytes);
    int32_t third = records / 3;
    b->squares = {{b->grid.storage, third, 0, 0},
                  {b->grid.storage + third, third, 0, 1},
                  {b->grid.storage + 2 * third, records - 2 * third, 1, 0}};
    b->grid.squares = b->squares.data();
    b->grid.square_count = 3;
}

TEST(PointPages, OnlyWholePagesInsideThePointsAreDropped) {
    const int32_t kRecords = 2 * 1000 * 1000 + 37;
    for (int32_t threads : {1, 4, 64}) {
        PointBlock b;
        make_block(&b, kRecords);
        vork::drop_point_pages(&b.grid, threads);
        const auto* raw = reinterpret_cast<const uint8_t*>(b.grid.storage);
        size_t bytes = b.before.size();
        // The partial pages at both ends hold bytes that are not whole pages
        // of the block: they must be as they were.
        const size_t kPage = 4096;
        uintptr_t start = reinterpret_cast<uintptr_t>(raw);
        size_t head = static_cast<size_t>((start + kPage - 1) / kPage * kPage - start);
        size_t tail = static_cast<size_t>((start + bytes) % kPage);
        EXPECT_EQ(std::memcmp(raw, b.before.data(), head), 0) << threads << " threads";
        EXPECT_EQ(std::memcmp(raw + bytes - tail, b.before.data() + bytes - tail, tail), 0) << threads << " threads";
        if (threads == 1) {
            EXPECT_EQ(std::memcmp(raw, b.before.data(), bytes), 0) << "one thread drops nothing";
        } else {
#if defined(__linux__)
            // A dropped page reads as zeros: the middle of the block went.
            EXPECT_EQ(raw[bytes / 2], 0) << threads << " threads";
            EXPECT_EQ(raw[head], 0) << threads << " threads";
#endif
        }
        vork::vork_free(b.grid.storage);
    }
}

// A grid without points (an empty file) or a block too small to share out
// is left alone.
TEST(PointPages, SmallAndEmptyGridsAreLeftAsTheyAre) {
    vork::SquareGrid empty;
    std::memset(&empty, 0, sizeof empty);
    vork::drop_point_pages(&empty, 8);
    PointBlock b;
    make_block(&b, 1000);
    vork::drop_point_pages(&b.grid, 8);
    EXPECT_EQ(std::memcmp(b.grid.storage, b.before.data(), b.before.size()), 0);
    vork::vork_free(b.grid.storage);
}

}  // namespace
