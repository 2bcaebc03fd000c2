// The version 2 decoders of POINT10, GPSTIME11 and RGB12 (point formats 0 to
// 3), in a header so that the two-lane decoder (laz_lanes.cpp) inlines their
// steps for two chunks at once; the one-chunk path decodes through the same
// steps. Each keeps the previous record's item and the contexts the encoder
// kept; the predictions and context choices are part of the compressed format
// and follow the encoder exactly. Every sum wraps as the encoder's did.
#pragma once
#include <cstdint>
#include <cstring>

#include "base/fault.h"
#include "points/laz/laz_integer.h"
#include "points/laz/laz_items.h"

namespace vork::laz::v2 {

inline uint16_t load_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t load_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void store_u16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void store_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint64_t load_u64(const uint8_t* p) {
    return static_cast<uint64_t>(load_u32(p)) | (static_cast<uint64_t>(load_u32(p + 4)) << 32);
}
inline void store_u64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline int32_t wrap_mul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline uint64_t add_signed(uint64_t a, int32_t d) {
    return a + static_cast<uint64_t>(static_cast<int64_t>(d));
}

// A byte plus a signed symbol difference, wrapped into 0..255.
inline uint8_t fold_byte(int32_t v) { return static_cast<uint8_t>(v & 0xff); }

// Context of a return: which of the 16 return/number combinations (an
// incomplete pair maps to contexts of its own, so damaged return fields
// still give the encoder's contexts).
inline constexpr uint8_t kReturnMap[8][8] = {
    {15, 14, 13, 12, 11, 10, 9, 8},   {14, 0, 1, 3, 6, 10, 10, 9},
    {13, 1, 2, 4, 7, 11, 11, 10},     {12, 3, 4, 5, 8, 12, 12, 11},
    {11, 6, 7, 8, 9, 13, 13, 12},     {10, 10, 11, 12, 13, 14, 14, 13},
    {9, 10, 11, 12, 13, 14, 15, 14},  {8, 9, 10, 11, 12, 13, 14, 15},
};
// Height context: the distance between the return number and the count.
inline uint32_t return_level(uint32_t n, uint32_t r) { return n > r ? n - r : r - n; }

// Running median of the last five values, kept sorted with a flag telling
// which end the next value replaces.
struct Median5 {
    int32_t v[5];
    bool high;

    void reset() {
        for (int32_t& x : v) x = 0;
        high = true;
    }
    int32_t get() const { return v[2]; }
    void add(int32_t x) {
        if (high) {
            if (x < v[2]) {
                v[4] = v[3];
                v[3] = v[2];
                if (x < v[0]) {
                    v[2] = v[1];
                    v[1] = v[0];
                    v[0] = x;
                } else if (x < v[1]) {
                    v[2] = v[1];
                    v[1] = x;
                } else {
                    v[2] = x;
                }
            } else {
                if (x < v[3]) {
                    v[4] = v[3];
                    v[3] = x;
                } else {
                    v[4] = x;
                }
                high = false;
            }
        } else {
            if (v[2] < x) {
                v[0] = v[1];
                v[1] = v[2];
                if (v[4] < x) {
                    v[2] = v[3];
                    v[3] = v[4];
                    v[4] = x;
                } else if (v[3] < x) {
                    v[2] = v[3];
                    v[3] = x;
                } else {
                    v[2] = x;
                }
            } else {
                if (v[1] < x) {
                    v[0] = v[1];
                    v[1] = x;
                } else {
                    v[0] = x;
                }
                high = true;
            }
        }
    }
};

// Up to 256 models of 256 symbols, one per previous byte value, made on the
// first use of that value (a file uses few of them, and all 256 would be
// 600 KB per field and thread). A model is reset on its first use in each
// chunk. When making one fails, a spare model stands in so that decoding
// goes on; the chunk is then refused as out of memory.
struct ByteContextModels {
    ArithModel* models[256] = {};
    uint32_t chunk_of[256] = {};
    uint32_t chunk = 0;
    ArithModel spare{};
    bool failed = false;

