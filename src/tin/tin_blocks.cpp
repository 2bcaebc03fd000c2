// A thread's kept blocks: anonymous mappings of its own, taken and given
// back as the squares' Tins need them. A block too small for a request is
// unmapped when a larger one is mapped, so the kept memory follows the
// largest square met rather than adding up.
#include <cstdlib>
#include <cstring>

#include "base/fault.h"
#include "tin/tin.h"

#if defined(__linux__)
#define VORK_KEPT_BLOCKS 1
#include <sys/mman.h>
#include <sys/resource.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define VORK_BLOCK_POISON(start, bytes) ASAN_POISON_MEMORY_REGION(start, bytes)
#define VORK_BLOCK_UNPOISON(start, bytes) ASAN_UNPOISON_MEMORY_REGION(start, bytes)
#else
#define VORK_BLOCK_POISON(start, bytes) ((void)(start), (void)(bytes))
#define VORK_BLOCK_UNPOISON(start, bytes) ((void)(start), (void)(bytes))
#endif

namespace vork {

namespace {

// Smaller blocks are the heap's: its own caches serve them as well.
constexpr size_t kKeptLeast = size_t{256} << 10;
constexpr size_t kKeptGrain = size_t{1} << 20;

#if VORK_KEPT_BLOCKS

// A take or resize is one counted call, as the heap's would be, wherever
// its block comes from: a build counting its allocations fails it where it
// fails the heap's call.
int count_the_call() {
#ifdef VORK_FAULT_INJECTION
    void* probe = vork_malloc(1);
    if (!probe) return 0;
    vork_free(probe);
#endif
    return 1;
}

// The heap's block once the call is counted.
void* heap_block(size_t bytes) { return std::malloc(bytes ? bytes : 1); }

// Only the bytes asked for may be touched (checked in sanitised builds).
void* hand_out(TinBlocks* b, TinKeptBlock* k, size_t bytes) {
    if (!k->in_use) {
        b->in_use_bytes += k->bytes;
        if (b->in_use_bytes > b->most_in_use) b->most_in_use = b->in_use_bytes;
    }
    k->in_use = 1;
    VORK_BLOCK_UNPOISON(k->start, bytes);
    VORK_BLOCK_POISON(static_cast<char*>(k->start) + bytes, k->bytes - bytes);
    return k->start;
}

// Sizes grow by powers of two from 1 MiB, so that a square slightly larger
// than the last finds its block; pages never touched cost nothing.
size_t kept_size(size_t bytes) {
    size_t size = kKeptGrain;
    while (size < bytes && size <= (SIZE_MAX >> 1)) size <<= 1;
    return size < bytes ? 0 : size;
}

TinKeptBlock* find_kept(TinBlocks* b, const void* block) {
    for (int32_t i = 0; i < b->count; ++i)
        if (b->kept[i].start == block) return &b->kept[i];
    return nullptr;
}

void unmap_entry(TinBlocks* b, int32_t i) {
    VORK_BLOCK_UNPOISON(b->kept[i].start, b->kept[i].bytes);
    // The pages go first under the mapping lock shared by the threads that
    // release at once; the unmapping, which holds it alone, then finds
    // none left to free.
    (void)madvise(b->kept[i].start, b->kept[i].bytes, MADV_DONTNEED);
    (void)munmap(b->kept[i].start, b->kept[i].bytes);
    b->kept_bytes -= b->kept[i].bytes;
    b->kept[i] = b->kept[--b->count];
}

// The smallest free block of at least `bytes`; null when none.
TinKeptBlock* free_fit(TinBlocks* b, size_t bytes) {
    TinKeptBlock* best = nullptr;
    for (int32_t i = 0; i < b->count; ++i) {
        TinKeptBlock* k = &b->kept[i];
        if (!k->in_use && k->bytes >= bytes && (!best || k->bytes < best->bytes)) best = k;
    }
    return best;
}

// The smallest free block; -1 when none.
int32_t smallest_free(const TinBlocks* b) {
    int32_t smallest = -1;
    for (int32_t i = 0; i < b->count; ++i)
        if (!b->kept[i].in_use && (smallest < 0 || b->kept[i].bytes < b->kept[smallest].bytes)) smallest = i;
    return smallest;
}

// Makes room for a new block of `bytes`: free blocks go, smallest first,
// while the blocks kept would exceed twice the most in use at once (or
// their entries run out). Unmapping stalls every thread of the process for
// a moment, so blocks are kept beyond what one square needs.
void make_room(TinBlocks* b, size_t bytes) {
    size_t most = b->in_use_bytes + bytes > b->most_in_use ? b->in_use_bytes + bytes : b->most_in_use;
    while (b->count == kKeptBlocksMost || b->kept_bytes + bytes > 2 * most) {
        int32_t i = smallest_free(b);
        if (i < 0) return;
        unmap_entry(b, i);
    }
}

void* take_kept(TinBlocks* b, size_t bytes) {
    if (TinKeptBlock* fit = free_fit(b, bytes)) return hand_out(b, fit, bytes);
    size_t size = kept_size(bytes);
    if (size == 0) return nullptr;
    make_room(b, size);
    if (b->count == kKeptBlocksMost) return nullptr;
    void* start = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (start == MAP_FAILED) return nullptr;
    b->kept[b->count] = {start, size, 0};
    b->kept_bytes += size;
    return hand_out(b, &b->kept[b->count++], bytes);
}

int keeps(const TinBlocks* b, size_t bytes) { return b && b->enabled && bytes >= kKeptLeast; }

void unmap_free(TinBlocks* b) {
    for (int32_t i = b->count - 1; i >= 0; --i)
        if (!b->kept[i].in_use) unmap_entry(b, i);
}

// A kept block, else the heap's; when neither can be had, the free kept
// blocks go and both are tried again, so that memory kept for later squares
// never fails a request the heap alone could meet.
void* take_any(TinBlocks* b, size_t bytes) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (void* kept = take_kept(b, bytes)) return kept;
        if (void* heap = heap_block(bytes)) return heap;
        if (attempt == 0) unmap_free(b);
    }
    return nullptr;
}

