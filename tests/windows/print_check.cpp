// Formats a fixed series of doubles the way the library's report and grid
// file do ("%.3f"), plus finer formats, so that the output of a Windows
// build can be compared byte for byte with a glibc build of this same file.
// The Windows C runtime's conversion of doubles to decimal runs partly on
// the x87 unit; this shows that it prints the digits glibc prints. The
// series: halfway cases at three decimals (k / 2^n), and bit patterns from a
// fixed generator over the exponents of survey values.
//   print_check [pc53]
// pc53 (32-bit Windows): first set the x87 precision to 53 bits, as hosts
// built with Microsoft's compiler run; mingw's start-up leaves 64 bits.
#include <cstdint>
#include <cstdio>
#include <cstring>
#if defined(_WIN32) && defined(__i386__)
#include <float.h>
#endif

namespace {

uint64_t next_bits(uint64_t* state) {
    uint64_t x = *state;
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    *state = x;
    return x;
}

double from_bits(uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void print_value(double value) {
    std::printf("%.3f %.6f %.17g %.3f\n", value, value, value, -value);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "pc53") == 0) {
#if defined(_WIN32) && defined(__i386__)
        _controlfp(_PC_53, _MCW_PC);
#endif
    }
    for (int n = 1; n <= 12; ++n)
        for (int k = 0; k < 4096; k += 7) print_value(static_cast<double>(k) / (1 << n));
    uint64_t state = 0x9e3779b97f4a7c15ull;
    for (int i = 0; i < 100000; ++i) {
        uint64_t bits = next_bits(&state);
        // Exponents from 2^-30 to 2^33: millimetres to thousands of kilometres.
        uint64_t exponent = 1023 - 30 + (bits >> 52) % 64;
        print_value(from_bits((bits & 0x000fffffffffffffull) | (exponent << 52)));
    }
    std::printf("%d %3d %15d %.3f %.3f\n", INT32_MIN, 7, 123456789, 0.0, -0.0);
    return 0;
}
