// Decoders of the GPSTIME11, RGB12, WAVEPACKET13 and BYTE items of
// compressors 1 and 2. Like POINT10 they predict from the previous record and
// keep the encoder's contexts exactly; sums wrap as the encoder's did.
#include <cstring>

#include "points/laz/laz_integer.h"
#include "points/laz/laz_items_v12.h"

namespace vork::laz {

namespace {

uint32_t load_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t load_u64(const uint8_t* p) {
    return static_cast<uint64_t>(load_u32(p)) | (static_cast<uint64_t>(load_u32(p + 4)) << 32);
}
void store_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void store_u64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
int32_t wrap_mul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
uint64_t add_signed(uint64_t a, int32_t d) {
    return a + static_cast<uint64_t>(static_cast<int64_t>(d));
}

// A damaged stream could ask for sequence switches without end; a valid one
// switches at most once per record.
constexpr int kMaxSequenceSwitches = 4;

// ---------------------------------------------------------------- GPSTIME11

// Version 2 tracks up to four interleaved time sequences (several pulses in
// flight), each with its own last time and last difference; a difference is
// coded as a multiple of the sequence's last difference plus a corrector.
class GpsTimeV2 final : public ItemDecoder {
public:
    static constexpr int32_t kMulti = 500;
    static constexpr int32_t kMultiMinus = -10;
    static constexpr int32_t kUnchanged = kMulti - kMultiMinus + 1;   // 511
    static constexpr int32_t kCodeFull = kMulti - kMultiMinus + 2;    // 512
    static constexpr int32_t kTotal = kMulti - kMultiMinus + 6;       // 516

    int create() {
        return arith_model_create(&multi_, kTotal) && arith_model_create(&zero_diff_, 6) &&
               integer_decoder_create(&ic_, 32, 9, 8, 0);
    }
    ~GpsTimeV2() override {
        arith_model_free(&multi_);
        arith_model_free(&zero_diff_);
        integer_decoder_free(&ic_);
    }
    void start_chunk(const uint8_t* first, ArithDecoder* dec) override {
        dec_ = dec;
        last_ = next_ = 0;
        for (int i = 0; i < 4; i++) {
            time_[i] = 0;
            diff_[i] = 0;
            extreme_[i] = 0;
        }
        time_[0] = load_u64(first);
        arith_model_reset(&multi_);
        arith_model_reset(&zero_diff_);
        integer_decoder_reset(&ic_);
    }
    // The shared decoder's state in a local copy for the point (see POINT10).
    void decode(uint8_t* out, uint32_t* context) override {
        (void)context;
        ArithDecoder local = *dec_;
        for (int round = 0; round <= kMaxSequenceSwitches; round++) {
            if (!decode_step(&local)) break;
        }
        *dec_ = local;
        store_u64(out, time_[last_]);
    }

private:
    // One decoding step; 1 when it switched the sequence and the record's
    // time follows in the next step.
    __attribute__((always_inline)) int decode_step(ArithDecoder* dec) {
        if (diff_[last_] == 0) {
            int32_t multi = static_cast<int32_t>(arith_decode_symbol(dec, &zero_diff_));
            if (multi == 1) {
                diff_[last_] = integer_decode(&ic_, dec, 0, 0);
                time_[last_] = add_signed(time_[last_], diff_[last_]);
                extreme_[last_] = 0;
            } else if (multi == 2) {
                full_time(dec);
            } else if (multi > 2) {
                last_ = (last_ + static_cast<uint32_t>(multi) - 2) & 3;
                return 1;
            }
            return 0;
        }
        int32_t multi = static_cast<int32_t>(arith_decode_symbol(dec, &multi_));
        if (multi == 1) {
            time_[last_] = add_signed(time_[last_], integer_decode(&ic_, dec, diff_[last_], 1));
            extreme_[last_] = 0;
        } else if (multi < kUnchanged) {
            time_[last_] = add_signed(time_[last_], multiple_diff(dec, multi));
        } else if (multi == kCodeFull) {
            full_time(dec);
        } else if (multi > kCodeFull) {
            last_ = (last_ + static_cast<uint32_t>(multi - kCodeFull)) & 3;
            return 1;
        }
        return 0;
    }

