// The POINT14 item of layered chunks (point formats 6 to 10, items version 3
// and 4, which code this item alike). Nine layers: the channel / returns /
// XY layer, then Z, classification, flags, intensity, scan angle, user data,
// point source ID and GPS time, each with its own range decoder.
//
// The first layer is always decoded: it says for every point which scanner
// channel it belongs to and which fields changed, and its contexts (return
// counts, the bit lengths of the XY correctors) steer the other layers. A
// layer no wanted field needs is not decoded; its fields keep the chunk's
// first point's values. Every prediction is made from the previous point of
// the same channel, one context per channel.
#include <cstdio>
#include <cstring>

#include "base/fault.h"
#include "base/numeric.h"
#include "points/laz/laz_items14.h"

namespace vork::laz {

namespace {

// The return map: the (number of returns, return number) pair as one of six
// classes (single, first of two, last of two, first / middle / last of more),
// selecting the median predictors of dX and dY.
constexpr uint8_t return_map_6[16][16] = {
    {0, 1, 2, 3, 4, 5, 3, 4, 4, 5, 5, 5, 5, 5, 5, 5},
    {1, 0, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},
    {2, 1, 2, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3},
    {3, 3, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    {4, 3, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    {5, 3, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    {3, 3, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    {4, 3, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4},
    {4, 3, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4},
    {5, 3, 4, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4},
    {5, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 4, 4, 4},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 4, 4},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 4},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5},
};

// The return level: how many returns of the pulse came before this one
// (|n - r|, capped at 7), selecting the previous Z the prediction starts from.
constexpr uint8_t return_level_8[16][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7},
    {1, 0, 1, 2, 3, 4, 5, 6, 7, 7, 7, 7, 7, 7, 7, 7},
    {2, 1, 0, 1, 2, 3, 4, 5, 6, 7, 7, 7, 7, 7, 7, 7},
    {3, 2, 1, 0, 1, 2, 3, 4, 5, 6, 7, 7, 7, 7, 7, 7},
    {4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6, 7, 7, 7, 7, 7},
    {5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6, 7, 7, 7, 7},
    {6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6, 7, 7, 7},
    {7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6, 7, 7},
    {7, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6, 7},
    {7, 7, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6},
    {7, 7, 7, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5},
    {7, 7, 7, 7, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4},
    {7, 7, 7, 7, 7, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3},
    {7, 7, 7, 7, 7, 7, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2},
    {7, 7, 7, 7, 7, 7, 7, 7, 6, 5, 4, 3, 2, 1, 0, 1},
    {7, 7, 7, 7, 7, 7, 7, 7, 7, 6, 5, 4, 3, 2, 1, 0},
};

enum LayerIndex : uint32_t {
    layer_xy,
    layer_z,
    layer_classification,
    layer_flags,
    layer_intensity,
    layer_scan_angle,
    layer_user_data,
    layer_point_source,
    layer_gps_time,
    layer_total,
};

// GPS time coding: a difference to the previous time is sent as a multiple
// of the previous difference (codes 1..499 and 501..510 for -1..-10), as an
// outlier (0, 500, 510), as a new full time (511), or as a switch to one of
// the three other time sequences kept (512..514).
constexpr uint32_t gps_multi = 500;
constexpr int32_t gps_multi_minus = -10;
constexpr uint32_t gps_multi_code_full = gps_multi - gps_multi_minus + 1;  // 511
constexpr uint32_t gps_multi_total = gps_multi - gps_multi_minus + 5;      // 515

// The previous point of one scanner channel, as the predictions need it.
struct Point14Last {
    int32_t x, y, z;
    uint16_t intensity;
    uint8_t return_number;      // 0..15
    uint8_t number_of_returns;  // 0..15
    uint8_t flags;              // edge << 5 | scan direction << 4 | classification flags
    uint8_t channel;
    uint8_t classification;
    uint8_t user_data;
    int16_t scan_angle;
    uint16_t point_source;
    uint64_t gps_time;          // the double's bits
    bool gps_time_change;       // whether this point's GPS time differed from its predecessor
};

// The GPS time predictor of one channel: four time sequences (a flight line
// interleaved with others keeps its own), each with its last difference.
struct GpsState {
    uint32_t last;
    uint32_t next;
    int32_t last_diff[4];
    int32_t extreme_count[4];
    uint64_t time[4];
};

struct Channel14 {
    Point14Last last;
    uint32_t setups;  // set-ups so far; stamps the lazily reset models
    bool created;
    uint32_t* model_block;  // every ArithModel below lives in it