    int create() { return arith_model_create(&spare, 256); }
    void free() {
        for (ArithModel*& m : models) {
            if (m) {
                arith_model_free(m);
                vork_free(m);
                m = nullptr;
            }
        }
        arith_model_free(&spare);
    }
    void start_chunk() {
        failed = false;
        chunk++;
        if (chunk == 0) {  // wrapped: every made model is reset now
            for (ArithModel* m : models)
                if (m) arith_model_reset(m);
            for (uint32_t& c : chunk_of) c = 1;
            chunk = 1;
        }
    }
    ArithModel* get(uint8_t context) {
        ArithModel* m = models[context];
        if (__builtin_expect(m != nullptr && chunk_of[context] == chunk, 1)) return m;
        if (!m) {
            m = static_cast<ArithModel*>(vork_malloc(sizeof(ArithModel)));
            if (!m || !arith_model_create(m, 256)) {
                vork_free(m);
                failed = true;
                return &spare;
            }
            models[context] = m;
        } else {
            arith_model_reset(m);
        }
        chunk_of[context] = chunk;
        return m;
    }
};

// A set of integer decoders created together and freed together.
inline int create_all(IntegerDecoder* const* ics, const uint32_t (*args)[3], int count) {
    for (int i = 0; i < count; i++) {
        if (!integer_decoder_create(ics[i], args[i][0], args[i][1], 8, args[i][2])) {
            for (int j = 0; j < i; j++) integer_decoder_free(ics[j]);
            return 0;
        }
    }
    return 1;
}

// ---------------------------------------------------------------- POINT10

// Record layout of POINT10: x, y, z (int32), intensity (uint16), the return
// byte (return number 0-2, count 3-5, scan direction 6, edge 7),
// classification, scan angle rank, user data, point source ID (uint16).
struct Point10 {
    int32_t x, y, z;
    uint16_t intensity;
    uint8_t returns, classification, scan_angle, user_data;
    uint16_t source;

    void load(const uint8_t* p) {
        x = static_cast<int32_t>(load_u32(p));
        y = static_cast<int32_t>(load_u32(p + 4));
        z = static_cast<int32_t>(load_u32(p + 8));
        intensity = load_u16(p + 12);
        returns = p[14];
        classification = p[15];
        scan_angle = p[16];
        user_data = p[17];
        source = load_u16(p + 18);
    }
    void store(uint8_t* p) const {
        store_u32(p, static_cast<uint32_t>(x));
        store_u32(p + 4, static_cast<uint32_t>(y));
        store_u32(p + 8, static_cast<uint32_t>(z));
        store_u16(p + 12, intensity);
        p[14] = returns;
        p[15] = classification;
        p[16] = scan_angle;
        p[17] = user_data;
        store_u16(p + 18, source);
    }
};

class Point10V2 final : public ItemDecoder {
public:
    int create() {
        if (!arith_model_create(&changed_, 64)) return 0;
        if (!arith_model_create(&scan_angle_[0], 256) || !arith_model_create(&scan_angle_[1], 256))
            return 0;
        IntegerDecoder* ics[] = {&intensity_, &source_, &dx_, &dy_, &dz_};
        static constexpr uint32_t args[][3] = {{16, 4, 0}, {16, 1, 0}, {32, 2, 0}, {32, 22, 0},
                                               {32, 20, 0}};
        if (!create_all(ics, args, 5)) return 0;
        created_ics_ = true;
        return bit_byte_.create() && classification_.create() && user_data_.create();
    }
    ~Point10V2() override {
        arith_model_free(&changed_);
        arith_model_free(&scan_angle_[0]);
        arith_model_free(&scan_angle_[1]);
        if (created_ics_) {
            for (IntegerDecoder* ic : {&intensity_, &source_, &dx_, &dy_, &dz_})
                integer_decoder_free(ic);
        }
        bit_byte_.free();
        classification_.free();
        user_data_.free();
    }

    void start_chunk(const uint8_t* first, ArithDecoder* dec) override {
        dec_ = dec;
        for (int i = 0; i < 16; i++) {
            median_x_[i].reset();
            median_y_[i].reset();
            last_intensity_[i] = 0;
        }
        for (int32_t& h : last_height_) h = 0;
        arith_model_reset(&changed_);
        arith_model_reset(&scan_angle_[0]);
        arith_model_reset(&scan_angle_[1]);
        for (IntegerDecoder* ic : {&intensity_, &source_, &dx_, &dy_, &dz_})
            integer_decoder_reset(ic);
        bit_byte_.start_chunk();
        classification_.start_chunk();
        user_data_.start_chunk();
        last_.load(first);
        last_.intensity = 0;  // the encoder predicts intensities from zero
    }

    // The shared decoder's state is copied in and out once per point, so
    // between the point's symbols it stays in registers.
    void decode(uint8_t* out, uint32_t* context) override {
        (void)context;
        ArithDecoder local = *dec_;
        Step step;
        decode_returns(&local, &step);
        decode_attributes(&local, &step);
        decode_x(&local, &step);
        decode_y(&local, &step);
        decode_z(&local, &step);
        *dec_ = local;
        last_.store(out);
    }

