// The WAVEPACKET14 and BYTE14 items of layered chunks. A wave packet (its
// descriptor index, waveform offset and size, return point and direction) is
// one layer; the extra bytes are one layer per byte, each byte coded as its
// difference to the channel's previous value.
//
// Both make a channel's larger parts on the channel's first use (BYTE14's
// models grow with the extra bytes per record), so files that use one
// channel do not hold four channels' worth. A failed allocation stops the
// item for the chunk (out_of_memory).
#include <cstdio>
#include <cstring>

#include "base/fault.h"
#include "base/numeric.h"
#include "points/laz/laz_items14.h"

namespace vork::laz {

namespace {

// Decodes the wave packets and the extra bytes of layered chunks, each over the previous values of
// the point's scanner channel. Both decoders follow the same path: start_layers starts the layers,
// stores the first record's bytes and sets up the first channel; decode follows the context,
// copies the values and sets up the models when a channel is new, then updates the values and
// copies them to the record. The larger models are made in set_up and kept for later chunks, so a
// failed allocation can first show in the middle of a chunk, through out_of_memory.
struct WavepacketContext {
    ArithModel packet_index;
    ArithModel offset_diff[4];
    IntegerDecoder offset_decoder;
    IntegerDecoder packet_size;
    IntegerDecoder return_point;
    IntegerDecoder xyz;
    int32_t last_diff_32;
    uint32_t last_offset_symbol;
};

class Wavepacket14Decoder final : public ItemDecoder {
public:
    Wavepacket14Decoder(bool version4, uint32_t wanted) : need_(wants_other_fields(wanted)) {
        // The destructor frees the integer decoders of all four contexts, made or not, so they
        // must start out zeroed.
        std::memset(static_cast<void*>(contexts_), 0, sizeof(contexts_));
        std::memset(last_, 0, sizeof(last_));
        switch_ = ChannelSwitch{};
        switch_.version4 = version4;
    }
    ~Wavepacket14Decoder() override {
        for (WavepacketContext& c : contexts_) free_integer_decoders(&c);
        vork_free(block_);
    }

    static void free_integer_decoders(WavepacketContext* c) {
        integer_decoder_free(&c->offset_decoder);
        integer_decoder_free(&c->packet_size);
        integer_decoder_free(&c->return_point);
        integer_decoder_free(&c->xyz);
    }

    // The integer decoders of a channel (about 240 KiB) are made when the
    // channel first has a packet layer to decode.
    int create() {
        ModelBlock block{nullptr, 0};
        lay_out_models(&block);
        if (!block_allocate(&block)) return 0;
        block_ = block.words;
        lay_out_models(&block);
        return 1;
    }

    uint32_t layer_count() const override { return 1; }

    void start_layers(const uint8_t* first, const LayerBytes* layers, uint32_t* context) override {
        layer_start(&layer_, layers[0], need_);
        // Cleared before set_up, which may set it again. A channel whose decoders could not be
        // made is tried anew in the next chunk that uses it.
        out_of_memory_ = false;
        channel_switch_start(&switch_, *context);
        // 29 bytes: index 1, offset 8, size 4, return point 4 and three direction values of 4
        // each.
        std::memcpy(last_[switch_.current], first, 29);
        set_up(switch_.current);
    }

    void decode(uint8_t* out, uint32_t* context) override {
        bool fresh;
        uint32_t from;
        uint32_t slot = channel_switch_follow(&switch_, *context, &fresh, &from);
        if (fresh) {
            std::memcpy(last_[slot], last_[from], 29);
            set_up(slot);
        }
        uint8_t* last = last_[slot];
        // All channels read from the one range decoder, so once a packet cannot be decoded the
        // later ones would be read out of step. After a failure every point therefore repeats the
        // values of its slot.
        if (layer_.active && !out_of_memory_) decode_packet(&contexts_[switch_.current], last);
        std::memcpy(out, last, 29);
    }

    bool ran_past_end() const override { return layer_overran(layer_) || out_of_memory_; }
    bool left_bytes_over() const override { return layer_left_over(layer_); }
    bool out_of_memory() const override { return out_of_memory_; }

private:
    static bool create_integer_decoders(WavepacketContext* c) {
        // The chain stops at the first failure and leaves the rest unmade; set_up then frees what
        // was made. The direction decoder gets three contexts, one for each component.
        return integer_decoder_create(&c->offset_decoder, 32, 1, 8, 0) &&
               integer_decoder_create(&c->packet_size, 32, 1, 8, 0) &&
               integer_decoder_create(&c->return_point, 32, 1, 8, 0) &&
               integer_decoder_create(&c->xyz, 32, 3, 8, 0);
    }

    void lay_out_models(ModelBlock* block) {
        for (WavepacketContext& c : contexts_) {
            block_models(block, &c.packet_index, 1, 256);
            block_models(block, c.offset_diff, 4, 4);
        }
    }

