// Integer and conversion helpers that give every operation the result of the
// home platform (32-bit two's complement, x87/SSE conversion) without relying
// on undefined behaviour.
#pragma once
#include <cmath>
#include <cstdint>

namespace vork {

// int32 subtraction, addition and negation that wrap modulo 2^32.
inline int32_t wrap_sub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t wrap_add(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wrap_neg(int32_t a) {
    return static_cast<int32_t>(0u - static_cast<uint32_t>(a));
}

// Truncation toward zero of a double to int32. A value whose truncation lies
// outside int32, and NaN, give INT32_MIN, as the hardware conversion does.
inline int32_t trunc_to_int32(double x) {
    if (!(x > -2147483649.0 && x < 2147483648.0)) return INT32_MIN;
    return static_cast<int32_t>(x);
}

// Conversions between int64 and double through int32 halves of 30 bits:
// the direct conversions take x87 instructions on 32-bit x86, which round
// differently from SSE2; int32 conversions are SSE2 ones. int64_to_double
// gives the correctly rounded double of any value below 2^61 in magnitude
// (one rounding, of an exact sum); whole_double_to_int64 takes a whole
// double below 2^52 in magnitude exactly.
inline double int64_to_double(int64_t value) {
    int64_t high = value >> 30;                       // floor division by 2^30
    int64_t low = value - high * 1073741824;          // 0 ... 2^30 - 1
    return static_cast<double>(static_cast<int32_t>(high)) * 1073741824.0 +
           static_cast<double>(static_cast<int32_t>(low));
}
inline int64_t whole_double_to_int64(double whole) {
    double high = std::floor(whole / 1073741824.0);  // exact for a whole value below 2^52
    double low = whole - high * 1073741824.0;        // 0 ... 2^30 - 1, exact
    return static_cast<int64_t>(static_cast<int32_t>(high)) * 1073741824 + static_cast<int32_t>(low);
}

// Checked size arithmetic: 1 and the result when it fits, 0 on overflow.
inline int mul_size(uint64_t a, uint64_t b, uint64_t* out) {
    return __builtin_mul_overflow(a, b, out) ? 0 : 1;
}
inline int add_size(uint64_t a, uint64_t b, uint64_t* out) {
    return __builtin_add_overflow(a, b, out) ? 0 : 1;
}

}  // namespace vork
