// Decoders of the chunked and pointwise items of point formats 0 to 5
// (versions 1 and 2 of POINT10, GPSTIME11, RGB12, WAVEPACKET13 and BYTE).
// Each keeps the previous record's item and the contexts the encoder kept;
// the predictions and context choices are part of the compressed format and
// follow the encoder exactly. Every sum wraps as the encoder's did.
#include <cstdio>
#include <cstring>

#include "points/laz/laz_integer.h"
#include "points/laz/laz_items_v12.h"

namespace vork::laz {

namespace {

// Decodes the 20-byte POINT10 record in either of two codings, chosen by version in the factory at
// the end. A decoder is created once and then reused chunk by chunk: start_chunk takes the first
// record as raw bytes and puts the adaptive state back to its start, and each decode call then
// produces the next record. A field is either carried over or rebuilt from a prediction and
// symbols read from the arithmetic decoder. That decoder is held by pointer and keeps its position
// between calls, so symbols must be read in exactly the written order. One symbol read too many or
// too few spoils everything after it in the chunk.
uint16_t load_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t load_u32(const uint8_t* p) {
    // Each byte is widened before its shift, because a byte of 128 or more shifted left by 24 as a
    // plain int would not fit. The bytes 78 56 34 12 (hex) give 0x12345678 on a host of either
    // byte order.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
// Keeps the low 16 bits only, so 65537 is stored as 1.
void store_u16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void store_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A byte plus a signed symbol difference, wrapped into 0..255.
uint8_t fold_byte(int32_t v) { return static_cast<uint8_t>(v & 0xff); }

// Context of a return: which of the 16 return/number combinations (an
// incomplete pair maps to contexts of its own, so damaged return fields
// still give the encoder's contexts).
constexpr uint8_t kReturnMap[8][8] = {
    {15, 14, 13, 12, 11, 10, 9, 8},   {14, 0, 1, 3, 6, 10, 10, 9},
    {13, 1, 2, 4, 7, 11, 11, 10},     {12, 3, 4, 5, 8, 12, 12, 11},
    {11, 6, 7, 8, 9, 13, 13, 12},     {10, 10, 11, 12, 13, 14, 14, 13},
    {9, 10, 11, 12, 13, 14, 15, 14},  {8, 9, 10, 11, 12, 13, 14, 15},
};
// Height context: the distance between the return number and the count.
uint32_t return_level(uint32_t n, uint32_t r) { return n > r ? n - r : r - n; }

// Running median of the last five values, kept sorted with a flag telling
// which end the next value replaces.
struct Median5 {
    // Ascending order holds between calls, which is what lets get() return the middle slot without
    // searching.
    int32_t v[5];
    // True when the next add drops v[4], false when it drops v[0]. The value dropped is the
    // largest or smallest held, not the oldest.
    bool high;

    void reset() {
        for (int32_t& x : v) x = 0;
        high = true;
    }
    int32_t get() const { return v[2]; }
    // The flag flips only when the new value lands in the half being trimmed, so drops tend to
    // alternate between the ends. From reset, adding 5, 7 and 6 gives 0 0 0 0 5, then 0 0 0 5 7,
    // then 0 0 5 6 7, and get() returns 5. The strict comparisons decide where ties go and whether
    // the flag flips, so changing one to <= changes later predictions.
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
                // A value equal to the median also comes here and flips the flag.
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
    // The chunk number in which each model was last reset; a model is current only while this
    // equals `chunk`.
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
        // Without this step an old mark could equal a reused chunk number, and a stale model would
        // pass as current. Marking every entry 1 is right for unmade models too, since get()
        // checks for null first.
        if (chunk == 0) {  // wrapped: every made model is reset now
            for (ArithModel* m : models)
                if (m) arith_model_reset(m);
            for (uint32_t& c : chunk_of) c = 1;
            chunk = 1;
        }
    }
    // Returns the model for a previous byte value, ready for this chunk. The common case costs one
    // lookup and one compare; a model left from an earlier chunk is reset here, so start_chunk
    // need not walk all 256.
    ArithModel* get(uint8_t context) {
        ArithModel* m = models[context];
        if (__builtin_expect(m != nullptr && chunk_of[context] == chunk, 1)) return m;
        if (!m) {
            m = static_cast<ArithModel*>(vork_malloc(sizeof(ArithModel)));
            if (!m || !arith_model_create(m, 256)) {
                vork_free(m);
                // The table entry stays null, so a later call with this value tries the allocation
                // again. The flag holds until the next start_chunk.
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
int create_all(IntegerDecoder* const* ics, const uint32_t (*args)[3], int count) {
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

    // Reads by byte offset, not by copying the struct, so padding and host byte order do not
    // matter. Needs 20 readable bytes at p.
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

// Version 2 reads the return byte before anything else it predicts, because the return number and
// count select which history each later field uses. Coordinates come last.
class Point10V2 final : public ItemDecoder {
public:
    int create() {
        if (!arith_model_create(&changed_, 64)) return 0;
        if (!arith_model_create(&scan_angle_[0], 256) || !arith_model_create(&scan_angle_[1], 256))
            return 0;
        IntegerDecoder* ics[] = {&intensity_, &source_, &dx_, &dy_, &dz_};
        // The context counts must cover what decode passes: intensity 0 to 3, x 0 to 1, y up to 1
        // + 20 = 21, z up to 1 + 18 = 19. Rows follow the order of `ics`.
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
        // create_all has already freed its decoders when it fails, so they are freed here only
        // after it succeeded.
        if (created_ics_) {
            for (IntegerDecoder* ic : {&intensity_, &source_, &dx_, &dy_, &dz_})
                integer_decoder_free(ic);
        }
        bit_byte_.free();
        classification_.free();
        user_data_.free();
    }

    // Must run before the first decode, which reads through dec_. The histories restart at zero
    // instead of at the first record's values; only last_ is taken from it.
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
        ArithDecoder* dec = &local;
        // Six flag bits, hence 64 symbols: 32 return byte, 16 intensity, 8 classification, 4 scan
        // angle, 2 user data, 1 source ID.
        uint32_t changed = arith_decode_symbol(dec, &changed_);
        // The model is chosen by the old return byte, while everything below uses the new one.
        if (changed & 32) last_.returns = static_cast<uint8_t>(
                              arith_decode_symbol(dec, bit_byte_.get(last_.returns)));
        uint32_t r = last_.returns & 7u;
        uint32_t n = (last_.returns >> 3) & 7u;
        uint32_t m = kReturnMap[n][r];
        uint32_t l = return_level(n, r);
        // Skipping the call when nothing changed still gives the right intensity: the return byte,
        // and so m, is the same as before, and last_.intensity already equals last_intensity_[m].
        // Zeroing both in start_chunk makes this hold from the first decoded point.
        if (changed) decode_attributes(dec, changed, m);

        int32_t diff = integer_decode(&dx_, dec, median_x_[m].get(), n == 1);
        // Added as unsigned because signed overflow is undefined in C++; 2147483647 plus 1 has to
        // become -2147483648.
        last_.x = static_cast<int32_t>(static_cast<uint32_t>(last_.x) + static_cast<uint32_t>(diff));
        median_x_[m].add(diff);

        uint32_t k = dx_.k;
        // The size class k left by the x decode picks the context for y, so x must be decoded
        // first. The low bit of k is cleared to make room for the single-return flag: k = 7 with n
        // = 1 gives 1 + 6 = 7, and k = 25 with n = 1 gives 20 + 1 = 21.
        diff = integer_decode(&dy_, dec, median_y_[m].get(),
                              (n == 1) + (k < 20 ? (k & ~1u) : 20));
        last_.y = static_cast<int32_t>(static_cast<uint32_t>(last_.y) + static_cast<uint32_t>(diff));
        median_y_[m].add(diff);

        k = (dx_.k + dy_.k) / 2;
        // Unlike x and y, z is predicted as a whole height, from the last point with the same l,
        // not as a difference from the previous point.
        last_.z = integer_decode(&dz_, dec, last_height_[l], (n == 1) + (k < 18 ? (k & ~1u) : 18));
        last_height_[l] = last_.z;
        *dec_ = local;
        last_.store(out);
    }

    // start_chunk clears these flags, so ask after a chunk's points and before starting the next.
    bool out_of_memory() const override {
        return bit_byte_.failed || classification_.failed || user_data_.failed;
    }

private:
    __attribute__((always_inline)) void decode_attributes(ArithDecoder* dec, uint32_t changed, uint32_t m) {
        if (changed & 16) {
            // The prediction comes from 16 separate histories, but the decoder has only four
            // contexts, so every m from 3 up shares the last one.
            last_.intensity = static_cast<uint16_t>(
                integer_decode(&intensity_, dec, last_intensity_[m], m < 3 ? m : 3));
            last_intensity_[m] = last_.intensity;
        } else {
            // An unset flag means equal to the last intensity stored under this m, which can
            // differ from the previous point's.
            last_.intensity = last_intensity_[m];
        }
        if (changed & 8)
            last_.classification = static_cast<uint8_t>(
                arith_decode_symbol(dec, classification_.get(last_.classification)));
        if (changed & 4) {
            // Each value of the scan direction bit has its own model. The symbol is a difference
            // modulo 256: 250 on a last angle of 10 gives 260, which folds to 4, a step of -6.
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
    // Indexed by the distance between return number and count; both are three-bit values, so it is
    // at most 7.
    int32_t last_height_[8]{};
    ArithModel changed_{};
    ArithModel scan_angle_[2]{};
    bool created_ics_ = false;
    IntegerDecoder intensity_{}, source_{}, dx_{}, dy_{}, dz_{};
    ByteContextModels bit_byte_, classification_, user_data_;
};

// Picks the middle value with at most three comparisons; {4, 9, 6} gives 6, and ties such as {0,
// 0, 7} give 0.
int32_t median3(const int32_t* d) {
    if (d[0] < d[1]) {
        if (d[1] < d[2]) return d[1];
        if (d[0] < d[2]) return d[2];
        return d[0];
    }
    if (d[0] < d[2]) return d[0];
    if (d[1] < d[2]) return d[2];
    return d[1];
}

// Version 1 reads the coordinates first and the change flags after them, and predicts x and y
// steps from the last three steps whatever the return number.
class Point10V1 final : public ItemDecoder {
public:
    int create() {
        if (!arith_model_create(&changed_, 64)) return 0;
        IntegerDecoder* ics[] = {&dx_, &dy_, &dz_, &intensity_, &scan_angle_, &source_};
        static constexpr uint32_t args[][3] = {{32, 1, 0},  {32, 20, 0}, {32, 20, 0},
                                               {16, 1, 0},  {8, 2, 0},   {16, 1, 0}};
        if (!create_all(ics, args, 6)) return 0;
        created_ics_ = true;
        return bit_byte_.create() && classification_.create() && user_data_.create();
    }
    ~Point10V1() override {
        arith_model_free(&changed_);
        if (created_ics_) {
            for (IntegerDecoder* ic : {&dx_, &dy_, &dz_, &intensity_, &scan_angle_, &source_})
                integer_decoder_free(ic);
        }
        bit_byte_.free();
        classification_.free();
        user_data_.free();
    }

    void start_chunk(const uint8_t* first, ArithDecoder* dec) override {
        dec_ = dec;
        for (int i = 0; i < 3; i++) last_dx_[i] = last_dy_[i] = 0;
        incr_ = 0;
        arith_model_reset(&changed_);
        for (IntegerDecoder* ic : {&dx_, &dy_, &dz_, &intensity_, &scan_angle_, &source_})
            integer_decoder_reset(ic);
        bit_byte_.start_chunk();
        classification_.start_chunk();
        user_data_.start_chunk();
        last_.load(first);
    }

    void decode(uint8_t* out, uint32_t* context) override {
        (void)context;
        ArithDecoder* dec = dec_;
        // Work goes on in a copy so that last_ keeps the previous record, which the predictions
        // and model choices below still need.
        Point10 p = last_;
        int32_t x_diff = integer_decode(&dx_, dec, median3(last_dx_), 0);
        p.x = static_cast<int32_t>(static_cast<uint32_t>(p.x) + static_cast<uint32_t>(x_diff));
        uint32_t k = dx_.k;
        int32_t y_diff = integer_decode(&dy_, dec, median3(last_dy_), k < 19 ? k : 19);
        p.y = static_cast<int32_t>(static_cast<uint32_t>(p.y) + static_cast<uint32_t>(y_diff));
        // Averages the uncapped classes, and the cap is applied only when choosing the context.
        // With 30 for x and 4 for y this gives 17; capping x at 19 first would give 11.
        k = (k + dy_.k) / 2;
        p.z = integer_decode(&dz_, dec, last_.z, k < 19 ? k : 19);

        // The top two flags are swapped compared with version 2: here 32 is intensity and 16 is
        // the return byte.
        uint32_t changed = arith_decode_symbol(dec, &changed_);
        if (changed & 32)
            p.intensity = static_cast<uint16_t>(integer_decode(&intensity_, dec, last_.intensity, 0));
        if (changed & 16)
            p.returns = static_cast<uint8_t>(arith_decode_symbol(dec, bit_byte_.get(last_.returns)));
        if (changed & 8)
            p.classification = static_cast<uint8_t>(
                arith_decode_symbol(dec, classification_.get(last_.classification)));
        if (changed & 4)
            p.scan_angle = static_cast<uint8_t>(
                integer_decode(&scan_angle_, dec, last_.scan_angle, k < 3 ? 1 : 0));
        if (changed & 2)
            p.user_data = static_cast<uint8_t>(
                arith_decode_symbol(dec, user_data_.get(last_.user_data)));
        if (changed & 1)
            p.source = static_cast<uint16_t>(integer_decode(&source_, dec, last_.source, 0));

        // The newest step overwrites the oldest, so the three slots always hold the last three
        // steps, or zeros early in a chunk.
        last_dx_[incr_] = x_diff;
        last_dy_[incr_] = y_diff;
        incr_ = incr_ == 2 ? 0 : incr_ + 1;
        last_ = p;
        p.store(out);
    }

    bool out_of_memory() const override {
        return bit_byte_.failed || classification_.failed || user_data_.failed;
    }

private:
    ArithDecoder* dec_ = nullptr;
    Point10 last_{};
    int32_t last_dx_[3]{};
    int32_t last_dy_[3]{};
    int incr_ = 0;
    ArithModel changed_{};
    bool created_ics_ = false;
    IntegerDecoder dx_{}, dy_{}, dz_{}, intensity_{}, scan_angle_{}, source_{};
    ByteContextModels bit_byte_, classification_, user_data_;
};

}  // namespace

ItemDecoder* create_point10_decoder(uint16_t version) {
    // Only version 1 selects the older coding; every other number gets version 2, so unsupported
    // versions have to be turned away before this call.
    if (version == 1) return make_item_decoder<Point10V1>();
    return make_item_decoder<Point10V2>();
}

}  // namespace vork::laz