    __attribute__((always_inline)) int32_t multiple_diff(ArithDecoder* dec, int32_t multi) {
        int32_t last_diff = diff_[last_];
        int32_t d;
        if (multi == 0) {
            d = integer_decode(&ic_, dec, 0, 7);
            note_extreme(d);
        } else if (multi < kMulti) {
            d = integer_decode(&ic_, dec, wrap_mul(multi, last_diff), multi < 10 ? 2 : 3);
        } else if (multi == kMulti) {
            d = integer_decode(&ic_, dec, wrap_mul(kMulti, last_diff), 4);
            note_extreme(d);
        } else {
            int32_t negative = kMulti - multi;
            if (negative > kMultiMinus) {
                d = integer_decode(&ic_, dec, wrap_mul(negative, last_diff), 5);
            } else {
                d = integer_decode(&ic_, dec, wrap_mul(kMultiMinus, last_diff), 6);
                note_extreme(d);
            }
        }
        return d;
    }

    // After more than three extreme multiples in a row the sequence adopts
    // the latest difference as its new step.
    void note_extreme(int32_t d) {
        if (++extreme_[last_] > 3) {
            diff_[last_] = d;
            extreme_[last_] = 0;
        }
    }

    // A time that is no multiple of the last step: its upper 32 bits
    // predicted from the current sequence, the lower 32 bits raw; it starts
    // a new sequence.
    void full_time(ArithDecoder* dec) {
        next_ = (next_ + 1) & 3;
        uint32_t high = static_cast<uint32_t>(
            integer_decode(&ic_, dec, static_cast<int32_t>(time_[last_] >> 32), 8));
        time_[next_] = (static_cast<uint64_t>(high) << 32) | arith_read_int(dec);
        last_ = next_;
        diff_[last_] = 0;
        extreme_[last_] = 0;
    }

    ArithDecoder* dec_ = nullptr;
    uint32_t last_ = 0, next_ = 0;
    uint64_t time_[4]{};
    int32_t diff_[4]{};
    int32_t extreme_[4]{};
    ArithModel multi_{}, zero_diff_{};
    IntegerDecoder ic_{};
};

class GpsTimeV1 final : public ItemDecoder {
public:
    static constexpr int32_t kMultiMax = 512;

    int create() {
        return arith_model_create(&multi_, kMultiMax) && arith_model_create(&zero_diff_, 3) &&
               integer_decoder_create(&ic_, 32, 6, 8, 0);
    }
    ~GpsTimeV1() override {
        arith_model_free(&multi_);
        arith_model_free(&zero_diff_);
        integer_decoder_free(&ic_);
    }
    void start_chunk(const uint8_t* first, ArithDecoder* dec) override {
        dec_ = dec;
        last_diff_ = 0;
        extreme_ = 0;
        time_ = load_u64(first);
        arith_model_reset(&multi_);
        arith_model_reset(&zero_diff_);
        integer_decoder_reset(&ic_);
    }
    void decode(uint8_t* out, uint32_t* context) override {
        (void)context;
        ArithDecoder* dec = dec_;
        if (last_diff_ == 0) {
            uint32_t multi = arith_decode_symbol(dec, &zero_diff_);
            if (multi == 1) {
                last_diff_ = integer_decode(&ic_, dec, 0, 0);
                time_ = add_signed(time_, last_diff_);
            } else if (multi == 2) {
                time_ = arith_read_int64(dec);
            }
        } else {
            int32_t multi = static_cast<int32_t>(arith_decode_symbol(dec, &multi_));
            if (multi < kMultiMax - 2) {
                time_ = add_signed(time_, multiple_diff(multi));
            } else if (multi < kMultiMax - 1) {
                time_ = arith_read_int64(dec);
            }
        }
        store_u64(out, time_);
    }

private:
    int32_t multiple_diff(int32_t multi) {
        ArithDecoder* dec = dec_;
        int32_t d;
        if (multi == 1) {
            d = integer_decode(&ic_, dec, last_diff_, 1);
            last_diff_ = d;
            extreme_ = 0;
        } else if (multi == 0) {
            d = integer_decode(&ic_, dec, last_diff_ / 4, 2);
            note_extreme(d);
        } else if (multi < 10) {
            d = integer_decode(&ic_, dec, wrap_mul(multi, last_diff_), 3);
        } else if (multi < 50) {
            d = integer_decode(&ic_, dec, wrap_mul(multi, last_diff_), 4);
        } else {
            d = integer_decode(&ic_, dec, wrap_mul(multi, last_diff_), 5);
            if (multi == kMultiMax - 3) note_extreme(d);
        }
        return d;
    }
    void note_extreme(int32_t d) {
        if (++extreme_ > 3) {
            last_diff_ = d;
            extreme_ = 0;
        }
    }

