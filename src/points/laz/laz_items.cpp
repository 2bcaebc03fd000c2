// Choice of the decoder for each item of the item list: compressors 1 and 2
// take items version 1 and 2 (WAVEPACKET13 version 1 only); a type, size or
// version not in the format is refused with its name.
#include <cstdio>

#include "points/laz/laz_items_v12.h"

namespace vork::laz {

namespace {

// Returns null so that a failed case can report and return in one expression. The message names no
// file, because laz_worker_create puts the reader's prefix in front of it.
ItemDecoder* out_of_memory(RunError* error) {
    set_run_error(error, VORK_ERROR_MEMORY, "out of memory for the item decoders");
    return nullptr;
}

}  // namespace

// The caller owns the decoder and releases it with destroy_item_decoder; null means `error` is
// set. A case that accepts its item returns directly, so a `break` always leads to the refusal at
// the end.
ItemDecoder* create_item_decoder(const Item& item, RunError* error) {
    ItemDecoder* decoder = nullptr;
    bool version_known = item.version == 1 || item.version == 2;
    switch (item.type) {
        case ItemType::point10:
            // laz_worker_create sums the item sizes into record offsets: POINT10, GPSTIME11 and
            // RGB12 in that order start at 0, 20 and 28. A wrong size would shift every item after
            // it.
            if (item.size != 20 || !version_known) break;
            decoder = create_point10_decoder(item.version);
            return decoder ? decoder : out_of_memory(error);
        case ItemType::gpstime11:
            if (item.size != 8 || !version_known) break;
            decoder = create_gpstime11_decoder(item.version);
            return decoder ? decoder : out_of_memory(error);
        case ItemType::rgb12:
            if (item.size != 6 || !version_known) break;
            decoder = create_rgb12_decoder(item.version);
            return decoder ? decoder : out_of_memory(error);
        case ItemType::wavepacket13:
            // Tests the version itself, since version_known would also let 2 through.
            if (item.size != 29 || item.version != 1) break;
            decoder = create_wavepacket13_decoder();
            return decoder ? decoder : out_of_memory(error);
        case ItemType::byte:
            // The one item here without a fixed size, so its decoder is told the size; only 0 is
            // refused.
            if (item.size == 0 || !version_known) break;
            decoder = create_byte_decoder(item.version, item.size);
            return decoder ? decoder : out_of_memory(error);
        default:
            break;
    }
    // The type is also printed as a number, which still identifies it when its name is "unknown".
    set_run_error(error, VORK_ERROR_POINT_FILE,
                  "item %s (type %u) of %u bytes, version %u, is not an item of LASzip compressors 1 and 2",
                  item_type_name(item.type), static_cast<unsigned>(item.type),
                  static_cast<unsigned>(item.size), static_cast<unsigned>(item.version));
    return nullptr;
}

// Never returns null, which item_with_bytes_left relies on: there null means that no item has
// bytes left.
const char* item_type_name(ItemType type) {
    switch (type) {
        case ItemType::byte: return "BYTE";
        case ItemType::short_: return "SHORT";
        case ItemType::int_: return "INT";
        case ItemType::long_: return "LONG";
        case ItemType::float_: return "FLOAT";
        case ItemType::double_: return "DOUBLE";
        case ItemType::point10: return "POINT10";
        case ItemType::gpstime11: return "GPSTIME11";
        case ItemType::rgb12: return "RGB12";
        case ItemType::wavepacket13: return "WAVEPACKET13";
        case ItemType::point14: return "POINT14";
        case ItemType::rgb14: return "RGB14";
        case ItemType::rgbnir14: return "RGBNIR14";
        case ItemType::wavepacket14: return "WAVEPACKET14";
        case ItemType::byte14: return "BYTE14";
    }
    // Reached by a value that matches no enumerator.
    return "unknown";
}

}  // namespace vork::laz