    void set_up(uint32_t context) {
        WavepacketContext* c = &contexts_[context];
        // Made once per channel and kept until the destructor. With an inactive layer nothing is
        // allocated, as decode will not touch these decoders.
        if (layer_.active && !decoders_made_[context]) {
            decoders_made_[context] = create_integer_decoders(c);
            if (!decoders_made_[context]) {
                free_integer_decoders(c);
                out_of_memory_ = true;
            }
        }
        if (layer_.active && decoders_made_[context]) {
            reset_model(&c->packet_index);
            for (ArithModel& m : c->offset_diff) reset_model(&m);
            integer_decoder_reset(&c->offset_decoder);
            integer_decoder_reset(&c->packet_size);
            integer_decoder_reset(&c->return_point);
            integer_decoder_reset(&c->xyz);
        }
        // A new channel takes over the previous channel's packet but not its offset history, which
        // starts from zero.
        c->last_diff_32 = 0;
        c->last_offset_symbol = 0;
    }

    // Decodes a packet over the previous one in `last` (29 record bytes). The
    // offset is the previous one, the end of the previous packet, a 32-bit
    // difference, or a raw 64-bit value.
    void decode_packet(WavepacketContext* c, uint8_t* last) {
        ArithDecoder* dec = &layer_.dec;
        uint8_t index = static_cast<uint8_t>(arith_decode_symbol(dec, &c->packet_index));
        uint64_t last_offset = get_u64(last + 1);
        uint32_t last_size = get_u32(last + 9);
        // The previous point's symbol picks the model for this one, so a run of packets laid end
        // to end (symbol 1 each time) keeps using model 1. There are four models of four symbols.
        c->last_offset_symbol = arith_decode_symbol(dec, &c->offset_diff[c->last_offset_symbol & 3u]);
        uint64_t offset;
        switch (c->last_offset_symbol) {
        case 0:
            offset = last_offset;
            break;
        case 1:
            // A packet at 1000 with size 256 is followed by one at 1256.
            offset = last_offset + last_size;
            break;
        case 2:
            // The difference is predicted from the last one coded this way, which stays in place
            // while other symbols come between. It is sign-extended before the unsigned addition,
            // so -100 takes an offset of 1000 to 900.
            c->last_diff_32 = integer_decode(&c->offset_decoder, dec, c->last_diff_32, 0);
            offset = last_offset + static_cast<uint64_t>(static_cast<int64_t>(c->last_diff_32));
            break;
        default:
            offset = arith_read_int64(dec);
            break;
        }
        // Size, return point and direction are each predicted from the bytes still in `last`, so
        // those are overwritten only after everything is decoded. The calls must keep this order,
        // since they share one range decoder.
        uint32_t size = static_cast<uint32_t>(
            integer_decode(&c->packet_size, dec, static_cast<int32_t>(last_size), 0));
        uint32_t return_point = static_cast<uint32_t>(
            integer_decode(&c->return_point, dec, static_cast<int32_t>(get_u32(last + 13)), 0));
        uint32_t xyz[3];
        for (uint32_t i = 0; i < 3; i++) {
            xyz[i] = static_cast<uint32_t>(
                integer_decode(&c->xyz, dec, static_cast<int32_t>(get_u32(last + 17 + 4 * i)), i));
        }
        last[0] = index;
        put_u64(last + 1, offset);
        put_u32(last + 9, size);
        put_u32(last + 13, return_point);
        for (uint32_t i = 0; i < 3; i++) put_u32(last + 17 + 4 * i, xyz[i]);
    }

    bool need_;
    WavepacketContext contexts_[channel_count];
    bool decoders_made_[channel_count] = {false, false, false, false};
    bool out_of_memory_ = false;
    uint32_t* block_ = nullptr;
    uint8_t last_[channel_count][29];
    ChannelSwitch switch_;
    Layer layer_{};
};

class Byte14Decoder final : public ItemDecoder {
public:
    Byte14Decoder(uint32_t count, bool version4, uint32_t wanted)
        : count_(count), need_(wants_other_fields(wanted)) {
        switch_ = ChannelSwitch{};
        switch_.version4 = version4;
    }
    ~Byte14Decoder() override {
        for (uint32_t c = 0; c < channel_count; c++) {
            vork_free(models_[c]);
            vork_free(blocks_[c]);
        }
        vork_free(last_);
        vork_free(layers_);
    }

    int create() {
        uint64_t bytes = 0;
        if (!mul_size(channel_count, count_, &bytes)) return 0;
        // Left uninitialised: start_layers fills the first channel's row, and any other row is
        // filled from it or a later one before it is read. The layers are zeroed instead, so they
        // start inactive.
        last_ = static_cast<uint8_t*>(vork_malloc(bytes));
        layers_ = static_cast<Layer*>(vork_calloc(count_, sizeof(Layer)));
        // If just one allocation succeeds, make_item_decoder runs the destructor, which frees it.
        return last_ && layers_;
    }

