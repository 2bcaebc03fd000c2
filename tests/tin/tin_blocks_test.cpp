// A thread's kept blocks: taken again by later requests, grown with their
// contents, small requests left to the heap, released whole; and a Tin
// built in them is the Tin built on the heap, triangle for triangle.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "tin_test_util.h"

namespace vork {
namespace {

using test::make_point;

constexpr size_t kMiB = size_t{1} << 20;

struct KeptContext {
    TinContext ctx;
    KeptContext() {
        tin_context_init(&ctx);
        tin_blocks_enable(&ctx);
    }
    ~KeptContext() { tin_blocks_release(&ctx.blocks); }
    TinBlocks* blocks() { return &ctx.blocks; }
};

// Whether `block` is one of the kept ones, and in use.
int kept_in_use(const TinBlocks* b, const void* block) {
    for (int32_t i = 0; i < b->count; ++i)
        if (b->kept[i].start == block) return b->kept[i].in_use ? 1 : 0;
    return -1;  // not kept: the heap's
}

TEST(TinBlocks, AreOffUntilTurnedOnAndThenKeepOnlyLargeBlocks) {
    TinContext plain;
    tin_context_init(&plain);
    void* heap = tin_block_take(&plain.blocks, 4 * kMiB);
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(plain.blocks.count, 0) << "a context not turned on keeps nothing";
    tin_block_give(&plain.blocks, heap);

    KeptContext k;
    if (!k.blocks()->enabled) GTEST_SKIP() << "this build keeps no blocks";
    struct Case {
        size_t bytes;
        int kept;
    };
    const Case cases[] = {{1, 0}, {64 << 10, 0}, {(256 << 10) - 1, 0}, {256 << 10, 1}, {3 * kMiB + 5, 1}};
    for (const Case& c : cases) {
        void* block = tin_block_take(k.blocks(), c.bytes);
        ASSERT_NE(block, nullptr) << c.bytes;
        std::memset(block, 0x5A, c.bytes);  // the whole request is writable
        EXPECT_EQ(kept_in_use(k.blocks(), block), c.kept ? 1 : -1) << c.bytes;
        tin_block_give(k.blocks(), block);
        if (c.kept) {
            EXPECT_EQ(kept_in_use(k.blocks(), block), 0) << c.bytes << ": given back, still kept";
        }
    }
}

TEST(TinBlocks, ATakeFindsAFreeBlockAgainAndNeverOneInUse) {
    KeptContext k;
    if (!k.blocks()->enabled) GTEST_SKIP() << "this build keeps no blocks";
    void* a = tin_block_take(k.blocks(), 2 * kMiB);
    void* b = tin_block_take(k.blocks(), 2 * kMiB);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b) << "a block in use is not handed out twice";
    tin_block_give(k.blocks(), a);
    EXPECT_EQ(tin_block_take(k.blocks(), kMiB + 1), a) << "the free block is taken again";
    tin_block_give(k.blocks(), a);
    tin_block_give(k.blocks(), b);
    tin_blocks_release(k.blocks());
    EXPECT_EQ(k.blocks()->count, 0);
    EXPECT_EQ(k.blocks()->kept_bytes, 0u);
}

// Over a long mix of takes and gives of many sizes the blocks kept stay
// within twice the most in use at once, and no block in use is unmapped or
// handed out again (each keeps the marks written into it).
TEST(TinBlocks, TheBlocksKeptStayWithinTwiceTheMostInUse) {
    KeptContext k;
    if (!k.blocks()->enabled) GTEST_SKIP() << "this build keeps no blocks";
    std::mt19937 random(7);
    std::uniform_int_distribution<size_t> size(256 << 10, 20 * kMiB);
    struct Held {
        unsigned char* block;
        size_t bytes;
        unsigned char mark;
    };
    std::vector<Held> held;
    for (int step = 0; step < 400; ++step) {
        if (held.size() < 6 && (held.empty() || random() % 2)) {
            size_t bytes = size(random);
            unsigned char* block = static_cast<unsigned char*>(tin_block_take(k.blocks(), bytes));
            ASSERT_NE(block, nullptr);
            unsigned char mark = static_cast<unsigned char>(step);
            block[0] = block[bytes - 1] = mark;
            held.push_back({block, bytes, mark});
        } else {
            size_t i = random() % held.size();
            tin_block_give(k.blocks(), held[i].block);
            held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
        }
        for (const Held& h : held) {
            ASSERT_EQ(h.block[0], h.mark) << step;
            ASSERT_EQ(h.block[h.bytes - 1], h.mark) << step;
        }
        ASSERT_LE(k.blocks()->count, kKeptBlocksMost);
        ASSERT_LE(k.blocks()->kept_bytes, 2 * k.blocks()->most_in_use) << step;
    }
    for (const Held& h : held) tin_block_give(k.blocks(), h.block);
}

TEST(TinBlocks, AResizeKeepsTheContentsWhereverTheBlockLies) {
    KeptContext k;
    struct Case {
        const char* name;
        size_t from, to;
    };
    const Case cases[] = {
        {"heap to heap", 1000, 50000},
        {"heap to kept", 100000, 3 * kMiB},
        {"kept within its size", kMiB + 10, kMiB + 500},
        {"kept to a larger kept", 2 * kMiB, 20 * kMiB},
    };
    for (const Case& c : cases) {
        unsigned char* block = static_cast<unsigned char*>(tin_block_take(k.blocks(), c.from));
        ASSERT_NE(block, nullptr) << c.name;
        for (size_t i = 0; i < c.from; ++i) block[i] = static_cast<unsigned char>(i * 7 + 3);
        unsigned char* grown = static_cast<unsigned char*>(tin_block_resize(k.blocks(), block, c.from, c.to));
        ASSERT_NE(grown, nullptr) << c.name;
        size_t differ = 0;
        for (size_t i = 0; i < c.from; ++i) differ += grown[i] != static_cast<unsigned char>(i * 7 + 3);
        EXPECT_EQ(differ, 0u) << c.name;
        std::memset(grown, 1, c.to);
        tin_block_give(k.blocks(), grown);
        for (int32_t i = 0; i < k.blocks()->count; ++i) EXPECT_FALSE(k.blocks()->kept[i].in_use) << c.name;
    }
}

// Triangulates `pts` with the Tin's blocks from `blocks` (null: the heap).
std::vector<TinTriangle> triangulate(TinContext* ctx, TinBlocks* blocks, const std::vector<TinPoint>& pts) {
    Tin tin;
    tin_reset(&tin);
    tin.blocks = blocks;
    std::vector<TinPoint> room = pts;
    room.resize(pts.size() + 4);
    tin.points = room.data();
    tin.point_count = static_cast<int32_t>(pts.size());
    TinCorner mn{0, 0, 0}, mx{0, 0, 0};
    for (size_t i = 0; i < pts.size(); ++i) {
        if (i == 0 || pts[i].u < mn.u) mn.u = pts[i].u;
        if (i == 0 || pts[i].v < mn.v) mn.v = pts[i].v;
        if (i == 0 || pts[i].u > mx.u) mx.u = pts[i].u;
        if (i == 0 || pts[i].v > mx.v) mx.v = pts[i].v;
    }
    std::vector<TinTriangle> out;
    if (tin_frame(ctx, &tin, &mn, &mx, 55.0) && tin_insert_flagged(ctx, &tin, 1)) {
        tin_optimise(ctx, &tin);
        out.assign(tin.triangles + 1, tin.triangles + tin.triangle_count + 1);
    }
    tin_free(&tin);
    return out;
}

TEST(TinBlocks, ATinBuiltInKeptBlocksIsTheTinBuiltOnTheHeap) {
    std::mt19937 random(20270103);
    std::uniform_int_distribution<int32_t> coordinate(0, 10000);
    // Enough points for the triangles to outgrow their first array and the
    // location grid to be kept.
    std::vector<TinPoint> pts;
    for (int32_t i = 0; i < 60000; ++i) {
        TinPoint p = make_point(coordinate(random), coordinate(random));
        p.insert_flag = 1;
        pts.push_back(p);
    }
    TinContext heap_ctx;
    tin_context_init(&heap_ctx);
    std::vector<TinTriangle> heap = triangulate(&heap_ctx, nullptr, pts);
    ASSERT_GT(heap.size(), 100000u);
    KeptContext k;
    // Twice: the second Tin finds the first one's blocks, with its contents.
    for (int round = 0; round < 2; ++round) {
        std::vector<TinTriangle> kept = triangulate(&k.ctx, k.blocks(), pts);
        ASSERT_EQ(kept.size(), heap.size()) << round;
        EXPECT_EQ(std::memcmp(kept.data(), heap.data(), heap.size() * sizeof(TinTriangle)), 0) << round;
        if (k.blocks()->enabled) {
            EXPECT_GT(k.blocks()->count, 0) << "the Tin's arrays were kept";
        }
    }
}

}  // namespace
}  // namespace vork