    ArithModel changed_values[8];
    ArithModel scanner_channel;
    LazyModel number_of_returns[16];
    LazyModel return_number[16];
    ArithModel return_number_gps_same;
    IntegerDecoder dx, dy;
    Median5 x_diff[12];
    Median5 y_diff[12];

    IntegerDecoder z;
    int32_t last_z[8];

    LazyModel classification[64];
    LazyModel flags[64];
    LazyModel user_data[64];

    IntegerDecoder intensity;
    uint16_t last_intensity[8];

    IntegerDecoder scan_angle;
    IntegerDecoder point_source;

    ArithModel gps_multi_model;
    ArithModel gps_zero_diff_model;
    IntegerDecoder gps_time;
    GpsState gps;
};

Point14Last parse_point14(const uint8_t* p) {
    Point14Last q{};
    q.x = static_cast<int32_t>(get_u32(p));
    q.y = static_cast<int32_t>(get_u32(p + 4));
    q.z = static_cast<int32_t>(get_u32(p + 8));
    q.intensity = get_u16(p + 12);
    q.return_number = p[14] & 15u;
    q.number_of_returns = p[14] >> 4;
    uint8_t b = p[15];
    q.flags = static_cast<uint8_t>((b & 15u) | (((b >> 6) & 1u) << 4) | (((b >> 7) & 1u) << 5));
    q.channel = (b >> 4) & 3u;
    q.classification = p[16];
    q.user_data = p[17];
    q.scan_angle = static_cast<int16_t>(get_u16(p + 18));
    q.point_source = get_u16(p + 20);
    q.gps_time = get_u64(p + 22);
    q.gps_time_change = false;
    return q;
}

void pack_point14(uint8_t* out, const Point14Last& q) {
    put_u32(out, static_cast<uint32_t>(q.x));
    put_u32(out + 4, static_cast<uint32_t>(q.y));
    put_u32(out + 8, static_cast<uint32_t>(q.z));
    put_u16(out + 12, q.intensity);
    out[14] = static_cast<uint8_t>(q.return_number | (q.number_of_returns << 4));
    out[15] = static_cast<uint8_t>((q.flags & 15u) | (q.channel << 4) | (((q.flags >> 4) & 1u) << 6) |
                                   (((q.flags >> 5) & 1u) << 7));
    out[16] = q.classification;
    out[17] = q.user_data;
    put_u16(out + 18, static_cast<uint16_t>(q.scan_angle));
    put_u16(out + 20, q.point_source);
    put_u64(out + 22, q.gps_time);
}

class Point14Decoder final : public ItemDecoder {
public:
    explicit Point14Decoder(uint32_t wanted) {
        std::memset(static_cast<void*>(channels_), 0, sizeof(channels_));
        need_[layer_xy] = true;
        need_[layer_z] = (wanted & want_z) != 0;
        need_[layer_classification] = (wanted & want_classification) != 0;
        need_[layer_point_source] = (wanted & want_point_source) != 0;
        bool other = wants_other_fields(wanted);
        need_[layer_flags] = other;
        need_[layer_intensity] = other;
        need_[layer_scan_angle] = other;
        need_[layer_user_data] = other;
        need_[layer_gps_time] = other;
    }
    ~Point14Decoder() override {
        for (Channel14& c : channels_) free_channel(&c);
    }

    // A channel's models are made when the channel first appears (most
    // files have one channel; each takes about 700 KiB).
    int create() { return 1; }

