// Creation of the layered item decoders (compressor 3) and the helpers they
// share. Items version 3 and 4 code every item alike except where a point
// switches back to a scanner channel already seen in the chunk (see
// ChannelSwitch); other versions are refused.
#include <cstdio>

#include "points/laz/laz_items14.h"

namespace vork::laz {

int create_models(ArithModel* models, uint32_t count, uint32_t symbols) {
    for (uint32_t i = 0; i < count; i++) {
        if (!arith_model_create(&models[i], symbols)) return 0;
    }
    return 1;
}

int create_lazy_models(LazyModel* models, uint32_t count, uint32_t symbols) {
    for (uint32_t i = 0; i < count; i++) {
        // Stamp 0 is never a set-up count in use, so the first use resets it.
        models[i].stamp = 0;
        if (!arith_model_create(&models[i].model, symbols)) return 0;
    }
    return 1;
}

void free_models(ArithModel* models, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) arith_model_free(&models[i]);
}

void free_lazy_models(LazyModel* models, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) arith_model_free(&models[i].model);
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

ItemDecoder* create_layered_item_decoder(const Item& item, uint32_t wanted, char* reason,
                                         size_t reason_size) {
    if (item.version != 3 && item.version != 4) {
        std::snprintf(reason, reason_size, "layered item type %u has unknown version %u",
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
        std::snprintf(reason, reason_size, "item type %u is not a layered item",
                      static_cast<unsigned>(item.type));
        return nullptr;
    }
    if (item.size != expected || item.size == 0) {
        std::snprintf(reason, reason_size, "layered item type %u has size %u (expected %u)",
                      static_cast<unsigned>(item.type), static_cast<unsigned>(item.size),
                      static_cast<unsigned>(expected));
        return nullptr;
    }
    switch (item.type) {
    case ItemType::point14:
        return create_point14_decoder(wanted, reason, reason_size);
    case ItemType::rgb14:
        return create_rgb14_decoder(false, version4, wanted, reason, reason_size);
    case ItemType::rgbnir14:
        return create_rgb14_decoder(true, version4, wanted, reason, reason_size);
    case ItemType::wavepacket14:
        return create_wavepacket14_decoder(version4, wanted, reason, reason_size);
    default:
        return create_byte14_decoder(item.size, version4, wanted, reason, reason_size);
    }
}

}  // namespace vork::laz
