// Creation of the layered item decoders (compressor 3) and the helpers they
// share. Items version 3 and 4 code every item alike except where a point
// switches back to a scanner channel already seen in the chunk (see
// ChannelSwitch); other versions are refused.
#include <cstdint>
#include <cstdio>

#include "base/fault.h"
#include "base/numeric.h"
#include "points/laz/laz_items14.h"

namespace vork::laz {

void block_models(ModelBlock* block, ArithModel* models, uint32_t count, uint32_t symbols) {
    uint64_t words = arith_model_words(symbols);
    for (uint32_t i = 0; i < count; i++) {
        if (block->words) arith_model_place(&models[i], symbols, block->words + block->used);
        block->used += words;
    }
}

void block_lazy_models(ModelBlock* block, LazyModel* models, uint32_t count, uint32_t symbols) {
    uint64_t words = arith_model_words(symbols);
    for (uint32_t i = 0; i < count; i++) {
        // Stamp 0 is never a set-up count in use, so the first use resets it.
        models[i].stamp = 0;
        if (block->words) arith_model_place(&models[i].model, symbols, block->words + block->used);
        block->used += words;
    }
}

int block_allocate(ModelBlock* block) {
    uint64_t bytes = 0;
    if (!mul_size(block->used, sizeof(uint32_t), &bytes) || bytes > SIZE_MAX) return 0;
    block->words = static_cast<uint32_t*>(vork_malloc(static_cast<size_t>(bytes)));
    block->used = 0;
    return block->words != nullptr;
}

void layer_start(Layer* layer, const LayerBytes& bytes, bool needed) {
    layer->active = needed && bytes.size > 0;
    // A layer that is not decoded still gets a started decoder (over no
    // bytes, reading zeros), so no path can decode from an unset state.
    if (layer->active) {
        arith_decoder_start(&layer->dec, bytes.data, bytes.size);
    } else {
        arith_decoder_start(&layer->dec, nullptr, 0);
    }
}

ItemDecoder* create_layered_item_decoder(const Item& item, uint32_t wanted, RunError* error) {
    if (item.version != 3 && item.version != 4) {
        set_run_error(error, VORK_ERROR_POINT_FILE, "layered item type %u has unknown version %u",
                      static_cast<unsigned>(item.type), static_cast<unsigned>(item.version));
        return nullptr;
    }
    bool version4 = item.version == 4;
    uint32_t expected = 0;
    switch (item.type) {
    case ItemType::point14:
        expected = 30;
        break;
    case ItemType::rgb14:
        expected = 6;
        break;
    case ItemType::rgbnir14:
        expected = 8;
        break;
    case ItemType::wavepacket14:
        expected = 29;
        break;
    case ItemType::byte14:
        expected = item.size;
        break;
    default:
        set_run_error(error, VORK_ERROR_POINT_FILE, "item type %u is not a layered item",
                      static_cast<unsigned>(item.type));
        return nullptr;
    }
    if (item.size != expected || item.size == 0) {
        set_run_error(error, VORK_ERROR_POINT_FILE, "layered item type %u has size %u (expected %u)",
                      static_cast<unsigned>(item.type), static_cast<unsigned>(item.size),
                      static_cast<unsigned>(expected));
        return nullptr;
    }
    switch (item.type) {
    case ItemType::point14:
        return create_point14_decoder(wanted, error);
    case ItemType::rgb14:
        return create_rgb14_decoder(false, version4, wanted, error);
    case ItemType::rgbnir14:
        return create_rgb14_decoder(true, version4, wanted, error);
    case ItemType::wavepacket14:
        return create_wavepacket14_decoder(version4, wanted, error);
    default:
        return create_byte14_decoder(item.size, version4, wanted, error);
    }
}

}  // namespace vork::laz
