// The two-lane decode: the item decoders of both chunks are inlined into one
// loop, each step (a point's return symbols, its attributes, x, y, z, time,
// colour) done for lane a, then for lane b, so the two dependency chains lie
// close together in the instruction stream and the out-of-order core runs
// them at once. The decoders' states are held in locals for the whole loop.
#include "points/laz/laz_lanes.h"

#include "points/laz/laz_items_v2.h"

namespace vork::laz {

LaneItems lane_items(const LazInfo* info) {
    if (info->compressor != Compressor::chunked) return LaneItems::none;
    const Item* items = info->items;
    uint32_t count = info->item_count;
    auto is = [](const Item& item, ItemType type, uint16_t size) {
        return item.type == type && item.size == size && item.version == 2;
    };
    if (count < 1 || count > 3 || !is(items[0], ItemType::point10, 20)) return LaneItems::none;
    if (count == 1) return LaneItems::point;
    if (count == 2 && is(items[1], ItemType::gpstime11, 8)) return LaneItems::point_time;
    if (count == 2 && is(items[1], ItemType::rgb12, 6)) return LaneItems::point_color;
    if (count == 3 && is(items[1], ItemType::gpstime11, 8) && is(items[2], ItemType::rgb12, 6))
        return LaneItems::point_time_color;
    return LaneItems::none;
}

namespace {

// Flattened: every step, symbol decode and renormalisation inlined (the
// compiler's own limits would leave the symbol decodes as calls, whose
// decoder state goes through memory and ties the two chains together).
template <bool kTime, bool kColor>
__attribute__((flatten)) void decode_lanes_of(LazWorker* a, LazWorker* b, uint64_t from, uint64_t to, uint32_t rl,
                     uint8_t* out_a, uint8_t* out_b) {
    v2::Point10V2* point_a = static_cast<v2::Point10V2*>(a->items[0]);
    v2::Point10V2* point_b = static_cast<v2::Point10V2*>(b->items[0]);
    v2::GpsTimeV2* time_a = kTime ? static_cast<v2::GpsTimeV2*>(a->items[1]) : nullptr;
    v2::GpsTimeV2* time_b = kTime ? static_cast<v2::GpsTimeV2*>(b->items[1]) : nullptr;
    constexpr uint32_t kColorItem = kTime ? 2 : 1;
    v2::Rgb12V2* color_a = kColor ? static_cast<v2::Rgb12V2*>(a->items[kColorItem]) : nullptr;
    v2::Rgb12V2* color_b = kColor ? static_cast<v2::Rgb12V2*>(b->items[kColorItem]) : nullptr;
    constexpr uint32_t kTimeAt = 20;
    constexpr uint32_t kColorAt = kTime ? 28 : 20;
    ArithDecoder dec_a = a->dec;
    ArithDecoder dec_b = b->dec;
    uint8_t* record_a = out_a + from * rl;
    uint8_t* record_b = out_b + from * rl;
    for (uint64_t p = from; p < to; p++) {
        v2::Point10V2::Step step_a;
        v2::Point10V2::Step step_b;
        point_a->decode_returns(&dec_a, &step_a);
        point_b->decode_returns(&dec_b, &step_b);
        point_a->decode_attributes(&dec_a, &step_a);
        point_b->decode_attributes(&dec_b, &step_b);
        point_a->decode_x(&dec_a, &step_a);
        point_b->decode_x(&dec_b, &step_b);
        point_a->decode_y(&dec_a, &step_a);
        point_b->decode_y(&dec_b, &step_b);
        point_a->decode_z(&dec_a, &step_a);
        point_b->decode_z(&dec_b, &step_b);
        point_a->store(record_a);
        point_b->store(record_b);
        if constexpr (kTime) {
            time_a->decode_with(&dec_a, record_a + kTimeAt);
            time_b->decode_with(&dec_b, record_b + kTimeAt);
        }
        if constexpr (kColor) {
            color_a->decode_with(&dec_a, record_a + kColorAt);
            color_b->decode_with(&dec_b, record_b + kColorAt);
        }
        record_a += rl;
        record_b += rl;
    }
    a->dec = dec_a;
    b->dec = dec_b;
}

}  // namespace

void decode_lanes(LaneItems items, LazWorker* a, LazWorker* b, uint64_t from, uint64_t to,
                  uint32_t record_length, uint8_t* out_a, uint8_t* out_b) {
    switch (items) {
        case LaneItems::point: decode_lanes_of<false, false>(a, b, from, to, record_length, out_a, out_b); break;
        case LaneItems::point_time: decode_lanes_of<true, false>(a, b, from, to, record_length, out_a, out_b); break;
        case LaneItems::point_color: decode_lanes_of<false, true>(a, b, from, to, record_length, out_a, out_b); break;
        case LaneItems::point_time_color:
            decode_lanes_of<true, true>(a, b, from, to, record_length, out_a, out_b);
            break;
        case LaneItems::none: break;
    }
}

}  // namespace vork::laz