    uint32_t layer_count() const override { return layer_total; }
    void start_layers(const uint8_t* first, const LayerBytes* layers, uint32_t* context) override;
    void decode(uint8_t* out, uint32_t* context) override;
    bool ran_past_end() const override;
    bool left_bytes_over() const override;
    bool out_of_memory() const override { return out_of_memory_; }

private:
    static int create_channel(Channel14* c);
    static void free_channel(Channel14* c);
    bool set_up_channel(uint32_t channel, const Point14Last& from);
    void decode_returns(Channel14* c, uint32_t changed, bool gps_change);
    void read_gps_time(Channel14* c);
    void read_full_time(Channel14* c, ArithDecoder* dec);

    Channel14 channels_[channel_count];
    Layer layers_[layer_total];
    bool need_[layer_total];
    bool unused_[channel_count] = {true, true, true, true};
    uint32_t current_ = 0;
    bool damaged_ = false;
    bool out_of_memory_ = false;  // a channel's models could not be made: nothing more is decoded
};

// The channel's symbol models, in the order they lie in its block: the
// models used for every point first.
void lay_out_models(Channel14* c, ModelBlock* block) {
    block_models(block, c->changed_values, 8, 128);
    block_models(block, &c->gps_multi_model, 1, gps_multi_total);
    block_models(block, &c->gps_zero_diff_model, 1, 5);
    block_models(block, &c->scanner_channel, 1, 3);
    block_models(block, &c->return_number_gps_same, 1, 13);
    block_lazy_models(block, c->number_of_returns, 16, 16);
    block_lazy_models(block, c->return_number, 16, 16);
    block_lazy_models(block, c->flags, 64, 64);
    block_lazy_models(block, c->classification, 64, 256);
    block_lazy_models(block, c->user_data, 64, 256);
}

int Point14Decoder::create_channel(Channel14* c) {
    std::memset(static_cast<void*>(c), 0, sizeof *c);
    c->created = true;
    ModelBlock block{nullptr, 0};
    lay_out_models(c, &block);
    if (!block_allocate(&block)) return 0;
    c->model_block = block.words;
    lay_out_models(c, &block);
    return integer_decoder_create(&c->dx, 32, 2, 8, 0) &&
           integer_decoder_create(&c->dy, 32, 22, 8, 0) &&
           integer_decoder_create(&c->z, 32, 20, 8, 0) &&
           integer_decoder_create(&c->intensity, 16, 4, 8, 0) &&
           integer_decoder_create(&c->scan_angle, 16, 2, 8, 0) &&
           integer_decoder_create(&c->point_source, 16, 1, 8, 0) &&
           integer_decoder_create(&c->gps_time, 32, 9, 8, 0);
}

void Point14Decoder::free_channel(Channel14* c) {
    if (!c->created) return;
    vork_free(c->model_block);
    integer_decoder_free(&c->dx);
    integer_decoder_free(&c->dy);
    integer_decoder_free(&c->z);
    integer_decoder_free(&c->intensity);
    integer_decoder_free(&c->scan_angle);
    integer_decoder_free(&c->point_source);
    integer_decoder_free(&c->gps_time);
    c->created = false;
}

// Sets channel `channel` up for its first point in the chunk: fresh models,
// and every prediction starting from `from` (the chunk's first point, or the
// previous point of the channel that came before). Returns false when the
// channel's models cannot be made (out_of_memory_ is then set); its previous
// point is `from` all the same.
bool Point14Decoder::set_up_channel(uint32_t channel, const Point14Last& from) {
    Channel14* c = &channels_[channel];
    if (!c->created && !create_channel(c)) {
        free_channel(c);
        out_of_memory_ = true;
        c->last = from;
        return false;
    }
    c->setups++;
    for (ArithModel& m : c->changed_values) reset_model(&m);
    reset_model(&c->scanner_channel);
    reset_model(&c->return_number_gps_same);
    integer_decoder_reset(&c->dx);
    integer_decoder_reset(&c->dy);
    for (Median5& m : c->x_diff) median5_reset(&m);
    for (Median5& m : c->y_diff) median5_reset(&m);
    if (layers_[layer_z].active) integer_decoder_reset(&c->z);
    for (int32_t& z : c->last_z) z = from.z;
    if (layers_[layer_intensity].active) integer_decoder_reset(&c->intensity);
    for (uint16_t& i : c->last_intensity) i = from.intensity;
    if (layers_[layer_scan_angle].active) integer_decoder_reset(&c->scan_angle);
    if (layers_[layer_point_source].active) integer_decoder_reset(&c->point_source);
    if (layers_[layer_gps_time].active) {
        reset_model(&c->gps_multi_model);
        reset_model(&c->gps_zero_diff_model);
        integer_decoder_reset(&c->gps_time);
    }
    c->gps = GpsState{};
    c->gps.time[0] = from.gps_time;
    c->last = from;
    c->last.gps_time_change = false;
    return true;
}

void Point14Decoder::start_layers(const uint8_t* first, const LayerBytes* layers,
                                  uint32_t* context) {
    for (uint32_t i = 0; i < layer_total; i++) layer_start(&layers_[i], layers[i], need_[i]);
    damaged_ = false;
    out_of_memory_ = false;
    for (bool& u : unused_) u = true;
    Point14Last p = parse_point14(first);
    current_ = p.channel;
    unused_[current_] = false;
    *context = current_;
    set_up_channel(current_, p);
}

bool Point14Decoder::left_bytes_over() const {
    for (const Layer& l : layers_) {
        if (layer_left_over(l)) return true;
    }
    return false;
}

bool Point14Decoder::ran_past_end() const {
    if (damaged_ || out_of_memory_) return true;
    for (const Layer& l : layers_) {
        if (layer_overran(l)) return true;
    }
    return false;
}

// The number of returns and the return number of the point, coded relative to
// the channel's previous point (`changed` bit 2: other count; bits 0-1: same,
// +1, -1, or coded outright).
void Point14Decoder::decode_returns(Channel14* c, uint32_t changed, bool gps_change) {
    ArithDecoder* dec = &layers_[layer_xy].dec;
    Point14Last* last = &c->last;
    if (changed & 4u) {
        ArithModel* m = lazy_model(&c->number_of_returns[last->number_of_returns], c->setups);
        last->number_of_returns = static_cast<uint8_t>(arith_decode_symbol(dec, m) & 15u);
    }
    uint32_t r = last->return_number;
    switch (changed & 3u) {
    case 0:
        break;
    case 1:
        r = (r + 1) & 15u;
        break;
    case 2:
        r = (r + 15) & 15u;
        break;
    default:
        if (gps_change) {
            r = arith_decode_symbol(dec, lazy_model(&c->return_number[r], c->setups)) & 15u;
        } else {
            uint32_t sym = arith_decode_symbol(dec, &c->return_number_gps_same);
            r = (r + sym + 2) & 15u;
        }
        break;
    }
    last->return_number = static_cast<uint8_t>(r);
}

void Point14Decoder::decode(uint8_t* out, uint32_t* context) {
    if (!layers_[layer_xy].active) damaged_ = true;  // every point after the first needs it
    ArithDecoder* xy = &layers_[layer_xy].dec;
    Channel14* c = &channels_[current_];
    if (out_of_memory_) {
        pack_point14(out, c->last);
        return;
    }

    // Which fields changed, coded in the context of the previous point's
    // returns and whether its GPS time had changed.
    const Point14Last* prev = &c->last;
    uint32_t lpr = (prev->return_number == 1 ? 1u : 0u) +
                   (prev->return_number >= prev->number_of_returns ? 2u : 0u) +
                   (prev->gps_time_change ? 4u : 0u);
    uint32_t changed = arith_decode_symbol(xy, &c->changed_values[lpr]);
    if (changed & 64u) {
        uint32_t step = arith_decode_symbol(xy, &c->scanner_channel);
        uint32_t channel = (current_ + step + 1) & 3u;
        bool ready = true;
        if (unused_[channel]) {
            unused_[channel] = false;
            ready = set_up_channel(channel, c->last);
        }
        current_ = channel;
        c = &channels_[channel];
        c->last.channel = static_cast<uint8_t>(channel);
        // Only a change of channel hands the items after this one a context.
        *context = current_;
        if (!ready) {
            pack_point14(out, c->last);
            return;
        }
    }
    Point14Last* last = &c->last;
    bool point_source_change = (changed & 32u) != 0;
    bool gps_change = (changed & 16u) != 0;
    bool scan_angle_change = (changed & 8u) != 0;

    decode_returns(c, changed, gps_change);
    uint32_t n = last->number_of_returns;
    uint32_t r = last->return_number;
    uint32_t m = return_map_6[n][r];
    uint32_t l = return_level_8[n][r];
    uint32_t cpr = (r == 1 ? 1u : 0u) + (r >= n ? 2u : 0u);
    uint32_t single = n == 1 ? 1u : 0u;

    // X and Y: the difference to the previous point, predicted by the median
    // of recent differences of points with the same return map.
    uint32_t median_index = (m << 1) | (gps_change ? 1u : 0u);
    int32_t diff = integer_decode(&c->dx, xy, median5_get(&c->x_diff[median_index]), single);
    last->x = wrap_add(last->x, diff);
    median5_add(&c->x_diff[median_index], diff);
    uint32_t k = c->dx.k;
    diff = integer_decode(&c->dy, xy, median5_get(&c->y_diff[median_index]),
                          single + (k < 20 ? (k & ~1u) : 20u));
    last->y = wrap_add(last->y, diff);
    median5_add(&c->y_diff[median_index], diff);

    if (layers_[layer_z].active) {
        k = (c->dx.k + c->dy.k) / 2;
        last->z = integer_decode(&c->z, &layers_[layer_z].dec, c->last_z[l],
                                 single + (k < 18 ? (k & ~1u) : 18u));
        c->last_z[l] = last->z;
    }
    if (layers_[layer_classification].active) {
        uint32_t ccc = ((last->classification & 0x1fu) << 1) + (cpr == 3 ? 1u : 0u);
        ArithModel* model = lazy_model(&c->classification[ccc], c->setups);
        last->classification =
            static_cast<uint8_t>(arith_decode_symbol(&layers_[layer_classification].dec, model));
    }
    if (layers_[layer_flags].active) {
        ArithModel* model = lazy_model(&c->flags[last->flags & 63u], c->setups);
        last->flags = static_cast<uint8_t>(arith_decode_symbol(&layers_[layer_flags].dec, model));
    }
    if (layers_[layer_intensity].active) {
        uint32_t slot = (cpr << 1) | (gps_change ? 1u : 0u);
        uint16_t intensity = static_cast<uint16_t>(integer_decode(
            &c->intensity, &layers_[layer_intensity].dec, c->last_intensity[slot], cpr));
        c->last_intensity[slot] = intensity;
        last->intensity = intensity;
    }
    if (layers_[layer_scan_angle].active && scan_angle_change) {
        last->scan_angle = static_cast<int16_t>(integer_decode(
            &c->scan_angle, &layers_[layer_scan_angle].dec, last->scan_angle, gps_change ? 1u : 0u));
    }
    if (layers_[layer_user_data].active) {
        ArithModel* model = lazy_model(&c->user_data[last->user_data >> 2], c->setups);
        last->user_data =
            static_cast<uint8_t>(arith_decode_symbol(&layers_[layer_user_data].dec, model));
    }
    if (layers_[layer_point_source].active && point_source_change) {
        last->point_source = static_cast<uint16_t>(integer_decode(
            &c->point_source, &layers_[layer_point_source].dec, last->point_source, 0));
    }
    if (layers_[layer_gps_time].active && gps_change) {
        read_gps_time(c);
        last->gps_time = c->gps.time[c->gps.last];
    }
    pack_point14(out, *last);
    last->gps_time_change = gps_change;
}

// Adds `diff` to a time's bits read as a signed 64-bit integer (wrapping).
inline void add_to_time(uint64_t* time, int32_t diff) {
    *time += static_cast<uint64_t>(static_cast<int64_t>(diff));
}

inline int32_t wrap_mul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// Decodes the point's GPS time into the channel's current time sequence. A
// switch to another sequence is followed by that sequence's difference; a
// valid stream never switches twice in a row, so more switches than there are
// sequences mark the chunk as damaged.
void Point14Decoder::read_gps_time(Channel14* c) {
    ArithDecoder* dec = &layers_[layer_gps_time].dec;
    GpsState* g = &c->gps;
    for (int switches = 0; switches < 4; switches++) {
        uint32_t s = g->last;
        if (g->last_diff[s] == 0) {
            uint32_t multi = arith_decode_symbol(dec, &c->gps_zero_diff_model);
            if (multi == 0) {
                g->last_diff[s] = integer_decode(&c->gps_time, dec, 0, 0);
                add_to_time(&g->time[s], g->last_diff[s]);
                g->extreme_count[s] = 0;
                return;
            }
            if (multi == 1) {
                read_full_time(c, dec);
                return;
            }
            g->last = (s + multi - 1) & 3u;
            continue;
        }
        uint32_t multi = arith_decode_symbol(dec, &c->gps_multi_model);
        if (multi == 1) {
            add_to_time(&g->time[s], integer_decode(&c->gps_time, dec, g->last_diff[s], 1));
            g->extreme_count[s] = 0;
            return;
        }
        if (multi < gps_multi_code_full) {
            int32_t time_diff;
            bool extreme = false;
            if (multi == 0) {
                time_diff = integer_decode(&c->gps_time, dec, 0, 7);
                extreme = true;
            } else if (multi < gps_multi) {
                time_diff = integer_decode(&c->gps_time, dec,
                                           wrap_mul(static_cast<int32_t>(multi), g->last_diff[s]),
                                           multi < 10 ? 2u : 3u);
            } else if (multi == gps_multi) {
                time_diff = integer_decode(&c->gps_time, dec,
                                           wrap_mul(static_cast<int32_t>(gps_multi), g->last_diff[s]), 4);
                extreme = true;
            } else {
                int32_t minus = static_cast<int32_t>(gps_multi) - static_cast<int32_t>(multi);
                if (minus > gps_multi_minus) {
                    time_diff = integer_decode(&c->gps_time, dec, wrap_mul(minus, g->last_diff[s]), 5);
                } else {
                    time_diff = integer_decode(&c->gps_time, dec,
                                               wrap_mul(gps_multi_minus, g->last_diff[s]), 6);
                    extreme = true;
                }
            }
            if (extreme) {
                // An outlier becomes the new difference only when it repeats.
                g->extreme_count[s]++;
                if (g->extreme_count[s] > 3) {
                    g->last_diff[s] = time_diff;
                    g->extreme_count[s] = 0;
                }
            }
            add_to_time(&g->time[s], time_diff);
            return;
        }
        if (multi == gps_multi_code_full) {
            read_full_time(c, dec);
            return;
        }
        g->last = (s + multi - gps_multi_code_full) & 3u;
    }
    damaged_ = true;
}

// A time far from the current sequence's: its upper 32 bits predicted by the
// current time's, its lower 32 bits raw. It starts the next sequence.
void Point14Decoder::read_full_time(Channel14* c, ArithDecoder* dec) {
    GpsState* g = &c->gps;
    g->next = (g->next + 1) & 3u;
    int32_t upper = integer_decode(&c->gps_time, dec, static_cast<int32_t>(g->time[g->last] >> 32), 8);
    uint64_t time = static_cast<uint64_t>(static_cast<uint32_t>(upper)) << 32;
    time |= arith_read_int(dec);
    g->time[g->next] = time;
    g->last = g->next;
    g->last_diff[g->last] = 0;
    g->extreme_count[g->last] = 0;
}

}  // namespace

ItemDecoder* create_point14_decoder(uint32_t wanted, RunError* error) {
    ItemDecoder* decoder = make_item_decoder<Point14Decoder>(wanted);
    if (!decoder) set_run_error(error, VORK_ERROR_MEMORY, "out of memory for the POINT14 decoder");
    return decoder;
}

}  // namespace vork::laz
