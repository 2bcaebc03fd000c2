// Fuzz target: the LAZ reader on arbitrary bytes. A file that opens decodes
// (or is refused with a reason) the same way on one thread and on two, and
// chunk by chunk; a refused file gives a reason. Files whose records would
// take more than 64 MiB are only opened: their allocation is the caller's.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/fault.h"
#include "points/laz/laz_reader.h"

namespace {

constexpr uint64_t kMaxRecordBytes = 64ull << 20;

using namespace vork::laz;

// Decodes chunk by chunk with one worker; 1 when every chunk decoded.
int decode_by_chunk(const LazReader* reader, uint8_t* records) {
    LazWorker worker;
    char error[512] = "";
    if (!laz_worker_create(&worker, reader, want_all, error, sizeof error)) return 0;
    int ok = 1;
    for (uint64_t k = 0; k < reader->info.chunk_count && ok; k++) {
        uint8_t* out = records + reader->chunks[k].first_point * reader->info.record_length;
        ok = laz_decode_chunk(reader, &worker, k, out, error, sizeof error);
        if (!ok && error[0] == '\0') std::abort();
    }
    laz_worker_free(&worker);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LazSource source;
    laz_memory_source(data, size, &source);
    LazReader reader;
    char error[512] = "";
    if (!laz_reader_open(&reader, &source, "fuzz.laz", error, sizeof error)) {
        if (error[0] == '\0' || reader.chunks != nullptr) std::abort();
        return 0;
    }
    uint64_t bytes = reader.info.point_count * reader.info.record_length;
    if (reader.info.point_count <= kMaxRecordBytes && bytes <= kMaxRecordBytes) {
        uint8_t* one = static_cast<uint8_t*>(vork::vork_calloc(bytes ? bytes : 1, 1));
        uint8_t* two = static_cast<uint8_t*>(vork::vork_calloc(bytes ? bytes : 1, 1));
        uint8_t* by_chunk = static_cast<uint8_t*>(vork::vork_calloc(bytes ? bytes : 1, 1));
        if (one && two && by_chunk) {
            int ok1 = laz_decode_all(&reader, 1, want_all, one, error, sizeof error);
            if (!ok1 && error[0] == '\0') std::abort();
            int ok2 = laz_decode_all(&reader, 2, want_all, two, error, sizeof error);
            int ok3 = decode_by_chunk(&reader, by_chunk);
            if (ok1 != ok2 || ok1 != ok3) std::abort();
            if (ok1 && (std::memcmp(one, two, bytes) != 0 || std::memcmp(one, by_chunk, bytes) != 0))
                std::abort();
        }
        vork::vork_free(one);
        vork::vork_free(two);
        vork::vork_free(by_chunk);
    }
    laz_reader_close(&reader);
    return 0;
}