    ArithDecoder* dec_ = nullptr;
    uint64_t time_ = 0;
    int32_t last_diff_ = 0;
    int32_t extreme_ = 0;
    ArithModel multi_{}, zero_diff_{};
    IntegerDecoder ic_{};
};

// ---------------------------------------------------------------- RGB12

uint32_t fold8(uint32_t v) { return v & 0xffu; }
int32_t clamp8(int32_t v) { return v <= 0 ? 0 : (v >= 255 ? 255 : v); }

// Version 2 codes which of the six colour bytes changed, then red's bytes as
// differences, green's and blue's against red's change (clamped).
class Rgb12V2 final : public ItemDecoder {
public:
    int create() {
        if (!arith_model_create(&used_, 128)) return 0;
        for (ArithModel& m : diff_)
            if (!arith_model_create(&m, 256)) return 0;
        return 1;
    }
    ~Rgb12V2() override {
        arith_model_free(&used_);
        for (ArithModel& m : diff_) arith_model_free(&m);
    }
    void start_chunk(const uint8_t* first, ArithDecoder* dec) override {
        dec_ = dec;
        arith_model_reset(&used_);
        for (ArithModel& m : diff_) arith_model_reset(&m);
        for (int i = 0; i < 3; i++) last_[i] = static_cast<uint16_t>(first[2 * i] | (first[2 * i + 1] << 8));
    }
    // The shared decoder's state in a local copy for the point (see POINT10).
    void decode(uint8_t* out, uint32_t* context) override {
        (void)context;
        ArithDecoder local = *dec_;
        ArithDecoder* dec = &local;
        uint32_t sym = arith_decode_symbol(dec, &used_);
        uint32_t c[3];
        c[0] = (sym & 1) ? fold8(arith_decode_symbol(dec, &diff_[0]) + (last_[0] & 0xffu))
                         : (last_[0] & 0xffu);
        if (sym & 2)
            c[0] |= fold8(arith_decode_symbol(dec, &diff_[1]) + (last_[0] >> 8)) << 8;
        else
            c[0] |= last_[0] & 0xff00u;
        if (sym & 64) {
            int32_t diff = static_cast<int32_t>(c[0] & 0xffu) - static_cast<int32_t>(last_[0] & 0xffu);
            if (sym & 4)
                c[1] = fold8(arith_decode_symbol(dec, &diff_[2]) +
                             static_cast<uint32_t>(clamp8(diff + static_cast<int32_t>(last_[1] & 0xffu))));
            else
                c[1] = last_[1] & 0xffu;
            if (sym & 16) {
                uint32_t corr = arith_decode_symbol(dec, &diff_[4]);
                diff = (diff + (static_cast<int32_t>(c[1] & 0xffu) - static_cast<int32_t>(last_[1] & 0xffu))) / 2;
                c[2] = fold8(corr + static_cast<uint32_t>(clamp8(diff + static_cast<int32_t>(last_[2] & 0xffu))));
            } else {
                c[2] = last_[2] & 0xffu;
            }
            diff = static_cast<int32_t>(c[0] >> 8) - static_cast<int32_t>(last_[0] >> 8);
            if (sym & 8)
                c[1] |= fold8(arith_decode_symbol(dec, &diff_[3]) +
                              static_cast<uint32_t>(clamp8(diff + static_cast<int32_t>(last_[1] >> 8)))) << 8;
            else
                c[1] |= last_[1] & 0xff00u;
            if (sym & 32) {
                uint32_t corr = arith_decode_symbol(dec, &diff_[5]);
                diff = (diff + (static_cast<int32_t>(c[1] >> 8) - static_cast<int32_t>(last_[1] >> 8))) / 2;
                c[2] |= fold8(corr + static_cast<uint32_t>(clamp8(diff + static_cast<int32_t>(last_[2] >> 8)))) << 8;
            } else {
                c[2] |= last_[2] & 0xff00u;
            }
        } else {
            c[1] = c[0];
            c[2] = c[0];
        }
        *dec_ = local;
        for (int i = 0; i < 3; i++) {
            last_[i] = static_cast<uint16_t>(c[i]);
            out[2 * i] = static_cast<uint8_t>(c[i]);
            out[2 * i + 1] = static_cast<uint8_t>(c[i] >> 8);
        }
    }

private:
    ArithDecoder* dec_ = nullptr;
    uint16_t last_[3]{};
    ArithModel used_{};
    ArithModel diff_[6]{};
};

// Version 1 codes each changed colour byte against the same byte before.
class Rgb12V1 final : public ItemDecoder {
public:
    int create() {
        return arith_model_create(&used_, 64) && integer_decoder_create(&ic_, 8, 6, 8, 0);
    }
    ~Rgb12V1() override {
        arith_model_free(&used_);
        integer_decoder_free(&ic_);
    }
    void start_chunk(const uint8_t* first, ArithDecoder* dec) override {
        dec_ = dec;
        arith_model_reset(&used_);
        integer_decoder_reset(&ic_);
        std::memcpy(last_, first, 6);
    }
    void decode(uint8_t* out, uint32_t* context) override {
        (void)context;
        uint32_t sym = arith_decode_symbol(dec_, &used_);
        for (uint32_t i = 0; i < 6; i++) {
            if (sym & (1u << i))
                last_[i] = static_cast<uint8_t>(integer_decode(&ic_, dec_, last_[i], i));
        }
        std::memcpy(out, last_, 6);
    }

private:
    ArithDecoder* dec_ = nullptr;
    uint8_t last_[6]{};
    ArithModel used_{};
    IntegerDecoder ic_{};
};

// ---------------------------------------------------------------- WAVEPACKET13

// Layout: descriptor index (1 byte), then offset (uint64), packet size
// (uint32), return point location, x(t), y(t), z(t) (4-byte floats, coded as
// their 32-bit patterns).
class WavePacket13V1 final : public ItemDecoder {
public:
    int create() {
        if (!arith_model_create(&index_, 256)) return 0;
        for (ArithModel& m : offset_kind_)
            if (!arith_model_create(&m, 4)) return 0;
        IntegerDecoder* ics[] = {&offset_diff_, &packet_size_, &return_point_, &xyz_};
        const uint32_t contexts[] = {1, 1, 1, 3};
        for (int i = 0; i < 4; i++) {
            if (!integer_decoder_create(ics[i], 32, contexts[i], 8, 0)) {
                for (int j = 0; j < i; j++) integer_decoder_free(ics[j]);
                return 0;
            }
        }
        created_ics_ = true;
        return 1;
    }
    ~WavePacket13V1() override {
        arith_model_free(&index_);
        for (ArithModel& m : offset_kind_) arith_model_free(&m);
        if (created_ics_) {
            for (IntegerDecoder* ic : {&offset_diff_, &packet_size_, &return_point_, &xyz_})
                integer_decoder_free(ic);
        }
    }
    void start_chunk(const uint8_t* first, ArithDecoder* dec) override {
        dec_ = dec;
        last_kind_ = 0;
        last_diff_ = 0;
        arith_model_reset(&index_);
        for (ArithModel& m : offset_kind_) arith_model_reset(&m);
        for (IntegerDecoder* ic : {&offset_diff_, &packet_size_, &return_point_, &xyz_})
            integer_decoder_reset(ic);
        offset_ = load_u64(first + 1);
        size_ = load_u32(first + 9);
        for (int i = 0; i < 4; i++) floats_[i] = load_u32(first + 13 + 4 * i);
    }
    void decode(uint8_t* out, uint32_t* context) override {
        (void)context;
        ArithDecoder* dec = dec_;
        out[0] = static_cast<uint8_t>(arith_decode_symbol(dec, &index_));
        last_kind_ = arith_decode_symbol(dec, &offset_kind_[last_kind_]);
        if (last_kind_ == 1) {
            offset_ += size_;  // the packet follows the previous one
        } else if (last_kind_ == 2) {
            last_diff_ = integer_decode(&offset_diff_, dec, last_diff_, 0);
            offset_ = add_signed(offset_, last_diff_);
        } else if (last_kind_ == 3) {
            offset_ = arith_read_int64(dec);
        }
        size_ = static_cast<uint32_t>(integer_decode(&packet_size_, dec, static_cast<int32_t>(size_), 0));
        floats_[0] = static_cast<uint32_t>(
            integer_decode(&return_point_, dec, static_cast<int32_t>(floats_[0]), 0));
        for (uint32_t i = 1; i < 4; i++)
            floats_[i] = static_cast<uint32_t>(
                integer_decode(&xyz_, dec, static_cast<int32_t>(floats_[i]), i - 1));
        store_u64(out + 1, offset_);
        store_u32(out + 9, size_);
        for (int i = 0; i < 4; i++) store_u32(out + 13 + 4 * i, floats_[i]);
    }

private:
    ArithDecoder* dec_ = nullptr;
    uint32_t last_kind_ = 0;
    int32_t last_diff_ = 0;
    uint64_t offset_ = 0;
    uint32_t size_ = 0;
    uint32_t floats_[4]{};
    ArithModel index_{};
    ArithModel offset_kind_[4]{};
    bool created_ics_ = false;
    IntegerDecoder offset_diff_{}, packet_size_{}, return_point_{}, xyz_{};
};

// ---------------------------------------------------------------- BYTE

// Extra bytes: version 2 codes each byte's difference with a model per byte
// position, version 1 through an integer decoder with a context per position.
class ByteV2 final : public ItemDecoder {
public:
    explicit ByteV2(uint32_t count) : count_(count) {}
    int create() {
        uint64_t per = arith_model_words(256);
        block_ = static_cast<uint8_t*>(
            vork_malloc(count_ * (sizeof(ArithModel) + per * sizeof(uint32_t) + 1)));
        if (!block_) return 0;
        models_ = reinterpret_cast<ArithModel*>(block_);
        uint32_t* words = reinterpret_cast<uint32_t*>(block_ + count_ * sizeof(ArithModel));
        last_ = reinterpret_cast<uint8_t*>(words + count_ * per);
        for (uint32_t i = 0; i < count_; i++) arith_model_place(&models_[i], 256, words + i * per);
        return 1;
    }
    ~ByteV2() override { vork_free(block_); }
    void start_chunk(const uint8_t* first, ArithDecoder* dec) override {
        dec_ = dec;
        for (uint32_t i = 0; i < count_; i++) arith_model_reset(&models_[i]);
        std::memcpy(last_, first, count_);
    }
    void decode(uint8_t* out, uint32_t* context) override {
        (void)context;
        for (uint32_t i = 0; i < count_; i++)
            last_[i] = static_cast<uint8_t>(last_[i] + arith_decode_symbol(dec_, &models_[i]));
        std::memcpy(out, last_, count_);
    }

private:
    uint32_t count_;
    uint8_t* block_ = nullptr;
    ArithModel* models_ = nullptr;
    uint8_t* last_ = nullptr;
    ArithDecoder* dec_ = nullptr;
};

class ByteV1 final : public ItemDecoder {
public:
    explicit ByteV1(uint32_t count) : count_(count) {}
    int create() {
        last_ = static_cast<uint8_t*>(vork_malloc(count_));
        return last_ && integer_decoder_create(&ic_, 8, count_, 8, 0);
    }
    ~ByteV1() override {
        vork_free(last_);
        integer_decoder_free(&ic_);
    }
    void start_chunk(const uint8_t* first, ArithDecoder* dec) override {
        dec_ = dec;
        integer_decoder_reset(&ic_);
        std::memcpy(last_, first, count_);
    }
    void decode(uint8_t* out, uint32_t* context) override {
        (void)context;
        for (uint32_t i = 0; i < count_; i++)
            last_[i] = static_cast<uint8_t>(integer_decode(&ic_, dec_, last_[i], i));
        std::memcpy(out, last_, count_);
    }

private:
    uint32_t count_;
    uint8_t* last_ = nullptr;
    ArithDecoder* dec_ = nullptr;
    IntegerDecoder ic_{};
};

}  // namespace

ItemDecoder* create_gpstime11_decoder(uint16_t version) {
    if (version == 1) return make_item_decoder<GpsTimeV1>();
    return make_item_decoder<GpsTimeV2>();
}

ItemDecoder* create_rgb12_decoder(uint16_t version) {
    if (version == 1) return make_item_decoder<Rgb12V1>();
    return make_item_decoder<Rgb12V2>();
}

ItemDecoder* create_wavepacket13_decoder() { return make_item_decoder<WavePacket13V1>(); }

ItemDecoder* create_byte_decoder(uint16_t version, uint32_t count) {
    if (version == 1) return make_item_decoder<ByteV1>(count);
    return make_item_decoder<ByteV2>(count);
}

}  // namespace vork::laz
