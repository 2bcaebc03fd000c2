// The RGB14 and RGBNIR14 items of layered chunks: the colour in one layer and
// (RGBNIR14) the near infrared in a second. Each byte of a channel that
// changed is coded as a difference; green and blue are predicted from the
// change red (and green) made, since the colour channels move together.
#include <cstdio>
#include <cstring>

#include "base/fault.h"
#include "points/laz/laz_items14.h"

namespace vork::laz {

namespace {

// Decodes the colours of layered chunks in place over a scanner channel's previous values: three
// 16-bit values from one layer and, for the wider item, a fourth from a second. start_layers
// stores the chunk's first colour and sets up its channel; decode then follows the point's
// context, copies values and resets models when a channel is new, and writes the result out. A
// layer that is not active leaves its values as they were.
struct ColorModels {
    ArithModel byte_used;    // which bytes changed (bit 6: green or blue differ from red)
    ArithModel diff[6];      // red low, red high, green low, green high, blue low, blue high
    ArithModel nir_used;     // which NIR bytes changed
    ArithModel nir_diff[2];  // NIR low, high
};

inline uint32_t clamp_u8(int32_t v) { return v < 0 ? 0u : v > 255 ? 255u : static_cast<uint32_t>(v); }

// One colour from the previous one `last` (red, green, blue).
void decode_rgb(ArithDecoder* dec, ColorModels* m, const uint16_t* last, uint16_t* out) {
    // Bits 0 and 1 mark a changed low and high byte of red, 2 and 3 of green, 4 and 5 of blue.
    // Symbol 65 reads a new low byte for red and leaves green and blue at their previous values.
    uint32_t sym = arith_decode_symbol(dec, &m->byte_used);
    // decode passes the same array as last and out, so the previous values are copied before
    // anything is written.
    uint32_t r0 = last[0], g0 = last[1], b0 = last[2];
    uint32_t red, green, blue;
    if (sym & 1u) {
        red = (arith_decode_symbol(dec, &m->diff[0]) + (r0 & 255u)) & 255u;
    } else {
        red = r0 & 255u;
    }
    if (sym & 2u) {
        red |= ((arith_decode_symbol(dec, &m->diff[1]) + (r0 >> 8)) & 255u) << 8;
    } else {
        red |= r0 & 0xff00u;
    }
    if (sym & 64u) {
        int32_t diff = static_cast<int32_t>(red & 255u) - static_cast<int32_t>(r0 & 255u);
        if (sym & 4u) {
            uint32_t corr = arith_decode_symbol(dec, &m->diff[2]);
            // Red's change is the guess for green's, held to a byte before the correction wraps:
            // red going from 100 to 110 with a previous green of 250 predicts 255, and a
            // correction of 3 gives 2.
            green = (corr + clamp_u8(diff + static_cast<int32_t>(g0 & 255u))) & 255u;
        } else {
            green = g0 & 255u;
        }
        if (sym & 16u) {
            uint32_t corr = arith_decode_symbol(dec, &m->diff[4]);
            // Blue's guess is the mean of red's and green's changes: 10 and 20 give 15. The
            // division truncates towards zero, -3 giving -1, where a shift would give -2 and
            // another colour.
            diff = (diff + (static_cast<int32_t>(green & 255u) - static_cast<int32_t>(g0 & 255u))) / 2;
            blue = (corr + clamp_u8(diff + static_cast<int32_t>(b0 & 255u))) & 255u;
        } else {
            blue = b0 & 255u;
        }
        // The layer holds green low, blue low, green high, blue high in that order, so these
        // blocks cannot be swapped.
        diff = static_cast<int32_t>(red >> 8) - static_cast<int32_t>(r0 >> 8);
        if (sym & 8u) {
            uint32_t corr = arith_decode_symbol(dec, &m->diff[3]);
            green |= ((corr + clamp_u8(diff + static_cast<int32_t>(g0 >> 8))) & 255u) << 8;
        } else {
            green |= g0 & 0xff00u;
        }
        if (sym & 32u) {
            uint32_t corr = arith_decode_symbol(dec, &m->diff[5]);
            diff = (diff + (static_cast<int32_t>(green >> 8) - static_cast<int32_t>(g0 >> 8))) / 2;
            blue |= ((corr + clamp_u8(diff + static_cast<int32_t>(b0 >> 8))) & 255u) << 8;
        } else {
            blue |= b0 & 0xff00u;
        }
    } else {
        // Without bit 6 both take red's whole new value, whatever they held before.
        green = red;
        blue = red;
    }
    out[0] = static_cast<uint16_t>(red);
    out[1] = static_cast<uint16_t>(green);
    out[2] = static_cast<uint16_t>(blue);
}

uint16_t decode_nir(ArithDecoder* dec, ColorModels* m, uint32_t last) {
    uint32_t sym = arith_decode_symbol(dec, &m->nir_used);
    uint32_t nir;
    if (sym & 1u) {
        // No carry reaches the high byte: 0x12ff with a low difference of 2 becomes 0x1201.
        nir = (arith_decode_symbol(dec, &m->nir_diff[0]) + (last & 255u)) & 255u;
    } else {
        nir = last & 255u;
    }
    if (sym & 2u) {
        nir |= ((arith_decode_symbol(dec, &m->nir_diff[1]) + (last >> 8)) & 255u) << 8;
    } else {
        nir |= last & 0xff00u;
    }
    return static_cast<uint16_t>(nir);
}

class Rgb14Decoder final : public ItemDecoder {
public:
    Rgb14Decoder(bool nir, bool version4, uint32_t wanted) : nir_(nir), need_(wants_other_fields(wanted)) {
        std::memset(static_cast<void*>(models_), 0, sizeof(models_));
        std::memset(last_, 0, sizeof(last_));
        switch_ = ChannelSwitch{};
        switch_.version4 = version4;
    }
    ~Rgb14Decoder() override { vork_free(block_); }

