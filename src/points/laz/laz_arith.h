// Range decoder of compressed LAS point data, with its adaptive models: a
// symbol model (up to 2^16 symbols, a lookup table for models of more than 16)
// and a bit model. The decoder reads from one byte range held in memory; a
// read past the range's end gives zero bytes and is counted, so a truncated
// or lying chunk decodes to something finite and is then refused by the
// caller, never read beyond. Every quantity is an unsigned 32-bit integer, so
// the decoded symbols are the same on every platform.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vork::laz {

// The adaptive frequency model of an alphabet of `symbols` symbols. Its tables
// live in one vork_malloc block; arith_model_reset returns it to the state a
// fresh model has, so a decoder reuses its models from chunk to chunk.
struct ArithModel {
    uint32_t symbols;
    uint32_t last_symbol;
    uint32_t table_size;      // entries of the decoder table, 0 for small models
    uint32_t table_shift;
    uint32_t total_count;
    uint32_t update_cycle;
    uint32_t symbols_until_update;
    uint32_t* distribution;   // symbols entries: scaled cumulative counts
    uint32_t* symbol_count;   // symbols entries
    uint32_t* decoder_table;  // table_size + 2 entries, or null
};

// An adaptive model of one binary decision.
struct ArithBitModel {
    uint32_t bit_0_count;
    uint32_t bit_count;
    uint32_t bit_0_prob;
    uint32_t update_cycle;
    uint32_t bits_until_update;
};

// The decoder state over one byte range.
struct ArithDecoder {
    const uint8_t* next;
    const uint8_t* end;
    uint32_t value;
    uint32_t length;
    uint64_t overrun;  // bytes asked for beyond `end` (each read as zero)
};

// Creates a model of `symbols` symbols (2 to 65536) in its initial state.
// Returns 1, or 0 when the allocation fails or `symbols` is out of range (the
// model is then empty, and freeing it is harmless).
int arith_model_create(ArithModel* model, uint32_t symbols);
void arith_model_reset(ArithModel* model);
void arith_model_free(ArithModel* model);

// For decoders that keep many models in one block: the 32-bit words a model
// of `symbols` symbols needs (0 when out of range), and the set-up of a model
// in `words` words the caller owns (never passed to arith_model_free).
uint64_t arith_model_words(uint32_t symbols);
void arith_model_place(ArithModel* model, uint32_t symbols, uint32_t* words);

void arith_bit_model_reset(ArithBitModel* model);

// Starts decoding the bytes [data, data + size): reads the first four bytes.
void arith_decoder_start(ArithDecoder* dec, const uint8_t* data, uint64_t size);

// Binds the decoder to a byte range without reading from it (raw reads of a
// byte stream that is not range coded use arith_read_raw_*).
void arith_decoder_bind(ArithDecoder* dec, const uint8_t* data, uint64_t size);

// Model updates, kept out of line: they run once per update cycle.
void arith_model_update(ArithModel* model);
void arith_bit_model_update(ArithBitModel* model);

namespace detail {
constexpr uint32_t min_length = 0x01000000u;
constexpr uint32_t bit_length_shift = 13;
constexpr uint32_t symbol_length_shift = 15;

// value / divisor (divisor > 0). An integer division: on current
// processors (measured on Zen 5: a fifth less time a point than through a
// double division) it is the shorter step of the chain every symbol waits on.
inline uint32_t quotient(uint32_t value, uint32_t divisor) { return value / divisor; }

inline uint32_t next_byte(ArithDecoder* dec) {
    if (dec->next < dec->end) return *dec->next++;
    dec->overrun++;
    return 0;
}

// A renormalisation takes at most three bytes (no step leaves the length
// below 2^5), so one check covers them all where four bytes are left; only
// the last bytes of a range take the checked path byte by byte.
inline void renormalise(ArithDecoder* dec) {
    if (__builtin_expect(dec->end - dec->next >= 4, 1)) {
        const uint8_t* next = dec->next;
        uint32_t value = dec->value;
        uint32_t length = dec->length;
        do {
            value = (value << 8) | *next++;
            length <<= 8;
        } while (length < min_length);
        dec->next = next;
        dec->value = value;
        dec->length = length;
        return;
    }
    do {
        dec->value = (dec->value << 8) | next_byte(dec);
        dec->length <<= 8;
    } while (dec->length < min_length);
}
}  // namespace detail

