// A large LAZ survey made of the chunks of a small LAZ file, for timing runs
// on LAZ against their uncompressed twins (bench_laz_run.sh):
//
//   vork_laz_survey IN.laz OUT.laz POINTS [overlap] [files N]
//
// The chunks of IN are written again and again, each copy ("tile") moved to
// its own place. A chunk codes every point from the one before, starting
// from its raw first record, so moving that record's x and y moves the whole
// chunk, and adding to its point source ID adds to every point's (IDs wrap
// at 2^16 in the coder as in the record): no point is coded anew. Tiles lie
// side by side; with `overlap` each tile is half a tile from the next and
// carries point source IDs of its own, so every place is covered by about
// four tiles as by four flightlines. The header gets the new count, returns
// and extent; the chunk table is coded again (with per-chunk point counts,
// so a short last chunk may repeat); EVLRs are left out. The file is read
// back through the project's LAZ reader and the first and last tiles
// checked against IN's records moved. With `files N` the tiles go to N files
// OUT-1.laz ... OUT-N.laz (consecutive rows of tiles each, every header with
// its own count and extent), the tiled form of the same survey.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/le_bytes.h"
#include "points/laz/laz_arith.h"
#include "points/laz/laz_reader.h"

namespace {

using namespace vork::laz;
using vork::get_u16;
using vork::get_u32;
using vork::put_u16;
using vork::put_u32;
using vork::put_u64;

// The range coder the reader decodes, as an encoder: base and length of the
// interval, bytes out with the carry taken back into them.
struct Encoder {
    std::vector<uint8_t> out;
    uint32_t base = 0;
    uint32_t length = 0xffffffffu;
};

constexpr uint32_t kMinLength = 0x01000000u;

void carry(Encoder* e) {
    size_t i = e->out.size();
    while (i > 0 && e->out[i - 1] == 0xff) e->out[--i] = 0;
    if (i > 0) e->out[i - 1]++;
}

void renormalise(Encoder* e) {
    do {
        e->out.push_back(static_cast<uint8_t>(e->base >> 24));
        e->base <<= 8;
    } while ((e->length <<= 8) < kMinLength);
}

void add_to_base(Encoder* e, uint32_t x) {
    uint32_t before = e->base;
    e->base += x;
    if (before > e->base) carry(e);
}

void encode_symbol(Encoder* e, ArithModel* m, uint32_t symbol) {
    uint32_t x;
    uint32_t step = e->length >> 15;
    x = m->distribution[symbol] * step;
    if (symbol == m->last_symbol)
        e->length -= x;
    else
        e->length = m->distribution[symbol + 1] * step - x;
    add_to_base(e, x);
    if (e->length < kMinLength) renormalise(e);
    m->symbol_count[symbol]++;
    if (--m->symbols_until_update == 0) arith_model_update(m);
}

void encode_bit(Encoder* e, ArithBitModel* m, uint32_t bit) {
    uint32_t x = m->bit_0_prob * (e->length >> 13);
    if (bit == 0) {
        e->length = x;
        m->bit_0_count++;
    } else {
        add_to_base(e, x);
        e->length -= x;
    }
    if (e->length < kMinLength) renormalise(e);
    if (--m->bits_until_update == 0) arith_bit_model_update(m);
}

void write_bits(Encoder* e, uint32_t bits, uint32_t value) {
    if (bits > 19) {
        e->length >>= 16;
        add_to_base(e, (value & 0xffffu) * e->length);
        if (e->length < kMinLength) renormalise(e);
        value >>= 16;
        bits -= 16;
    }
    e->length >>= bits;
    add_to_base(e, value * e->length);
    if (e->length < kMinLength) renormalise(e);
}

void finish(Encoder* e) {
    uint32_t before = e->base;
    bool another = true;
    if (e->length > 2 * kMinLength) {
        e->base += kMinLength;
        e->length = kMinLength >> 1;
    } else {
        e->base += kMinLength >> 1;
        e->length = kMinLength >> 9;
        another = false;
    }
    if (before > e->base) carry(e);
    renormalise(e);
    e->out.push_back(0);
    e->out.push_back(0);
    if (another) e->out.push_back(0);
}

// The chunk table's integers: 32 bits, two contexts, eight high bits
// through the models (as the reader's decoder is made).
struct TableCoder {
    ArithModel k_models[2];
    ArithModel corr[32];
    ArithBitModel corr_zero;
};

void table_coder_make(TableCoder* t) {
    for (auto& m : t->k_models) arith_model_create(&m, 33);
    for (uint32_t k = 1; k <= 32; k++) arith_model_create(&t->corr[k - 1], 1u << std::min(k, 8u));
    arith_bit_model_reset(&t->corr_zero);
}

void table_coder_free(TableCoder* t) {
    for (auto& m : t->k_models) arith_model_free(&m);
    for (auto& m : t->corr) arith_model_free(&m);
}

void encode_integer(Encoder* e, TableCoder* t, uint32_t pred, uint32_t real, uint32_t context) {
    int32_t c = static_cast<int32_t>(real - pred);
    uint32_t c1 = c <= 0 ? 0u - static_cast<uint32_t>(c) : static_cast<uint32_t>(c) - 1;
    uint32_t k = 0;
    while (c1) {
        c1 >>= 1;
        k++;
    }
    encode_symbol(e, &t->k_models[context], k);
    if (k == 0) {
        encode_bit(e, &t->corr_zero, static_cast<uint32_t>(c));
        return;
    }
    uint32_t v = c < 0 ? static_cast<uint32_t>(c) + ((1u << k) - 1) : static_cast<uint32_t>(c) - 1;
    if (k <= 8) {
        encode_symbol(e, &t->corr[k - 1], v);
        return;
    }
    uint32_t low = k - 8;
    encode_symbol(e, &t->corr[k - 1], v >> low);
    write_bits(e, low, v & ((1u << low) - 1));
}

std::vector<uint8_t> read_file(const char* path) {
    std::vector<uint8_t> bytes;
    FILE* f = std::fopen(path, "rb");
    if (!f) return bytes;
    uint8_t block[1 << 16];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, f)) > 0) bytes.insert(bytes.end(), block, block + got);
    std::fclose(f);
    return bytes;
}

