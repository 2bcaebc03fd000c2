// Decoder of version 1 of POINT10 (version 2 is in laz_items_v2.h).
// Each keeps the previous record's item and the contexts the encoder kept;
// the predictions and context choices are part of the compressed format and
// follow the encoder exactly. Every sum wraps as the encoder's did.
#include <cstdio>
#include <cstring>

#include "points/laz/laz_integer.h"
#include "points/laz/laz_items_v12.h"
#include "points/laz/laz_items_v2.h"

namespace vork::laz {

namespace {

using v2::ByteContextModels;
using v2::Point10;
using v2::create_all;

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
        Point10 p = last_;
        int32_t x_diff = integer_decode(&dx_, dec, median3(last_dx_), 0);
        p.x = static_cast<int32_t>(static_cast<uint32_t>(p.x) + static_cast<uint32_t>(x_diff));
        uint32_t k = dx_.k;
        int32_t y_diff = integer_decode(&dy_, dec, median3(last_dy_), k < 19 ? k : 19);
        p.y = static_cast<int32_t>(static_cast<uint32_t>(p.y) + static_cast<uint32_t>(y_diff));
        k = (k + dy_.k) / 2;
        p.z = integer_decode(&dz_, dec, last_.z, k < 19 ? k : 19);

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
    if (version == 1) return make_item_decoder<Point10V1>();
    return make_item_decoder<v2::Point10V2>();
}

}  // namespace vork::laz