    int create() {
        ModelBlock block{nullptr, 0};
        // The first run only counts words and the second places the models, so both must visit the
        // same models in the same order.
        lay_out_models(&block);
        if (!block_allocate(&block)) return 0;
        block_ = block.words;
        lay_out_models(&block);
        return 1;
    }

    uint32_t layer_count() const override { return nir_ ? 2u : 1u; }

    void start_layers(const uint8_t* first, const LayerBytes* layers, uint32_t* context) override {
        // The layers are started before set_up, which resets only the models of active layers.
        layer_start(&rgb_, layers[0], need_);
        if (nir_) layer_start(&nir_layer_, layers[1], need_);
        channel_switch_start(&switch_, *context);
        uint16_t* last = last_[switch_.current];
        for (uint32_t i = 0; i < (nir_ ? 4u : 3u); i++) last[i] = get_u16(first + 2 * i);
        set_up(switch_.current);
    }

    void decode(uint8_t* out, uint32_t* context) override {
        bool fresh;
        uint32_t from;
        // slot picks the values and switch_.current the models. In version 3, with channels 0, 1,
        // 0, the third point uses channel 0's models but reads and updates channel 1's values.
        uint32_t slot = channel_switch_follow(&switch_, *context, &fresh, &from);
        if (fresh) {
            std::memcpy(last_[slot], last_[from], sizeof(last_[slot]));
            set_up(slot);
        }
        uint16_t* last = last_[slot];
        ColorModels* m = &models_[switch_.current];
        if (rgb_.active) decode_rgb(&rgb_.dec, m, last, last);
        if (nir_ && nir_layer_.active) last[3] = decode_nir(&nir_layer_.dec, m, last[3]);
        for (uint32_t i = 0; i < (nir_ ? 4u : 3u); i++) put_u16(out + 2 * i, last[i]);
    }

    // Without NIR the second layer is never started and stays inactive, so it can be tested
    // regardless.
    bool ran_past_end() const override { return layer_overran(rgb_) || layer_overran(nir_layer_); }
    bool left_bytes_over() const override {
        return layer_left_over(rgb_) || layer_left_over(nir_layer_);
    }

private:
    void lay_out_models(ModelBlock* block) {
        for (ColorModels& m : models_) {
            block_models(block, &m.byte_used, 1, 128);
            block_models(block, m.diff, 6, 256);
            if (nir_) {
                block_models(block, &m.nir_used, 1, 4);
                block_models(block, m.nir_diff, 2, 256);
            }
        }
    }

    void set_up(uint32_t context) {
        ColorModels* m = &models_[context];
        if (rgb_.active) {
            reset_model(&m->byte_used);
            for (ArithModel& d : m->diff) reset_model(&d);
        }
        if (nir_ && nir_layer_.active) {
            reset_model(&m->nir_used);
            for (ArithModel& d : m->nir_diff) reset_model(&d);
        }
    }

    bool nir_;
    bool need_;
    ColorModels models_[channel_count];
    uint32_t* block_ = nullptr;
    uint16_t last_[channel_count][4];  // red, green, blue, NIR
    ChannelSwitch switch_;
    Layer rgb_{};
    Layer nir_layer_{};
};

}  // namespace

ItemDecoder* create_rgb14_decoder(bool nir, bool version4, uint32_t wanted, RunError* error) {
    ItemDecoder* decoder = make_item_decoder<Rgb14Decoder>(nir, version4, wanted);
    if (!decoder) {
        set_run_error(error, VORK_ERROR_MEMORY, "out of memory for the %s decoder", nir ? "RGBNIR14" : "RGB14");
    }
    return decoder;
}

}  // namespace vork::laz