int fail(const char* text) {
    std::fprintf(stderr, "vork_laz_survey: %s\n", text);
    return 1;
}

struct Tile {
    int64_t dx, dy;       // file units
    uint16_t source_add;
};

// The point's fields as offsets into its raw record.
struct Layout {
    bool layered_format;  // point formats 6..10
    uint32_t return_byte = 14;
    uint32_t source_at() const { return layered_format ? 20 : 18; }
};

void move_record(uint8_t* record, const Tile& tile, const Layout& layout) {
    put_u32(record, static_cast<uint32_t>(static_cast<int64_t>(static_cast<int32_t>(get_u32(record))) + tile.dx));
    put_u32(record + 4, static_cast<uint32_t>(static_cast<int64_t>(static_cast<int32_t>(get_u32(record + 4))) + tile.dy));
    uint32_t s = layout.source_at();
    put_u16(record + s, static_cast<uint16_t>(get_u16(record + s) + tile.source_add));
}

// The input's extent in file units.
struct Extent {
    int64_t min_x, min_y, min_z, max_x, max_y, max_z;
};

// The header of IN with the count, returns and extent of `tiles`, and
// their chunks; read back (first and last tile) and written to `path`.
int write_survey(const std::vector<uint8_t>& in, const LazReader& reader, const std::vector<uint8_t>& original,
                 const Layout& layout, const Extent& input, const uint64_t* returns,
                 const std::vector<Tile>& tiles, const char* path) {
    const LazInfo& info = reader.info;
    uint32_t rl = info.record_length;
    vork::RunError error{};
    uint64_t copies = tiles.size();
    int64_t min_x = INT64_MAX, min_y = INT64_MAX, far_x = INT64_MIN, far_y = INT64_MIN;
    for (const Tile& tile : tiles) {
        min_x = std::min(min_x, input.min_x + tile.dx), far_x = std::max(far_x, input.max_x + tile.dx);
        min_y = std::min(min_y, input.min_y + tile.dy), far_y = std::max(far_y, input.max_y + tile.dy);
    }
    int64_t min_z = input.min_z, max_z = input.max_z;

    // Header: the input's, with the count, returns and extent of the tiles
    // and no EVLRs; the LASzip record says chunks vary in size.
    uint64_t total = copies * info.point_count;
    std::vector<uint8_t> out(in.begin(), in.begin() + info.point_data_offset);
    uint8_t* h = out.data();
    bool header14 = info.version_minor >= 4 && info.header_size >= 375;
    bool legacy = !layout.layered_format && total <= UINT32_MAX;
    put_u32(h + 107, legacy ? static_cast<uint32_t>(total) : 0);
    for (int i = 0; i < 5; i++) put_u32(h + 111 + 4 * i, legacy ? static_cast<uint32_t>(returns[i] * copies) : 0);
    auto put_f64 = [](uint8_t* at, double v) { std::memcpy(at, &v, 8); };
    put_f64(h + 179, static_cast<double>(far_x) * info.scale[0] + info.offset[0]);
    put_f64(h + 187, static_cast<double>(min_x) * info.scale[0] + info.offset[0]);
    put_f64(h + 195, static_cast<double>(far_y) * info.scale[1] + info.offset[1]);
    put_f64(h + 203, static_cast<double>(min_y) * info.scale[1] + info.offset[1]);
    put_f64(h + 211, static_cast<double>(max_z) * info.scale[2] + info.offset[2]);
    put_f64(h + 219, static_cast<double>(min_z) * info.scale[2] + info.offset[2]);
    if (header14) {
        put_u64(h + 235, 0);
        put_u32(h + 243, 0);
        put_u64(h + 247, total);
        for (int i = 0; i < 15; i++) put_u64(h + 255 + 8 * i, returns[i] * copies);
    }
    // The chunk size field of the LASzip record's payload (after its 54-byte
    // VLR header: compressor, coder, version, options, then the chunk size).
    put_u32(h + info.laszip_vlr_offset + 54 + 12, kVariableChunkSize);

    // The chunks, tile after tile, each with its first record moved.
    size_t table_pointer = out.size();
    out.resize(out.size() + 8);
    std::vector<uint32_t> counts, sizes;
    for (const Tile& tile : tiles) {
        for (uint64_t c = 0; c < info.chunk_count; c++) {
            const LazChunk& chunk = reader.chunks[c];
            size_t at = out.size();
            out.insert(out.end(), in.begin() + chunk.offset, in.begin() + chunk.offset + chunk.size);
            move_record(out.data() + at, tile, layout);
            counts.push_back(static_cast<uint32_t>(chunk.point_count));
            sizes.push_back(static_cast<uint32_t>(chunk.size));
        }
    }
    put_u64(out.data() + table_pointer, out.size());
    uint8_t head[8];
    put_u32(head, 0);
    put_u32(head + 4, static_cast<uint32_t>(counts.size()));
    out.insert(out.end(), head, head + 8);
    Encoder e;
    TableCoder t;
    table_coder_make(&t);
    e.out.reserve(counts.size() * 4 + 16);
    for (size_t i = 0; i < counts.size(); i++) {
        encode_integer(&e, &t, i ? counts[i - 1] : 0, counts[i], 0);
        encode_integer(&e, &t, i ? sizes[i - 1] : 0, sizes[i], 1);
    }
    finish(&e);
    table_coder_free(&t);
    out.insert(out.end(), e.out.begin(), e.out.end());

    // Read back: the first and the last tile are the input moved.
    LazSource written;
    laz_memory_source(out.data(), out.size(), &written);
    LazReader check{};
    if (!laz_reader_open(&check, &written, path, &error)) return !fail(error.text);
    if (check.info.point_count != total || check.info.chunk_count != counts.size())
        return !fail("the written file reads back with another count");
    LazWorker worker;
    if (!laz_worker_create(&worker, &check, want_all, &error)) return !fail(error.text);
    std::vector<uint8_t> records(laz_most_points_at_once(&check) * rl);
    for (uint64_t tile : {uint64_t{0}, copies - 1}) {
        for (uint64_t c = 0; c < info.chunk_count; c++) {
            uint64_t k = tile * info.chunk_count + c;
            if (!laz_decode_chunk(&check, &worker, k, records.data(), &error)) return !fail(error.text);
            const LazChunk& chunk = reader.chunks[c];
            for (uint64_t p = 0; p < chunk.point_count; p++) {
                uint8_t expected[512];
                std::memcpy(expected, original.data() + (chunk.first_point + p) * rl, rl);
                move_record(expected, tiles[tile], layout);
                if (std::memcmp(expected, records.data() + p * rl, rl) != 0)
                    return !fail("a written chunk decodes to other records");
            }
        }
    }
    laz_worker_free(&worker);
    laz_reader_close(&check);
    FILE* f = std::fopen(path, "wb");
    if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0)
        return !fail("cannot write the output");
    std::printf("%s: %llu points, %llu tiles of %llu, %llu chunks, %.1f MB\n", path,
                static_cast<unsigned long long>(total), static_cast<unsigned long long>(copies),
                static_cast<unsigned long long>(info.point_count),
                static_cast<unsigned long long>(counts.size()), static_cast<double>(out.size()) / 1e6);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return fail("usage: vork_laz_survey IN.laz OUT.laz POINTS [overlap] [files N]");
    bool overlap = false;
    uint64_t files = 1;
    for (int a = 4; a < argc; a++) {
        if (std::strcmp(argv[a], "overlap") == 0) {
            overlap = true;
        } else if (std::strcmp(argv[a], "files") == 0 && a + 1 < argc) {
            files = std::strtoull(argv[++a], nullptr, 10);
            if (files == 0) return fail("files needs a count of at least 1");
        } else {
            return fail("usage: vork_laz_survey IN.laz OUT.laz POINTS [overlap] [files N]");
        }
    }
    uint64_t target = std::strtoull(argv[3], nullptr, 10);
    std::vector<uint8_t> in = read_file(argv[1]);
    if (in.empty()) return fail("cannot read the input");
    LazSource source;
    laz_memory_source(in.data(), in.size(), &source);
    LazReader reader{};
    vork::RunError error{};
    if (!laz_reader_open(&reader, &source, argv[1], &error)) return fail(error.text);
    const LazInfo& info = reader.info;
    if (reader.sequential || info.chunk_count == 0 || info.compressor == Compressor::pointwise)
        return fail("the input needs chunks and a chunk table");
    uint32_t rl = info.record_length;
    if (rl > 512) return fail("records of more than 512 bytes");
    Layout layout{info.point_format >= 6};
    std::vector<uint8_t> original(info.point_count * rl);
    if (!laz_decode_all(&reader, 4, want_all, original.data(), &error)) return fail(error.text);

    // The input's extent in file units, and its returns.
    int64_t min_x = INT64_MAX, min_y = INT64_MAX, max_x = INT64_MIN, max_y = INT64_MIN;
    int64_t min_z = INT64_MAX, max_z = INT64_MIN;
    uint64_t returns[15] = {};
    for (uint64_t p = 0; p < info.point_count; p++) {
        const uint8_t* r = original.data() + p * rl;
        int64_t x = static_cast<int32_t>(get_u32(r));
        int64_t y = static_cast<int32_t>(get_u32(r + 4));
        int64_t z = static_cast<int32_t>(get_u32(r + 8));
        min_x = std::min(min_x, x), max_x = std::max(max_x, x);
        min_y = std::min(min_y, y), max_y = std::max(max_y, y);
        min_z = std::min(min_z, z), max_z = std::max(max_z, z);
        uint32_t number = layout.layered_format ? r[14] & 15u : r[14] & 7u;
        if (number >= 1 && number <= 15) returns[number - 1]++;
    }

    // Tiles on a square-ish grid.
    uint64_t copies = (target + info.point_count - 1) / info.point_count;
    uint64_t columns = static_cast<uint64_t>(std::ceil(std::sqrt(static_cast<double>(copies))));
    int64_t step_x = max_x - min_x + 1, step_y = max_y - min_y + 1;
    if (overlap) step_x = (step_x + 1) / 2, step_y = (step_y + 1) / 2;
    std::vector<Tile> tiles;
    for (uint64_t t = 0; t < copies; t++) {
        Tile tile{static_cast<int64_t>(t % columns) * step_x, static_cast<int64_t>(t / columns) * step_y, 0};
        if (overlap) tile.source_add = static_cast<uint16_t>(t * 16 + 1);
        tiles.push_back(tile);
    }
    int64_t far_x = max_x + static_cast<int64_t>(columns - 1) * step_x;
    int64_t far_y = max_y + static_cast<int64_t>((copies - 1) / columns) * step_y;
    if (far_x > INT32_MAX || far_y > INT32_MAX) return fail("the tiles leave the 32-bit coordinates");

    // One file, or the tiles in runs of consecutive rows, file after file.
    if (files > copies) files = copies;
    Extent extent{min_x, min_y, min_z, max_x, max_y, max_z};
    std::string out_path = argv[2];
    std::string stem = out_path.size() > 4 && out_path.compare(out_path.size() - 4, 4, ".laz") == 0
                           ? out_path.substr(0, out_path.size() - 4)
                           : out_path;
    for (uint64_t f = 0; f < files; f++) {
        std::vector<Tile> part(tiles.begin() + static_cast<std::ptrdiff_t>(f * copies / files),
                               tiles.begin() + static_cast<std::ptrdiff_t>((f + 1) * copies / files));
        std::string path = files == 1 ? out_path : stem + "-" + std::to_string(f + 1) + ".laz";
        if (!write_survey(in, reader, original, layout, extent, returns, part, path.c_str())) return 1;
    }
    laz_reader_close(&reader);
    return 0;
}
