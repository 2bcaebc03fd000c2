// Layered LAZ chunks (point formats 6 to 10) beyond the exact full decode of
// the shared files (laz_decode_test.cpp): the fast mode (x, y, z,
// classification, point source ID only) gives exactly those fields and leaves
// every other field at its chunk's first point's value, and gives the
// twinless files' header bounds and return counts; damaged layer sizes are
// refused with a reason naming the chunk; items versions 3 and 4 follow
// scanner channel switches as each version does.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "points/laz/laz_items14.h"
#include "file_bytes.h"
#include "laz_decoded.h"
#include "points/laz/laz_reader.h"

namespace {

using vork::laz::LazReader;
using vork::laz::LazSource;
using vork_test::read_bytes;
using vork_test::u16;
using vork_test::u32;

const std::string kLazDir = std::string(VORK_SHARED_DIR) + "/data/laz/";
constexpr uint32_t kFastFields = vork::laz::want_run_fields;


using Decoded = vork_test::LazDecoded;
using vork_test::decode_laz;

struct TwinCase {
    const char* laz;
    const char* twin;
    uint8_t point_format;
};

const TwinCase kTwinCases[] = {
    {"1_4_w_evlr.laz", "1_4_w_evlr.las", 6},
    {"simple.copc.laz", "simple.copc.twin.las", 7},  // variable chunks, octree point order
    {"append-bug.laz", "append-bug.twin.las", 8},     // RGB, NIR and three extra bytes
};

class LayeredTwin : public ::testing::TestWithParam<TwinCase> {
protected:
    void SetUp() override {
        laz_ = read_bytes(kLazDir + GetParam().laz);
        las_ = read_bytes(kLazDir + GetParam().twin);
        if (laz_.empty() || las_.empty()) GTEST_SKIP() << "shared LAZ files not found in " << kLazDir;
    }
    const uint8_t* twin_record(uint64_t i, uint32_t length) const {
        return las_.data() + u32(&las_[96]) + i * length;
    }
    std::vector<uint8_t> laz_, las_;
};

// The fast mode decodes the layers of x, y, z, classification and point
// source ID only. Those fields are exact; the return counts and the scanner
// channel come from the first layer, which is always decoded; every field of a
// skipped layer holds its chunk's first point's value.
TEST_P(LayeredTwin, FastModeGivesExactCoordinatesClassesAndSources) {
    Decoded d = decode_laz(laz_, GetParam().laz, 2, kFastFields);
    ASSERT_TRUE(d.ok) << d.error;
    ASSERT_EQ(d.info.point_format, GetParam().point_format);
    uint32_t rl = d.info.record_length;
    ASSERT_EQ(u16(&las_[105]), rl);
    ASSERT_GE(las_.size(), u32(&las_[96]) + d.info.point_count * rl);
    size_t chunk = 0;
    for (uint64_t i = 0; i < d.info.point_count; i++) {
        while (chunk + 1 < d.chunk_starts.size() && d.chunk_starts[chunk + 1] <= i) chunk++;
        const uint8_t* got = &d.records[i * rl];
        const uint8_t* want = twin_record(i, rl);
        const uint8_t* first = twin_record(d.chunk_starts[chunk], rl);
        ASSERT_EQ(0, std::memcmp(got, want, 12)) << "x, y, z of record " << i;
        ASSERT_EQ(got[14], want[14]) << "returns of record " << i;
        ASSERT_EQ(got[15] & 0x30, want[15] & 0x30) << "scanner channel of record " << i;
        ASSERT_EQ(got[16], want[16]) << "classification of record " << i;
        ASSERT_EQ(u16(got + 20), u16(want + 20)) << "point source ID of record " << i;
        ASSERT_EQ(0, std::memcmp(got + 12, first + 12, 2)) << "intensity of record " << i;
        ASSERT_EQ(got[15] & 0xcf, first[15] & 0xcf) << "flags of record " << i;
        ASSERT_EQ(0, std::memcmp(got + 17, first + 17, 3)) << "user data, scan angle of record " << i;
        ASSERT_EQ(0, std::memcmp(got + 22, first + 22, rl - 22)) << "GPS time and later items of record " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(SharedFiles, LayeredTwin, ::testing::ValuesIn(kTwinCases),
                         [](const ::testing::TestParamInfo<TwinCase>& info) {
                             std::string name = info.param.laz;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// Twinless files: the fast mode's bounds and points by return are the
// header's (it decodes the return counts too), and its coordinates, classes
// and sources are the full decode's.
struct HeaderCase {
    const char* laz;
    uint8_t point_format;
};

const HeaderCase kHeaderCases[] = {
    {"extra-byte-blocks-f8.laz", 8},  // 14 chunks, RGB, NIR, extra bytes
    {"fullwave.laz", 10},             // wave packets
};

class LayeredHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(LayeredHeader, FastModeMatchesTheHeaderAndTheFullDecode) {
    std::vector<uint8_t> laz = read_bytes(kLazDir + GetParam().laz);
    if (laz.empty()) GTEST_SKIP() << "shared LAZ files not found in " << kLazDir;
    Decoded full = decode_laz(laz, GetParam().laz, 3, vork::laz::want_all);
    ASSERT_TRUE(full.ok) << full.error;
    ASSERT_EQ(full.info.point_format, GetParam().point_format);
    Decoded fast = decode_laz(laz, GetParam().laz, 1, kFastFields);
    ASSERT_TRUE(fast.ok) << fast.error;
    uint32_t rl = full.info.record_length;
    {
        const Decoded* d = &fast;
        int32_t lo[3] = {INT32_MAX, INT32_MAX, INT32_MAX};
        int32_t hi[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
        uint64_t by_return[16] = {};
        for (uint64_t i = 0; i < d->info.point_count; i++) {
            const uint8_t* r = &d->records[i * rl];
            for (int c = 0; c < 3; c++) {
                int32_t v = static_cast<int32_t>(u32(r + 4 * c));
                lo[c] = std::min(lo[c], v);
                hi[c] = std::max(hi[c], v);
            }
            by_return[r[14] & 15]++;
        }
        for (int c = 0; c < 3; c++) {
            // The header holds the scaled bounds; the stored integers must
            // map onto them (to within rounding of the scaling).
            double scale = d->info.scale[c];
            EXPECT_NEAR(lo[c] * scale + d->info.offset[c], d->info.min[c], scale / 2) << "axis " << c;
            EXPECT_NEAR(hi[c] * scale + d->info.offset[c], d->info.max[c], scale / 2) << "axis " << c;
        }
        for (int r = 1; r <= 15; r++) EXPECT_EQ(by_return[r], d->info.points_by_return[r - 1]) << "return " << r;
        EXPECT_EQ(by_return[0], 0u);
    }
    // The fast mode's coordinates, classes and sources are the full decode's.
    for (uint64_t i = 0; i < full.info.point_count; i++) {
        const uint8_t* a = &full.records[i * rl];
        const uint8_t* b = &fast.records[i * rl];
        ASSERT_TRUE(std::memcmp(a, b, 12) == 0 && a[16] == b[16] && u16(a + 20) == u16(b + 20))
            << "record " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(SharedFiles, LayeredHeader, ::testing::ValuesIn(kHeaderCases),
                         [](const ::testing::TestParamInfo<HeaderCase>& info) {
                             std::string name = info.param.laz;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// The byte offset of layer `layer`'s size in the first chunk of a layered
// file (the sizes follow the raw first record and the point count).
size_t first_chunk_layer_size_at(const std::vector<uint8_t>& laz, uint32_t layer) {
    uint32_t point_data = u32(&laz[96]);
    uint16_t record_length = u16(&laz[105]);
    return point_data + 8 + record_length + 4 + 4 * layer;
}

// A layer that says it holds fewer bytes than its points need: the layers
// after it shift, and some decoder runs out of bytes or the layers no longer
// end where the chunk does. Every such chunk is refused, naming the file and
// the chunk, also where the lie lies in layers the fast mode skips; none
// crashes.
TEST(LayeredDamage, LyingLayerSizesAreRefusedNamingTheChunk) {
    std::vector<uint8_t> original = read_bytes(kLazDir + "append-bug.laz");
    if (original.empty()) GTEST_SKIP() << "shared LAZ files not found in " << kLazDir;
    struct Lie {
        uint32_t layer;   // 0: channel/returns/XY, 1: Z, 2: classes, 8: GPS time, 9: RGB, 10: NIR (the last with bytes)
        double factor;    // the size the layer claims, as a fraction of its true size
    };
    const Lie lies[] = {{0, 0.0}, {0, 0.5}, {1, 0.5}, {2, 0.25}, {8, 0.5}, {9, 0.5}, {10, 0.5}};
    for (const Lie& lie : lies) {
        std::vector<uint8_t> laz = original;
        size_t at = first_chunk_layer_size_at(laz, lie.layer);
        uint32_t size = u32(&laz[at]);
        ASSERT_GT(size, 0u) << "layer " << lie.layer;
        uint32_t claimed = static_cast<uint32_t>(size * lie.factor);
        for (int b = 0; b < 4; b++) laz[at + b] = static_cast<uint8_t>(claimed >> (8 * b));
        for (uint32_t wanted : {static_cast<uint32_t>(vork::laz::want_all), kFastFields}) {
            Decoded d = decode_laz(laz, "lying.laz", 1, wanted);
            EXPECT_FALSE(d.ok) << "layer " << lie.layer << " claimed " << claimed << " of " << size;
            EXPECT_NE(d.error.find("lying.laz"), std::string::npos) << d.error;
            EXPECT_NE(d.error.find("chunk 0"), std::string::npos) << d.error;
        }
    }
}

// Items version 3 and 4 differ only where a point switches back to a scanner
// channel already seen in the chunk: version 3 still predicts the items after
// POINT14 from the previous channel's values there, version 4 from the
// channel's own. First use of a channel copies the previous channel's values.
TEST(LayeredChannels, VersionThreeAndFourPredictFromTheChannelsTheFormatSays) {
    struct Step {
        uint32_t context;
        uint32_t v3_values;  // whose previous values the point uses, version 3
        uint32_t v4_values;
        bool fresh;          // the channel's first use in the chunk
    };
    // The chunk starts on channel 1.
    const Step steps[] = {
        {1, 1, 1, false}, {2, 2, 2, true}, {2, 2, 2, false}, {1, 2, 1, false},
        {1, 1, 1, false}, {3, 3, 3, true}, {2, 3, 2, false}, {0, 0, 0, true},
    };
    for (bool version4 : {false, true}) {
        vork::laz::ChannelSwitch s{};
        s.version4 = version4;
        vork::laz::channel_switch_start(&s, 1);
        uint32_t previous = 1;
        for (const Step& step : steps) {
            bool fresh;
            uint32_t from;
            uint32_t values = vork::laz::channel_switch_follow(&s, step.context, &fresh, &from);
            EXPECT_EQ(values, version4 ? step.v4_values : step.v3_values)
                << "context " << step.context << (version4 ? " version 4" : " version 3");
            EXPECT_EQ(fresh, step.fresh) << "context " << step.context;
            EXPECT_EQ(from, previous);
            EXPECT_EQ(s.current, step.context);
            previous = step.context;
        }
    }
}

// The median predictor, written with selects, against the encoder's
// predictor written out with branches: the same five values and the same
// alternation after every addition, for small differences (many ties) and
// for any 32-bit values.
TEST(LayeredMedian, SelectsAgreeWithTheBranchingPredictor) {
    struct Branching {
        int32_t v[5] = {0, 0, 0, 0, 0};
        bool high = true;
        void add(int32_t x) {
            int32_t* a = v;
            if (high) {
                if (x < a[2]) {
                    a[4] = a[3];
                    a[3] = a[2];
                    if (x < a[0]) { a[2] = a[1]; a[1] = a[0]; a[0] = x; }
                    else if (x < a[1]) { a[2] = a[1]; a[1] = x; }
                    else a[2] = x;
                } else {
                    if (x < a[3]) { a[4] = a[3]; a[3] = x; }
                    else a[4] = x;
                    high = false;
                }
            } else {
                if (a[2] < x) {
                    a[0] = a[1];
                    a[1] = a[2];
                    if (a[4] < x) { a[2] = a[3]; a[3] = a[4]; a[4] = x; }
                    else if (a[3] < x) { a[2] = a[3]; a[3] = x; }
                    else a[2] = x;
                } else {
                    if (a[1] < x) { a[0] = a[1]; a[1] = x; }
                    else a[0] = x;
                    high = true;
                }
            }
        }
    };
    uint64_t state = 12345;
    auto next = [&state]() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 32);
    };
    for (int run = 0; run < 2000; run++) {
        Branching reference;
        vork::laz::Median5 m;
        vork::laz::median5_reset(&m);
        int32_t spread = 1 + run % 9;
        for (int i = 0; i < 100; i++) {
            int32_t x = run % 4 == 0 ? static_cast<int32_t>(next())
                                     : static_cast<int32_t>(next() % (2 * spread + 1)) - spread;
            reference.add(x);
            vork::laz::median5_add(&m, x);
            for (int k = 0; k < 5; k++) ASSERT_EQ(m.values[k], reference.v[k]) << "run " << run << ", value " << i;
            ASSERT_EQ(m.high, reference.high) << "run " << run << ", value " << i;
        }
    }
}

// A layered item with a version other than 3 or 4, or a size its type does
// not have, is refused when the decoders are made.
TEST(LayeredItems, UnknownVersionsAndWrongSizesAreRefused) {
    using vork::laz::Item;
    using vork::laz::ItemType;
    const Item bad[] = {
        {ItemType::point14, 30, 2}, {ItemType::point14, 30, 5}, {ItemType::point14, 20, 3},
        {ItemType::rgb14, 8, 3},    {ItemType::rgbnir14, 6, 4}, {ItemType::wavepacket14, 28, 3},
        {ItemType::byte14, 0, 3},   {ItemType::point10, 20, 3},
    };
    for (const Item& item : bad) {
        vork::RunError reason{};
        vork::laz::ItemDecoder* d =
            vork::laz::create_layered_item_decoder(item, vork::laz::want_all, &reason);
        EXPECT_EQ(d, nullptr) << "type " << unsigned(item.type) << " size " << item.size;
        EXPECT_NE(reason.text[0], '\0');
        EXPECT_EQ(reason.code, VORK_ERROR_POINT_FILE);
        vork::laz::destroy_item_decoder(d);
    }
    const Item good[] = {{ItemType::point14, 30, 4}, {ItemType::byte14, 7, 4}, {ItemType::wavepacket14, 29, 3}};
    for (const Item& item : good) {
        vork::RunError reason{};
        vork::laz::ItemDecoder* d =
            vork::laz::create_layered_item_decoder(item, vork::laz::want_all, &reason);
        EXPECT_NE(d, nullptr) << reason.text;
        vork::laz::destroy_item_decoder(d);
    }
}

}  // namespace

#ifdef VORK_FAULT_INJECTION
#include "base/fault.h"

namespace {

// Every allocation of making a layered item decoder, made to fail in turn:
// the decoder is not made, the reason says so, and (in the sanitizer build)
// nothing leaks.
TEST(LayeredFaults, EveryCreationFailureIsReportedAndReleased) {
    using vork::laz::Item;
    using vork::laz::ItemType;
    const Item items[] = {{ItemType::point14, 30, 3}, {ItemType::rgb14, 6, 3}, {ItemType::rgbnir14, 8, 4},
                          {ItemType::wavepacket14, 29, 3}, {ItemType::byte14, 5, 3}};
    for (const Item& item : items) {
        vork::RunError reason{};
        vork::fault_arm(1000000);
        vork::laz::ItemDecoder* d = vork::laz::create_layered_item_decoder(item, vork::laz::want_all, &reason);
        long calls = vork::fault_calls();
        vork::fault_arm(0);
        ASSERT_NE(d, nullptr) << reason.text;
        vork::laz::destroy_item_decoder(d);
        for (long n = 1; n <= calls; n++) {
            vork::clear_run_error(&reason);
            vork::fault_arm(n);
            d = vork::laz::create_layered_item_decoder(item, vork::laz::want_all, &reason);
            vork::fault_arm(0);
            EXPECT_EQ(d, nullptr) << "type " << unsigned(item.type) << ", allocation " << n;
            EXPECT_NE(std::string(reason.text).find("out of memory"), std::string::npos) << reason.text;
            EXPECT_EQ(reason.code, VORK_ERROR_MEMORY);
            vork::laz::destroy_item_decoder(d);
        }
    }
}

// POINT14, WAVEPACKET14 and BYTE14 make a channel's models when the channel
// first appears in a chunk. Each allocation there, made to fail in turn,
// stops the item: it reports out of memory (and a damaged chunk), writes the
// first point's values instead of decoding, and releases what it took; the
// next chunk start tries again.
TEST(LayeredFaults, ChannelModelsFailingAtAChunkStartAreReported) {
    using vork::laz::Item;
    using vork::laz::ItemType;
    const Item items[] = {{ItemType::point14, 30, 3}, {ItemType::wavepacket14, 29, 4}, {ItemType::byte14, 3, 3}};
    std::vector<uint8_t> bytes(256, 0x5a);
    std::vector<vork::laz::LayerBytes> layers;
    for (int l = 0; l < 9; l++) layers.push_back({bytes.data() + 16 * l, l == 6 ? 0u : 16u});
    std::vector<uint8_t> first(30);
    for (size_t i = 0; i < first.size(); i++) first[i] = static_cast<uint8_t>(3 * i + 1);
    first[15] = 0x20;  // scanner channel 2
    for (const Item& item : items) {
        vork::RunError reason{};
        vork::laz::ItemDecoder* d = vork::laz::create_layered_item_decoder(item, vork::laz::want_all, &reason);
        ASSERT_NE(d, nullptr) << reason.text;
        uint32_t context = 2;
        vork::fault_arm(1000000);
        d->start_layers(first.data(), layers.data(), &context);
        long calls = vork::fault_calls();
        vork::fault_arm(0);
        EXPECT_FALSE(d->out_of_memory());
        ASSERT_GT(calls, 0) << "type " << unsigned(item.type);
        vork::laz::destroy_item_decoder(d);
        for (long n = 1; n <= calls; n++) {
            d = vork::laz::create_layered_item_decoder(item, vork::laz::want_all, &reason);
            ASSERT_NE(d, nullptr) << reason.text;
            context = 2;
            vork::fault_arm(n);
            d->start_layers(first.data(), layers.data(), &context);
            vork::fault_arm(0);
            EXPECT_TRUE(d->out_of_memory()) << "type " << unsigned(item.type) << ", allocation " << n;
            EXPECT_TRUE(d->ran_past_end());
            std::vector<uint8_t> out(item.size);
            d->decode(out.data(), &context);
            EXPECT_EQ(0, std::memcmp(out.data(), first.data(), item.size)) << "type " << unsigned(item.type);
            // The next chunk makes the models.
            context = 2;
            d->start_layers(first.data(), layers.data(), &context);
            EXPECT_FALSE(d->out_of_memory()) << "type " << unsigned(item.type) << ", allocation " << n;
            vork::laz::destroy_item_decoder(d);
        }
    }
}

}  // namespace
#endif
