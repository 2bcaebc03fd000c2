// Decoders of the layered items (compressor 3). Placeholder until the layered
// items exist: every layered item is refused with a clear reason.
#include <cstdio>

#include "points/laz/laz_items.h"

namespace vork::laz {

ItemDecoder* create_layered_item_decoder(const Item& item, uint32_t wanted, char* reason,
                                         size_t reason_size) {
    (void)wanted;
    std::snprintf(reason, reason_size, "layered item type %u version %u is not supported",
                  static_cast<unsigned>(item.type), static_cast<unsigned>(item.version));
    return nullptr;
}

}  // namespace vork::laz
