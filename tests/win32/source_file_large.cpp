// Built for 32-bit Windows and run under wine: the point sources' file
// handle measures, skips into and seeks within a file of 3 GiB (sparse: only
// its last 8 bytes are written) where `long` and `void*` are 32 bits.
#include <cstdio>
#include <cstring>

#include "points/point_source_file.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const char* path = argv[1];
    const long long end = (3LL << 30) + 8;
    FILE* out = std::fopen(path, "wb");
    if (!out || !vork::stream_seek64(out, end - 8, SEEK_SET) || std::fwrite("far end!", 1, 8, out) != 8) {
        std::puts("cannot write the large file");
        return 2;
    }
    std::fclose(out);
    FILE* in = std::fopen(path, "rb");
    vork::SourceFile file;
    char got[9] = {};
    int ok = in && vork::source_file_open(&file, in) && file.size == end &&
             vork::source_file_skip_to(&file, end - 8) && vork::source_file_read(&file, got, 8) == 8 &&
             std::memcmp(got, "far end!", 8) == 0 && vork::source_file_seek(&file, 16) &&
             vork::source_file_seek(&file, end - 4) && vork::source_file_read(&file, got, 4) == 4 &&
             std::memcmp(got, "end!", 4) == 0 && vork::source_file_remaining(&file) == 0;
    std::printf("pointer %u bytes, long %u bytes, size %lld: %s\n", static_cast<unsigned>(sizeof(void*)),
                static_cast<unsigned>(sizeof(long)), in ? static_cast<long long>(file.size) : -1LL,
                ok ? "read at its end" : "FAILED");
    if (in) std::fclose(in);
    std::remove(path);
    return ok ? 0 : 1;
}