inline uint32_t arith_decode_bit(ArithDecoder* __restrict dec, ArithBitModel* __restrict model) {
    uint32_t value = dec->value;
    uint32_t length = dec->length;
    uint32_t x = model->bit_0_prob * (length >> detail::bit_length_shift);
    uint32_t bit;
    if (value < x) {
        bit = 0;
        length = x;
        model->bit_0_count++;
    } else {
        bit = 1;
        value -= x;
        length -= x;
    }
    dec->value = value;
    dec->length = length;
    if (length < detail::min_length) detail::renormalise(dec);
    if (__builtin_expect(--model->bits_until_update == 0, 0)) arith_bit_model_update(model);
    return bit;
}

inline uint32_t arith_decode_symbol(ArithDecoder* __restrict dec, ArithModel* __restrict model) {
    uint32_t value = dec->value;
    uint32_t y = dec->length;
    uint32_t length = y >> detail::symbol_length_shift;
    const uint32_t* distribution = model->distribution;
    uint32_t symbol;
    uint32_t x;
    if (model->decoder_table) {
        // The table narrows the search to a few candidates; a bisection of
        // the cumulative distribution finishes it.
        uint32_t dv = detail::quotient(value, length);
        uint32_t t = dv >> model->table_shift;
        if (__builtin_expect(t > model->table_size, 0)) t = model->table_size;  // only a damaged stream gets here
        symbol = model->decoder_table[t];
        uint32_t n = model->decoder_table[t + 1] + 1;
        while (n > symbol + 1) {
            uint32_t k = (symbol + n) >> 1;
            if (distribution[k] > dv) n = k; else symbol = k;
        }
        x = distribution[symbol] * length;
        if (symbol != model->last_symbol) y = distribution[symbol + 1] * length;
    } else {
        x = 0;
        symbol = 0;
        uint32_t n = model->symbols;
        uint32_t k = n >> 1;
        do {
            uint32_t z = length * distribution[k];
            if (z > value) {
                n = k;
                y = z;
            } else {
                symbol = k;
                x = z;
            }
        } while ((k = (symbol + n) >> 1) != symbol);
    }
    dec->value = value - x;
    dec->length = y - x;
    if (y - x < detail::min_length) detail::renormalise(dec);
    model->symbol_count[symbol]++;
    if (__builtin_expect(--model->symbols_until_update == 0, 0)) arith_model_update(model);
    return symbol;
}

// Equiprobable reads of 1 to 32 bits from the range-coded stream.
inline uint32_t arith_read_bit(ArithDecoder* dec) {
    dec->length >>= 1;
    uint32_t bit = detail::quotient(dec->value, dec->length);
    dec->value -= dec->length * bit;
    if (dec->length < detail::min_length) detail::renormalise(dec);
    return bit;
}

inline uint32_t arith_read_short(ArithDecoder* dec) {
    dec->length >>= 16;
    uint32_t v = detail::quotient(dec->value, dec->length);
    dec->value -= dec->length * v;
    if (dec->length < detail::min_length) detail::renormalise(dec);
    return v & 0xffffu;  // a damaged stream may give more than 16 bits
}

namespace detail {
inline uint32_t read_few_bits(ArithDecoder* dec, uint32_t bits) {  // 1 to 19 bits
    dec->length >>= bits;
    uint32_t v = quotient(dec->value, dec->length);
    dec->value -= dec->length * v;
    if (dec->length < min_length) renormalise(dec);
    return v & ((1u << bits) - 1u);  // a damaged stream may give more bits
}
}  // namespace detail

// More than 19 bits come as the lower 16, then the rest.
inline uint32_t arith_read_bits(ArithDecoder* dec, uint32_t bits) {
    if (bits > 19) {
        uint32_t lower = arith_read_short(dec);
        uint32_t upper = detail::read_few_bits(dec, bits - 16);
        return (upper << 16) | lower;
    }
    return detail::read_few_bits(dec, bits);
}

inline uint32_t arith_read_byte(ArithDecoder* dec) {
    dec->length >>= 8;
    uint32_t v = detail::quotient(dec->value, dec->length);
    dec->value -= dec->length * v;
    if (dec->length < detail::min_length) detail::renormalise(dec);
    return v & 0xffu;
}

inline uint32_t arith_read_int(ArithDecoder* dec) {
    uint32_t lower = arith_read_short(dec);
    uint32_t upper = arith_read_short(dec);
    return (upper << 16) | lower;
}

inline uint64_t arith_read_int64(ArithDecoder* dec) {
    uint64_t lower = arith_read_int(dec);
    uint64_t upper = arith_read_int(dec);
    return (upper << 32) | lower;
}

}  // namespace vork::laz