    // A point's decode in steps over a decoder the caller holds, so that two
    // chunks' points can be decoded step by step side by side; `Step` carries
    // the return contexts from one step to the next.
    struct Step {
        uint32_t changed, n, m, l;
    };
    __attribute__((always_inline)) void decode_returns(ArithDecoder* dec, Step* s) {
        uint32_t changed = arith_decode_symbol(dec, &changed_);
        if (changed & 32) last_.returns = static_cast<uint8_t>(
                              arith_decode_symbol(dec, bit_byte_.get(last_.returns)));
        uint32_t r = last_.returns & 7u;
        uint32_t n = (last_.returns >> 3) & 7u;
        s->changed = changed;
        s->n = n;
        s->m = kReturnMap[n][r];
        s->l = return_level(n, r);
    }
    __attribute__((always_inline)) void decode_attributes(ArithDecoder* dec, const Step* s) {
        if (s->changed) decode_changed(dec, s->changed, s->m);
    }
    __attribute__((always_inline)) void decode_x(ArithDecoder* dec, const Step* s) {
        int32_t diff = integer_decode(&dx_, dec, median_x_[s->m].get(), s->n == 1);
        last_.x = static_cast<int32_t>(static_cast<uint32_t>(last_.x) + static_cast<uint32_t>(diff));
        median_x_[s->m].add(diff);
    }
    __attribute__((always_inline)) void decode_y(ArithDecoder* dec, const Step* s) {
        uint32_t k = dx_.k;
        int32_t diff = integer_decode(&dy_, dec, median_y_[s->m].get(),
                                      (s->n == 1) + (k < 20 ? (k & ~1u) : 20));
        last_.y = static_cast<int32_t>(static_cast<uint32_t>(last_.y) + static_cast<uint32_t>(diff));
        median_y_[s->m].add(diff);
    }
    __attribute__((always_inline)) void decode_z(ArithDecoder* dec, const Step* s) {
        uint32_t k = (dx_.k + dy_.k) / 2;
        last_.z = integer_decode(&dz_, dec, last_height_[s->l], (s->n == 1) + (k < 18 ? (k & ~1u) : 18));
        last_height_[s->l] = last_.z;
    }
    __attribute__((always_inline)) void store(uint8_t* out) const { last_.store(out); }

    bool out_of_memory() const override {
        return bit_byte_.failed || classification_.failed || user_data_.failed;
    }

private:
    __attribute__((always_inline)) void decode_changed(ArithDecoder* dec, uint32_t changed, uint32_t m) {
        if (changed & 16) {
            last_.intensity = static_cast<uint16_t>(
                integer_decode(&intensity_, dec, last_intensity_[m], m < 3 ? m : 3));
            last_intensity_[m] = last_.intensity;
        } else {
            last_.intensity = last_intensity_[m];
        }
        if (changed & 8)
            last_.classification = static_cast<uint8_t>(
                arith_decode_symbol(dec, classification_.get(last_.classification)));
        if (changed & 4) {
            uint32_t v = arith_decode_symbol(dec, &scan_angle_[(last_.returns >> 6) & 1u]);
            last_.scan_angle = fold_byte(static_cast<int32_t>(v + last_.scan_angle));
        }
        if (changed & 2)
            last_.user_data = static_cast<uint8_t>(
                arith_decode_symbol(dec, user_data_.get(last_.user_data)));
        if (changed & 1)
            last_.source = static_cast<uint16_t>(integer_decode(&source_, dec, last_.source, 0));
    }

    ArithDecoder* dec_ = nullptr;
    Point10 last_{};
    uint16_t last_intensity_[16]{};
    Median5 median_x_[16]{};
    Median5 median_y_[16]{};
    int32_t last_height_[8]{};
    ArithModel changed_{};
    ArithModel scan_angle_[2]{};
    bool created_ics_ = false;
    IntegerDecoder intensity_{}, source_{}, dx_{}, dy_{}, dz_{};
    ByteContextModels bit_byte_, classification_, user_data_;
};

// ---------------------------------------------------------------- GPSTIME11

// A damaged stream could ask for sequence switches without end; a valid one
// switches at most once per record.
inline constexpr int kMaxSequenceSwitches = 4;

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
        decode_with(&local, out);
        *dec_ = local;
    }
    // The point's time over a decoder the caller holds (the two-lane path).
    __attribute__((always_inline)) void decode_with(ArithDecoder* dec, uint8_t* out) {
        for (int round = 0; round <= kMaxSequenceSwitches; round++) {
            if (!decode_step(dec)) break;
        }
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

// ---------------------------------------------------------------- RGB12

inline uint32_t fold8(uint32_t v) { return v & 0xffu; }
inline int32_t clamp8(int32_t v) { return v <= 0 ? 0 : (v >= 255 ? 255 : v); }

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
        decode_with(&local, out);
        *dec_ = local;
    }
    // The point's colour over a decoder the caller holds (the two-lane path).
    __attribute__((always_inline)) void decode_with(ArithDecoder* dec, uint8_t* out) {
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

}  // namespace vork::laz::v2
