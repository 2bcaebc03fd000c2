// A LAZ file's bytes decoded whole through the reader, for the decoder's
// tests: what the reader found, the chunks' first points and the records.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "points/laz/laz_reader.h"

namespace vork_test {

struct LazDecoded {
    bool ok = false;
    std::string error;
    vork::laz::LazInfo info{};
    std::vector<uint64_t> chunk_starts;  // first point of each chunk
    std::vector<uint8_t> records;
};

// Decodes `bytes` (named `name` in reasons) on `threads` threads, the
// fields `wanted` (WantedField bits).
inline LazDecoded decode_laz(const std::vector<uint8_t>& bytes, const char* name, uint32_t threads,
                             uint32_t wanted) {
    LazDecoded d;
    vork::laz::LazSource source;
    vork::laz::laz_memory_source(bytes.data(), bytes.size(), &source);
    vork::laz::LazReader reader;
    vork::RunError error{};
    if (!vork::laz::laz_reader_open(&reader, &source, name, &error)) {
        d.error = error.text;
        return d;
    }
    d.info = reader.info;
    for (uint64_t k = 0; k < reader.info.chunk_count; k++) d.chunk_starts.push_back(reader.chunks[k].first_point);
    // One byte more, so that an empty file still has a buffer.
    d.records.resize(reader.info.point_count * reader.info.record_length + 1);
    d.ok = vork::laz::laz_decode_all(&reader, threads, wanted, d.records.data(), &error);
    d.records.pop_back();
    d.error = error.text;
    vork::laz::laz_reader_close(&reader);
    return d;
}

}  // namespace vork_test
