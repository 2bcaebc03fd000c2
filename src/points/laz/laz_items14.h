// Pieces shared by the decoders of the layered items (POINT14, RGB14,
// RGBNIR14, WAVEPACKET14, BYTE14): the streaming median predictor, models
// that are reset on their first use in a chunk, one layer's range decoder,
// and the scanner-channel bookkeeping of the items after POINT14.
//
// Every item keeps four contexts, one per scanner channel. A context is
// "unused" at a chunk's start and is set up from the previous point of
// whichever channel came before when its channel first appears.
#pragma once
#include <cstdint>

#include "base/le_bytes.h"
#include "points/laz/laz_arith.h"
#include "points/laz/laz_integer.h"
#include "points/laz/laz_items.h"

namespace vork::laz {

constexpr uint32_t channel_count = 4;

// Which fields outside x, y, z, classification and point source a caller
// wants: any bit beyond those four asks for every other field too.
inline bool wants_other_fields(uint32_t wanted) {
    return (wanted & ~want_run_fields) != 0;
}

// The median predictor of dX and dY: five values kept sorted, the middle one
// the prediction (0 before anything is added). An addition below the middle
// drops the largest value, above it the smallest, alternating as the
// encoder's predictor does. The insertion is written as selects rather than
// branches: the comparisons depend on the data and mispredict often.
struct Median5 {
    int32_t values[5];
    bool high;  // the next addition drops the largest value when below the middle
};

inline void median5_reset(Median5* m) {
    for (int32_t& v : m->values) v = 0;
    m->high = true;
}

inline int32_t median5_get(const Median5* m) { return m->values[2]; }

// Relies on the values being sorted (as every addition keeps them): then
// v < a0 implies v < a1 implies v < a2, and likewise above.
inline void median5_add(Median5* m, int32_t v) {
    int32_t a0 = m->values[0], a1 = m->values[1], a2 = m->values[2], a3 = m->values[3],
            a4 = m->values[4];
    bool c0 = v < a0, c1 = v < a1, c2 = v < a2, c3 = v < a3;
    bool d1 = a1 < v, d2 = a2 < v, d3 = a3 < v, d4 = a4 < v;
    // When `high`: below the middle, v goes in among a0..a2 and a4 drops out;
    // otherwise v replaces a4, in order with a3.
    int32_t h0 = c0 ? v : a0;
    int32_t h1 = c0 ? a0 : (c1 ? v : a1);
    int32_t h2 = c2 ? (c1 ? a1 : v) : a2;
    int32_t h3 = c2 ? a2 : (c3 ? v : a3);
    int32_t h4 = c3 ? a3 : v;
    // When not: above the middle, v goes in among a2..a4 and a0 drops out;
    // otherwise v replaces a0, in order with a1.
    int32_t l0 = d1 ? a1 : v;
    int32_t l1 = d2 ? a2 : (d1 ? v : a1);
    int32_t l2 = d2 ? (d3 ? a3 : v) : a2;
    int32_t l3 = d3 ? (d4 ? a4 : v) : a3;
    int32_t l4 = d4 ? v : a4;
    bool high = m->high;
    m->values[0] = high ? h0 : l0;
    m->values[1] = high ? h1 : l1;
    m->values[2] = high ? h2 : l2;
    m->values[3] = high ? h3 : l3;
    m->values[4] = high ? h4 : l4;
    m->high = high ? c2 : !d2;
}

// A model chosen by the previous value of a field (classification, flags,
// user data, return counts). The encoder created such a model on its first
// use within a chunk, so it is reset then: `stamp` holds the set-up count of
// its context when it was last reset.
struct LazyModel {
    ArithModel model;
    uint32_t stamp;
};

inline ArithModel* lazy_model(LazyModel* m, uint32_t setup) {
    if (m->stamp != setup) {
        arith_model_reset(&m->model);
        m->stamp = setup;
    }
    return &m->model;
}

// Resets that skip what is still in its initial state. A chunk's set-up resets
// every model of a context, but a short chunk (cloud-optimised files have
// chunks of a few points) uses few of them, so the next set-up resets only
// those that decoded a symbol. A model has decoded nothing since its reset
// exactly when its countdown to the first update is untouched and its total
// count is the reset's (every decode counts down; every update raises the
// total, and the halving of large totals needs more than 2^15 of them).
inline bool model_untouched(const ArithModel* m) {
    return m->total_count == m->symbols && m->update_cycle == ((m->symbols + 6) >> 1) &&
           m->symbols_until_update == m->update_cycle;
}

inline void reset_model(ArithModel* m) {
    if (!model_untouched(m)) arith_model_reset(m);
}

// The models of one context live in one block: a layout function is run
// twice over a ModelBlock, first to count the words (words == null), then,
// once the block is allocated, to place the models in it. Placed models are
// freed with the block, never one by one.
struct ModelBlock {
    uint32_t* words;
    uint64_t used;
};

void block_models(ModelBlock* block, ArithModel* models, uint32_t count, uint32_t symbols);
void block_lazy_models(ModelBlock* block, LazyModel* models, uint32_t count, uint32_t symbols);

// Allocates the block for the words counted in `block` and rewinds it for
// placing; 1, or 0 when the allocation fails.
int block_allocate(ModelBlock* block);

// One layer's range decoder. `active` says the layer is decoded in this chunk:
// it has bytes and some wanted field needs it. A layer without bytes holds a
// field that keeps its first point's value through the chunk.
struct Layer {
    ArithDecoder dec;
    bool active;
};

// Starts `layer` over `bytes` when `needed` and the layer has bytes.
void layer_start(Layer* layer, const LayerBytes& bytes, bool needed);

inline bool layer_overran(const Layer& layer) { return layer.active && layer.dec.overrun != 0; }

// A decoded layer whose decoder stopped before the layer's last byte.
inline bool layer_left_over(const Layer& layer) {
    return layer.active && layer.dec.next != layer.dec.end;
}

// Which context's models and which context's previous values an item after
// POINT14 uses for a point. They differ in items version 3 on the point where
// the channel switches back to a channel already seen in the chunk: version 3
// still predicts from (and updates) the previous channel's values there;
// version 4 uses the channel's own values.
struct ChannelSwitch {
    uint32_t current;   // context of the models
    bool unused[channel_count];
    bool version4;
};

// Starts the chunk with the first point's channel.
inline void channel_switch_start(ChannelSwitch* s, uint32_t context) {
    for (bool& u : s->unused) u = true;
    s->current = context & 3u;
    s->unused[s->current] = false;
}

// Follows the point's context. Returns the context whose previous values the
// point uses; sets *fresh when the new context must first be set up from the
// returned context's values (the caller copies them, then uses the new one).
inline uint32_t channel_switch_follow(ChannelSwitch* s, uint32_t context, bool* fresh,
                                      uint32_t* from) {
    uint32_t previous = s->current;
    *fresh = false;
    *from = previous;
    context &= 3u;
    if (context == previous) return previous;
    s->current = context;
    if (s->unused[context]) {
        s->unused[context] = false;
        *fresh = true;
        return context;
    }
    return s->version4 ? context : previous;
}

// The layered item decoders, created by create_layered_item_decoder.
ItemDecoder* create_point14_decoder(uint32_t wanted, RunError* error);
ItemDecoder* create_rgb14_decoder(bool nir, bool version4, uint32_t wanted, RunError* error);
ItemDecoder* create_wavepacket14_decoder(bool version4, uint32_t wanted, RunError* error);
ItemDecoder* create_byte14_decoder(uint32_t count, bool version4, uint32_t wanted, RunError* error);

}  // namespace vork::laz