    uint32_t layer_count() const override { return count_; }

    void start_layers(const uint8_t* first, const LayerBytes* layers, uint32_t* context) override {
        // Must come before set_up, which looks at which layers are active.
        for (uint32_t i = 0; i < count_; i++) layer_start(&layers_[i], layers[i], need_);
        out_of_memory_ = false;
        channel_switch_start(&switch_, *context);
        std::memcpy(last_of(switch_.current), first, count_);
        set_up(switch_.current);
    }

    void decode(uint8_t* out, uint32_t* context) override {
        bool fresh;
        uint32_t from;
        uint32_t slot = channel_switch_follow(&switch_, *context, &fresh, &from);
        if (fresh) {
            std::memcpy(last_of(slot), last_of(from), count_);
            set_up(slot);
        }
        uint8_t* last = last_of(slot);
        // Null when this channel's models have not been made, because no layer was active or the
        // allocation failed; the bytes then repeat their previous values. As in the wave packet
        // decoder, the models' channel can differ from the values' channel in version 3.
        ArithModel* models = models_[switch_.current];
        for (uint32_t i = 0; i < count_; i++) {
            // A few bytes per record: a loop, not a call to memcpy.
            if (models && layers_[i].active) {
                // The cast wraps the sum at 256: 250 plus a symbol of 10 gives 4.
                last[i] = static_cast<uint8_t>(last[i] + arith_decode_symbol(&layers_[i].dec, &models[i]));
            }
            out[i] = last[i];
        }
    }

    bool ran_past_end() const override {
        if (out_of_memory_) return true;
        for (uint32_t i = 0; i < count_; i++) {
            if (layer_overran(layers_[i])) return true;
        }
        return false;
    }

    bool left_bytes_over() const override {
        for (uint32_t i = 0; i < count_; i++) {
            if (layer_left_over(layers_[i])) return true;
        }
        return false;
    }

    bool out_of_memory() const override { return out_of_memory_; }

private:
    // One row of count_ bytes per channel: with 3 extra bytes, channel 2 starts at byte 6.
    uint8_t* last_of(uint32_t context) { return last_ + static_cast<size_t>(context) * count_; }

    // Resets the channel's models, making them on the channel's first use.
    // The models exist only when some layer is decoded.
    void set_up(uint32_t context) {
        bool any = false;
        for (uint32_t i = 0; i < count_; i++) any = any || layers_[i].active;
        if (!any) return;
        if (!models_[context]) {
            ArithModel* models = static_cast<ArithModel*>(vork_calloc(count_, sizeof(ArithModel)));
            ModelBlock block{nullptr, 0};
            block_models(&block, models, count_, 256);
            if (!models || !block_allocate(&block)) {
                // The array is not yet stored in models_, so it is freed here. models_ stays null
                // for this channel, and a later chunk tries again.
                vork_free(models);
                out_of_memory_ = true;
                return;
            }
            block_models(&block, models, count_, 256);
            models_[context] = models;
            blocks_[context] = block.words;
            return;  // placed models are in their initial state
        }
        for (uint32_t i = 0; i < count_; i++) {
            // A model skipped here may still hold an earlier chunk's state. That does no harm,
            // because it is not used until a chunk in which its layer is active, and that chunk's
            // set_up resets it.
            if (layers_[i].active) reset_model(&models_[context][i]);
        }
    }

    uint32_t count_;
    bool need_;
    bool out_of_memory_ = false;
    ArithModel* models_[channel_count] = {nullptr, nullptr, nullptr, nullptr};
    uint32_t* blocks_[channel_count] = {nullptr, nullptr, nullptr, nullptr};
    uint8_t* last_ = nullptr;
    Layer* layers_ = nullptr;
    ChannelSwitch switch_;
};

}  // namespace

ItemDecoder* create_wavepacket14_decoder(bool version4, uint32_t wanted, RunError* error) {
    ItemDecoder* decoder = make_item_decoder<Wavepacket14Decoder>(version4, wanted);
    if (!decoder) set_run_error(error, VORK_ERROR_MEMORY, "out of memory for the WAVEPACKET14 decoder");
    return decoder;
}

// One layer per extra byte means count is also the layer count. Null covers a failure of the
// object itself as well as of the arrays made by create.
ItemDecoder* create_byte14_decoder(uint32_t count, bool version4, uint32_t wanted, RunError* error) {
    ItemDecoder* decoder = make_item_decoder<Byte14Decoder>(count, version4, wanted);
    if (!decoder) set_run_error(error, VORK_ERROR_MEMORY, "out of memory for the BYTE14 decoder");
    return decoder;
}

}  // namespace vork::laz
