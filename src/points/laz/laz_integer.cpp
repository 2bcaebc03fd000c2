// Corrector decoding of the integer decoder. Its model sizes and the k-bit
// split are part of the compressed format and follow the encoder exactly.
// All models of one decoder live in one block, so a decoder is one
// allocation.
#include "points/laz/laz_integer.h"

#include "base/fault.h"

namespace vork::laz {

namespace {

uint32_t corrector_symbols(uint32_t k, uint32_t bits_high) {
    return 1u << (k <= bits_high ? k : bits_high);
}

// Bit length and range of the correctors.
void set_range(IntegerDecoder* ic, uint32_t bits, uint32_t range) {
    if (range) {
        // The smallest bit count whose range holds every value below `range`.
        uint32_t r = range;
        uint32_t b = 0;
        while (r) {
            r >>= 1;
            b++;
        }
        if (range == (1u << (b - 1))) b--;
        ic->bits = b;
        ic->range = range;
        ic->corr_min = -static_cast<int32_t>(range / 2);
    } else if (bits && bits < 32) {
        ic->bits = bits;
        ic->range = 1u << bits;
        ic->corr_min = -static_cast<int32_t>(ic->range / 2);
    } else {
        ic->bits = 32;
        ic->range = 0;
        ic->corr_min = INT32_MIN;
    }
    if (ic->bits == 0) ic->bits = 1;  // a range of 1: every corrector is 0
}

}  // namespace

int integer_decoder_create(IntegerDecoder* ic, uint32_t bits, uint32_t contexts,
                           uint32_t bits_high, uint32_t range) {
    *ic = IntegerDecoder{};
    if (contexts == 0 || contexts > (1u << 16) || bits_high == 0 || bits_high > 16) return 0;
    set_range(ic, bits, range);
    ic->contexts = contexts;
    ic->bits_high = bits_high;
    uint64_t structs = static_cast<uint64_t>(contexts) + ic->bits;
    uint64_t words = contexts * arith_model_words(ic->bits + 1);
    for (uint32_t k = 1; k <= ic->bits; k++) words += arith_model_words(corrector_symbols(k, bits_high));
    words += structs;  // the stamps
    uint8_t* block = static_cast<uint8_t*>(
        vork_malloc(structs * sizeof(ArithModel) + words * sizeof(uint32_t)));
    if (!block) {
        *ic = IntegerDecoder{};
        return 0;
    }
    ic->k_models = reinterpret_cast<ArithModel*>(block);
    ic->corr_models = ic->k_models + contexts;
    uint32_t* table = reinterpret_cast<uint32_t*>(block + structs * sizeof(ArithModel));
    ic->k_stamps = table;
    ic->corr_stamps = table + contexts;
    ic->generation = 1;  // placed models are fresh: stamped as reset
    for (uint64_t i = 0; i < structs; i++) table[i] = 1;
    table += structs;
    for (uint32_t c = 0; c < contexts; c++) {
        arith_model_place(&ic->k_models[c], ic->bits + 1, table);
        table += arith_model_words(ic->bits + 1);
    }
    for (uint32_t k = 1; k <= ic->bits; k++) {
        uint32_t symbols = corrector_symbols(k, bits_high);
        arith_model_place(&ic->corr_models[k - 1], symbols, table);
        table += arith_model_words(symbols);
    }
    arith_bit_model_reset(&ic->corr_zero);
    return 1;
}

void integer_decoder_reset(IntegerDecoder* ic) {
    ic->generation++;
    if (ic->generation == 0) {
        // After 2^32 resets the stamps could match again: reset every model
        // now and start the count over.
        for (uint32_t c = 0; c < ic->contexts; c++) arith_model_reset(&ic->k_models[c]);
        for (uint32_t i = 0; i < ic->bits; i++) arith_model_reset(&ic->corr_models[i]);
        for (uint32_t c = 0; c < ic->contexts; c++) ic->k_stamps[c] = 1;
        for (uint32_t i = 0; i < ic->bits; i++) ic->corr_stamps[i] = 1;
        ic->generation = 1;
    }
    arith_bit_model_reset(&ic->corr_zero);
    ic->k = 0;
}

void integer_decoder_free(IntegerDecoder* ic) {
    vork_free(ic->k_models);
    *ic = IntegerDecoder{};
}

}  // namespace vork::laz
