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

// Checked size arithmetic: 1 and the result when it fits, 0 on overflow.
inline int mul_size(uint64_t a, uint64_t b, uint64_t* out) {
    return __builtin_mul_overflow(a, b, out) ? 0 : 1;
}
inline int add_size(uint64_t a, uint64_t b, uint64_t* out) {
    return __builtin_add_overflow(a, b, out) ? 0 : 1;
}

}  // namespace vork
