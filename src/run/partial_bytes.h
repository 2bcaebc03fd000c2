// Little-endian encoding of the partial's fields, shared by its writer and
// reader so that both agree on every byte.
#pragma once
#include <cstdint>
#include <cstring>

namespace vork {

constexpr char kPartialMagic[8] = {'V', 'O', 'R', 'K', 'P', 'A', 'R', 'T'};
constexpr char kPartialEndMagic[4] = {'V', 'E', 'N', 'D'};
// from, to, entry count (int64 each), list checksum, end magic, CRC-32.
constexpr size_t kPartialTrailerSize = 8 * 3 + 4 + 4 + 4;

enum PartialTag : uint8_t {
    kTagMissing = 'M',
    kTagFile = 'F',
    kTagSquare = 'S',
    kTagEnd = 'Z',
};

inline void encode_u32(unsigned char* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void encode_u64(unsigned char* out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline uint32_t decode_u32(const unsigned char* in) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(in[i]) << (8 * i);
    return v;
}
inline uint64_t decode_u64(const unsigned char* in) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(in[i]) << (8 * i);
    return v;
}
inline uint64_t double_bits(double d) {
    uint64_t v;
    std::memcpy(&v, &d, sizeof v);
    return v;
}
inline double bits_double(uint64_t v) {
    double d;
    std::memcpy(&d, &v, sizeof d);
    return d;
}
inline uint32_t float_bits(float f) {
    uint32_t v;
    std::memcpy(&v, &f, sizeof v);
    return v;
}
inline float bits_float(uint32_t v) {
    float f;
    std::memcpy(&f, &v, sizeof f);
    return f;
}

}  // namespace vork
