// Writes a point file's records in another order, for timing runs on the
// same survey in scan order and out of it:
//   vork_reorder_points IN OUT shuffled|sorted|octree [SEED]
// shuffled: a uniform shuffle (SEED, default 1); sorted: by x, then y;
// octree: along a Morton curve over (x, y), as cloud-optimised files come.
// The header is copied unchanged; tags travel with their records.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/point_file.h"

namespace {

struct Survey {
    vork::PointFileHeader header;
    int entry_size = 0;
    std::vector<unsigned char> entries;
    size_t count = 0;
};

int read_survey(const char* path, Survey* s) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return 0;
    int ok = std::fread(&s->header, sizeof s->header, 1, f) == 1;
    if (ok) {
        s->entry_size = vork::point_entry_size(s->header.tag_flag);
        s->count = s->header.record_count > 0 ? static_cast<size_t>(s->header.record_count) : 0;
        s->entries.resize(s->count * static_cast<size_t>(s->entry_size));
        ok = std::fread(s->entries.data(), 1, s->entries.size(), f) == s->entries.size();
    }
    std::fclose(f);
    return ok;
}

vork::PointRecord record_at(const Survey& s, size_t i) {
    vork::PointRecord r;
    std::memcpy(&r, &s.entries[i * static_cast<size_t>(s.entry_size)], sizeof r);
    return r;
}

// Bits of a and b interleaved, b's above a's.
uint64_t morton(uint32_t a, uint32_t b) {
    uint64_t key = 0;
    for (int bit = 0; bit < 32; ++bit) {
        key |= static_cast<uint64_t>((a >> bit) & 1u) << (2 * bit);
        key |= static_cast<uint64_t>((b >> bit) & 1u) << (2 * bit + 1);
    }
    return key;
}

std::vector<size_t> order_for(const Survey& s, const std::string& way, uint64_t seed) {
    std::vector<size_t> order(s.count);
    for (size_t i = 0; i < s.count; ++i) order[i] = i;
    if (way == "shuffled") {
        std::mt19937_64 rng(seed);
        std::shuffle(order.begin(), order.end(), rng);
    } else if (way == "sorted") {
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            vork::PointRecord ra = record_at(s, a), rb = record_at(s, b);
            return ra.x != rb.x ? ra.x < rb.x : ra.y < rb.y;
        });
    } else {
        std::vector<uint64_t> keys(s.count);
        for (size_t i = 0; i < s.count; ++i) {
            vork::PointRecord r = record_at(s, i);
            keys[i] = morton(static_cast<uint32_t>(r.x) ^ 0x80000000u, static_cast<uint32_t>(r.y) ^ 0x80000000u);
        }
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
    }
    return order;
}

int write_survey(const char* path, const Survey& s, const std::vector<size_t>& order) {
    FILE* f = std::fopen(path, "wb");
    if (!f) return 0;
    int ok = std::fwrite(&s.header, sizeof s.header, 1, f) == 1;
    size_t size = static_cast<size_t>(s.entry_size);
    for (size_t i = 0; ok && i < order.size(); ++i) ok = std::fwrite(&s.entries[order[i] * size], 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    std::string way = argc > 3 ? argv[3] : "";
    if (argc < 4 || (way != "shuffled" && way != "sorted" && way != "octree")) {
        std::fprintf(stderr, "usage: vork_reorder_points IN OUT shuffled|sorted|octree [SEED]\n");
        return 2;
    }
    Survey s;
    if (!read_survey(argv[1], &s)) {
        std::fprintf(stderr, "vork_reorder_points: cannot read %s\n", argv[1]);
        return 1;
    }
    uint64_t seed = argc > 4 ? std::stoull(argv[4]) : 1;
    if (!write_survey(argv[2], s, order_for(s, way, seed))) {
        std::fprintf(stderr, "vork_reorder_points: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
