// Decoder of integers predicted by the item decoders: the difference between
// the true value and the prediction (the corrector) is coded as its bit
// length k (one symbol model per context) followed by the k-bit value (the
// high bits through a model per k, bits beyond `bits_high` raw). The value is
// wrapped into the integer range the compressor was made for, so a prediction
// plus a corrector never leaves it.
#pragma once
#include <cstdint>

#include "points/laz/laz_arith.h"

namespace vork::laz {

struct IntegerDecoder {
    uint32_t bits;        // corrector bit length: 1..32
    uint32_t contexts;
    uint32_t bits_high;
    uint32_t range;       // 2^bits, 0 for 32 bits
    int32_t corr_min;
    uint32_t k;           // bit length of the last corrector decoded
    ArithModel* k_models;       // one per context, bits + 1 symbols
    ArithBitModel corr_zero;    // corrector of length 0: one bit
    ArithModel* corr_models;    // index k-1 for k = 1..bits
    // A model is reset when it is first used after integer_decoder_reset
    // (its stamp is not the current generation): most of the corrector
    // models of a 32-bit decoder go unused in a chunk, and resetting all of
    // them would cost more than a short chunk's decoding.
    uint32_t generation;
    uint32_t* k_stamps;         // one per context
    uint32_t* corr_stamps;      // one per corrector length
};

// The model, reset first if this is its first use since the last reset.
inline ArithModel* integer_model(IntegerDecoder* ic, ArithModel* models, uint32_t* stamps,
                                 uint32_t index) {
    if (stamps[index] != ic->generation) {
        arith_model_reset(&models[index]);
        stamps[index] = ic->generation;
    }
    return &models[index];
}

// Creates a decoder for values of `bits` bits (0 or 32: full 32-bit values)
// or, when range is non-zero, for values 0..range-1; contexts ≥ 1. Returns 1,
// or 0 when an allocation fails or an argument is out of range (nothing is
// then allocated). All models live in one block.
int integer_decoder_create(IntegerDecoder* ic, uint32_t bits, uint32_t contexts,
                           uint32_t bits_high, uint32_t range);
void integer_decoder_reset(IntegerDecoder* ic);
void integer_decoder_free(IntegerDecoder* ic);

// The corrector for `context` (below contexts).
__attribute__((always_inline)) inline int32_t integer_read_corrector(IntegerDecoder* ic, ArithDecoder* dec, uint32_t context) {
    uint32_t k = arith_decode_symbol(dec, integer_model(ic, ic->k_models, ic->k_stamps, context));
    ic->k = k;
    if (k == 0) return static_cast<int32_t>(arith_decode_bit(dec, &ic->corr_zero));
    if (k >= 32) return ic->corr_min;
    uint32_t c = arith_decode_symbol(dec, integer_model(ic, ic->corr_models, ic->corr_stamps, k - 1));
    if (k > ic->bits_high) {
        // The high bits came through the model, the low k - bits_high come raw.
        uint32_t low_bits = k - ic->bits_high;
        c = (c << low_bits) | arith_read_bits(dec, low_bits);
    }
    // Lengths k code the values ±[2^(k-1), 2^k - 1]: the upper half of the
    // k-bit values is positive, the lower half negative.
    if (c >= (1u << (k - 1))) return static_cast<int32_t>(c + 1u);
    return static_cast<int32_t>(c - ((1u << k) - 1u));
}

// The value predicted as `pred`, corrected and wrapped into the range.
__attribute__((always_inline)) inline int32_t integer_decode(IntegerDecoder* ic, ArithDecoder* dec, int32_t pred,
                              uint32_t context) {
    uint32_t real = static_cast<uint32_t>(pred) +
                    static_cast<uint32_t>(integer_read_corrector(ic, dec, context));
    if (ic->range) {
        if (static_cast<int32_t>(real) < 0) real += ic->range;
        else if (real >= ic->range) real -= ic->range;
    }
    return static_cast<int32_t>(real);
}

}  // namespace vork::laz
