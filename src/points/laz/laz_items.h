// The item decoders of compressed LAS point data: a point record is the
// concatenation of its items (POINT10, GPSTIME11, RGB12, ..., POINT14, ...),
// each decoded by its own decoder from the record's previous values.
//
// How a chunk is decoded (the chunk framework in laz_decode.cpp drives this):
// - Compressor 1 and 2 (items version 1 and 2): the chunk's first record is
//   stored raw. The framework copies it to the output and calls
//   start_chunk(first bytes of this item, decoder) on every item; then, for
//   each following point, decode(item's place in the output record, context)
//   item by item, in item-list order, over one range decoder shared by all
//   items of the chunk.
// - Compressor 3 (layered, items version 3 and 4): the chunk starts with the
//   raw first record, then a 32-bit point count, then for each item in list
//   order layer_count() 32-bit byte counts, then the layers' bytes, item after
//   item, in the same order. The framework hands each item its layers with
//   start_layers(first bytes, layers, context); then decode() per point as
//   above (the decoder argument of start_chunk is not used: each layer has
//   its own range decoder owned by the item).
// - `context` is the point's context (0 for the other formats). At a chunk's
//   start POINT14 sets it to the first point's scanner channel; for every
//   later point it starts at 0 and POINT14 sets it to the point's channel
//   only where the channel changes, as the writer does. Items after POINT14
//   in the list read it.
// - A decoder is created once per item per worker and reused for chunk after
//   chunk, so start_chunk/start_layers must reset every model it uses.
// - The output record bytes of a point are written in full by the items (the
//   record length is the sum of the item sizes). When `wanted` fields leave a
//   layer undecoded, the item writes the first point's value of those fields.
//
// Layered items (POINT14, RGB14, RGBNIR14, WAVEPACKET14, BYTE14) are created
// by create_layered_item_decoder, defined in laz_layered.cpp (which starts as
// a placeholder refusing them; the layered items' author owns and replaces
// it, and may add further laz_*14*.cpp files beside it).
// Interface changes (must stay compatible, noted here):
// - out_of_memory(): an item whose models for a scanner channel are made on
//   that channel's first use in a chunk (POINT14, WAVEPACKET14, BYTE14: most
//   files have one channel, so four channels' worth are not made up front)
//   reports a failed allocation; it then writes its previous values for the
//   rest of the chunk and ran_past_end() is true.
// - want_run_fields names the fast mode's field set.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "base/fault.h"
#include "base/run_error.h"
#include "points/laz/laz_arith.h"

namespace vork::laz {

// Item types as numbered in the LASzip VLR's item list.
enum class ItemType : uint16_t {
    byte = 0,
    short_ = 1,
    int_ = 2,
    long_ = 3,
    float_ = 4,
    double_ = 5,
    point10 = 6,
    gpstime11 = 7,
    rgb12 = 8,
    wavepacket13 = 9,
    point14 = 10,
    rgb14 = 11,
    rgbnir14 = 12,
    wavepacket14 = 13,
    byte14 = 14,
};

// One entry of the item list: a type, its size in the record, its version.
struct Item {
    ItemType type;
    uint16_t size;
    uint16_t version;
};

// Fields a caller needs. Layered items skip layers no wanted field needs
// (directly or through the contexts that decode it).
enum WantedField : uint32_t {
    want_xy = 1u << 0,
    want_z = 1u << 1,
    want_classification = 1u << 2,
    want_point_source = 1u << 3,
    // The fields a run uses, the fast mode of layered chunks: only the layers
    // of x, y, z, classification and point source ID (and the first layer,
    // which steers them and holds the return counts and scanner channel) are
    // decoded; every other field keeps its chunk's first point's value.
    want_run_fields = want_xy | want_z | want_classification | want_point_source,
    want_all = 0xffffffffu,
};

// The item's name as the format calls it ("POINT10", ...; "unknown" beyond).
const char* item_type_name(ItemType type);

// The bytes of one layer of a layered chunk.
struct LayerBytes {
    const uint8_t* data;
    uint64_t size;
};

// The decoder of one item. Implementations allocate nothing after creation
// (their models are made by create and reset at each chunk start), so decoding
// cannot fail part-way; damage shows as decoder overrun (see ran_past_end).
// Layered items may make a scanner channel's models at its first use in a
// chunk; a failure there shows as out_of_memory.
class ItemDecoder {
public:
    virtual ~ItemDecoder() = default;

    // Compressor 1 and 2: starts a chunk. `first` is this item's bytes of the
    // chunk's raw first record; `dec` the chunk's range decoder, already
    // started, used by every later decode().
    virtual void start_chunk(const uint8_t* first, ArithDecoder* dec) { (void)first; (void)dec; }

    // Compressor 3: how many layers (byte counts in the chunk header) this
    // item has, and the start of a chunk with those layers.
    virtual uint32_t layer_count() const { return 0; }
    virtual void start_layers(const uint8_t* first, const LayerBytes* layers, uint32_t* context) {
        (void)first; (void)layers; (void)context;
    }

    // Decodes the next point's item into `out` (size bytes of the record).
    virtual void decode(uint8_t* out, uint32_t* context) = 0;

    // Layered items: whether one of its layer decoders read past its bytes
    // since the chunk start (a truncated or lying chunk). The chunked items
    // share the framework's decoder, which the framework checks itself.
    virtual bool ran_past_end() const { return false; }

    // Layered items, once the chunk's last point is decoded: whether one of
    // the layers it decoded has bytes after its last symbol. A valid layer
    // ends exactly there (the writer's coder ends its layer in step with the
    // decoder's reads), so bytes left over mean damaged bytes that decoded
    // along another path, or a byte count that lies.
    virtual bool left_bytes_over() const { return false; }

    // Whether an allocation the item made while decoding failed (see the
    // interface changes above); the chunk is then refused as out of memory.
    virtual bool out_of_memory() const { return false; }
};

// Creates the decoder of a chunked or pointwise item (versions 1 and 2), or
// returns null with the reason in `error`: an item the format does not have
// (VORK_ERROR_POINT_FILE, "item ... is not an item of ...") or "out of
// memory ..." (VORK_ERROR_MEMORY). The decoder is allocated with
// vork_malloc; destroy it with destroy_item_decoder.
ItemDecoder* create_item_decoder(const Item& item, RunError* error);

// Creates the decoder of a layered item (versions 3 and 4), for the `wanted`
// fields; null with the reason as above.
ItemDecoder* create_layered_item_decoder(const Item& item, uint32_t wanted, RunError* error);

// Runs the destructor and frees the block (accepts null).
inline void destroy_item_decoder(ItemDecoder* decoder) {
    if (!decoder) return;
    decoder->~ItemDecoder();
    vork_free(decoder);
}

// Places an item decoder of type T in a vork_malloc block, so that tests can
// make its allocation fail like every other; null on failure. T's constructor
// must not allocate; T::create() returns 1 or 0 and may allocate (a T whose
// create fails is destroyed here, so its destructor must accept that).
// The block has a cache line more than T: the decoders of workers on
// different threads are made one after another, and their state, written
// with every point, must not share a line.
template <class T, class... Args>
T* make_item_decoder(Args&&... args) {
    void* block = vork_malloc(sizeof(T) + 64);
    if (!block) return nullptr;
    T* decoder = new (block) T(std::forward<Args>(args)...);
    if (!decoder->create()) {
        decoder->~T();
        vork_free(block);
        return nullptr;
    }
    return decoder;
}

}  // namespace vork::laz
