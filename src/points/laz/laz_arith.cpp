// Model set-up and adaptation of the range decoder. The adaptation schedule
// (how often the tables are rebuilt, how counts are halved) is part of the
// compressed format: the encoder ran the same schedule, so it is kept exactly.
#include "points/laz/laz_arith.h"

#include "base/fault.h"

namespace vork::laz {

namespace {
constexpr uint32_t symbol_max_count = 1u << 15;
constexpr uint32_t bit_max_count = 1u << 13;
constexpr uint32_t max_length = 0xffffffffu;
}  // namespace

namespace {
// Picks the smallest table, from 8 slots up, that averages at most four symbols a slot: 17 symbols
// give 3 bits (8 slots), 256 give 6 (64 slots). Up to 16 symbols the result is 0, meaning no
// table.
uint32_t table_bits_for(uint32_t symbols) {
    if (symbols <= 16) return 0;
    uint32_t table_bits = 3;
    while (symbols > (1u << (table_bits + 2))) table_bits++;
    return table_bits;
}
}  // namespace

// Returns 0 for a symbol count outside 2 to 65536. Otherwise it counts the starts, the counts and
// the table with two extra entries: 256 symbols need 512 + 64 + 2 = 578 words.
uint64_t arith_model_words(uint32_t symbols) {
    if (symbols < 2 || symbols > (1u << 16)) return 0;
    uint32_t table_bits = table_bits_for(symbols);
    return 2ull * symbols + (table_bits ? (1ull << table_bits) + 2 : 0);
}

// Does no range check, so `words` must hold arith_model_words(symbols) entries for an accepted
// count. The model keeps pointers into that block.
void arith_model_place(ArithModel* model, uint32_t symbols, uint32_t* words) {
    uint32_t table_bits = table_bits_for(symbols);
    uint32_t table_size = table_bits ? 1u << table_bits : 0;
    *model = ArithModel{};
    model->symbols = symbols;
    model->last_symbol = symbols - 1;
    model->table_size = table_size;
    model->table_shift = table_size ? detail::symbol_length_shift - table_bits : 0;
    model->distribution = words;
    model->symbol_count = words + symbols;
    model->decoder_table = table_size ? words + 2 * symbols : nullptr;
    arith_model_reset(model);
}

int arith_model_create(ArithModel* model, uint32_t symbols) {
    *model = ArithModel{};
    uint64_t words = arith_model_words(symbols);
    if (words == 0) return 0;
    uint32_t* block = static_cast<uint32_t*>(vork_malloc(words * sizeof(uint32_t)));
    if (!block) return 0;
    arith_model_place(model, symbols, block);
    return 1;
}

void arith_model_reset(ArithModel* model) {
    if (!model->distribution) return;
    for (uint32_t k = 0; k < model->symbols; k++) model->symbol_count[k] = 1;
    model->total_count = 0;
    // With every count at 1, a cycle of `symbols` makes the update's total equal their sum. The
    // real first cycle is set afterwards, 131 for 256 symbols.
    model->update_cycle = model->symbols;
    arith_model_update(model);
    model->update_cycle = (model->symbols + 6) >> 1;
    model->symbols_until_update = model->update_cycle;
}

// Frees through `distribution`, the start of the block, so it suits only a model whose words came
// from vork_malloc by themselves, as in arith_model_create.
void arith_model_free(ArithModel* model) {
    vork_free(model->distribution);
    *model = ArithModel{};
}

void arith_model_update(ArithModel* model) {
    model->total_count += model->update_cycle;
    if (model->total_count > symbol_max_count) {
        // Halving keeps the model adaptive and the scaled sums below 2^15.
        model->total_count = 0;
        for (uint32_t n = 0; n < model->symbols; n++) {
            // Rounding up keeps a count of 1 at 1, so no symbol drops to zero.
            model->symbol_count[n] = (model->symbol_count[n] + 1) >> 1;
            model->total_count += model->symbol_count[n];
        }
    }
    // `sum` never exceeds the total, so scale * sum stays within 2^31 and fits 32 bits.
    uint32_t scale = 0x80000000u / model->total_count;
    uint32_t sum = 0;
    if (!model->decoder_table) {
        for (uint32_t k = 0; k < model->symbols; k++) {
            model->distribution[k] = (scale * sum) >> (31 - detail::symbol_length_shift);
            sum += model->symbol_count[k];
        }
    } else {
        uint32_t s = 0;
        for (uint32_t k = 0; k < model->symbols; k++) {
            model->distribution[k] = (scale * sum) >> (31 - detail::symbol_length_shift);
            sum += model->symbol_count[k];
            // Entry s ends up as the last symbol starting in a slot before s, so entries s and s +
            // 1 bracket the symbols to search for slot s. Symbol 0 starts at 0, so k - 1 is never
            // stored for k = 0.
            uint32_t w = model->distribution[k] >> model->table_shift;
            while (s < w) model->decoder_table[++s] = k - 1;
        }
        model->decoder_table[0] = 0;
        while (s <= model->table_size) model->decoder_table[++s] = model->symbols - 1;
    }
    // Rebuilds grow rarer by a quarter each time: for 256 symbols 131, 163, 203, up to 2096.
    model->update_cycle = (5 * model->update_cycle) >> 2;
    uint32_t max_cycle = (model->symbols + 6) << 3;
    if (model->update_cycle > max_cycle) model->update_cycle = max_cycle;
    model->symbols_until_update = model->update_cycle;
}

void arith_bit_model_reset(ArithBitModel* model) {
    model->bit_0_count = 1;
    model->bit_count = 2;
    model->bit_0_prob = 1u << (detail::bit_length_shift - 1);
    model->update_cycle = 4;
    model->bits_until_update = 4;
}

void arith_bit_model_update(ArithBitModel* model) {
    model->bit_count += model->update_cycle;
    if (model->bit_count > bit_max_count) {
        model->bit_count = (model->bit_count + 1) >> 1;
        model->bit_0_count = (model->bit_0_count + 1) >> 1;
        // Equal counts would leave a 1 bit no probability: 8195 zeros of 8196 both halve to 4098,
        // so the total becomes 4099.
        if (model->bit_0_count == model->bit_count) model->bit_count++;
    }
    uint32_t scale = 0x80000000u / model->bit_count;
    model->bit_0_prob = (model->bit_0_count * scale) >> (31 - detail::bit_length_shift);
    model->update_cycle = (5 * model->update_cycle) >> 2;
    if (model->update_cycle > 64) model->update_cycle = 64;
    model->bits_until_update = model->update_cycle;
}

// Reads nothing and keeps pointers into `data`, which must outlive the decoding.
void arith_decoder_bind(ArithDecoder* dec, const uint8_t* data, uint64_t size) {
    dec->next = data;
    dec->end = data + size;
    dec->value = 0;
    dec->length = max_length;
    dec->overrun = 0;
}

void arith_decoder_start(ArithDecoder* dec, const uint8_t* data, uint64_t size) {
    arith_decoder_bind(dec, data, size);
    // The first byte becomes the highest: 01 02 03 04 gives 0x01020304.
    for (int i = 0; i < 4; i++) dec->value = (dec->value << 8) | detail::next_byte(dec);
}

}  // namespace vork::laz
