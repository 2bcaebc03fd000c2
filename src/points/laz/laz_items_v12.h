// Constructors of the item decoders of compressors 1 and 2 (items version 1
// and 2), one per item family; each returns null when an allocation fails.
#pragma once
#include <cstdint>

#include "points/laz/laz_items.h"

namespace vork::laz {

ItemDecoder* create_point10_decoder(uint16_t version);
ItemDecoder* create_gpstime11_decoder(uint16_t version);
ItemDecoder* create_rgb12_decoder(uint16_t version);
ItemDecoder* create_wavepacket13_decoder();
ItemDecoder* create_byte_decoder(uint16_t version, uint32_t count);

}  // namespace vork::laz