#endif

}  // namespace

#if VORK_KEPT_BLOCKS

namespace {

// A process capped on address space (or data) keeps no blocks: their
// rounded sizes and the free ones kept for later squares take room the
// heap would share, so which squares run short would depend on what each
// thread met before. Without a cap, pages never touched cost nothing.
int address_space_capped() {
    const int limits[] = {RLIMIT_AS, RLIMIT_DATA};
    for (int limit : limits) {
        struct rlimit now;
        if (getrlimit(limit, &now) != 0 || now.rlim_cur != RLIM_INFINITY) return 1;
    }
    return 0;
}

}  // namespace

#endif

void tin_blocks_enable(TinContext* ctx) {
#if VORK_KEPT_BLOCKS
    if (!ctx->blocks.enabled && address_space_capped()) return;
    ctx->blocks.enabled = 1;
#else
    (void)ctx;
#endif
}

void* tin_block_take(TinBlocks* blocks, size_t bytes) {
#if VORK_KEPT_BLOCKS
    if (keeps(blocks, bytes)) {
        if (!count_the_call()) return nullptr;
        return take_any(blocks, bytes);
    }
#endif
    return vork_malloc(bytes);
}

void* tin_block_resize(TinBlocks* blocks, void* block, size_t used, size_t bytes) {
    if (!block) return tin_block_take(blocks, bytes);
#if VORK_KEPT_BLOCKS
    TinKeptBlock* kept = blocks ? find_kept(blocks, block) : nullptr;
    if (kept || keeps(blocks, bytes)) {
        if (!count_the_call()) return nullptr;
        if (kept && kept->bytes >= bytes) return hand_out(blocks, kept, bytes);
        // The old block stays in use while the new one is taken, so that it
        // cannot be handed out again for the copy's target.
        void* grown = keeps(blocks, bytes) ? take_any(blocks, bytes) : heap_block(bytes);
        if (!grown) return nullptr;
        std::memcpy(grown, block, used < bytes ? used : bytes);
        tin_block_give(blocks, block);
        return grown;
    }
#else
    (void)used;
#endif
    return vork_realloc(block, bytes);
}

void tin_block_give(TinBlocks* blocks, void* block) {
    if (!block) return;
#if VORK_KEPT_BLOCKS
    if (TinKeptBlock* kept = blocks ? find_kept(blocks, block) : nullptr) {
        kept->in_use = 0;
        blocks->in_use_bytes -= kept->bytes;
        VORK_BLOCK_POISON(kept->start, kept->bytes);
        return;
    }
#endif
    vork_free(block);
}

void tin_blocks_release(TinBlocks* blocks) {
#if VORK_KEPT_BLOCKS
    unmap_free(blocks);
#else
    (void)blocks;
#endif
}

}  // namespace vork
