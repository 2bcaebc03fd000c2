// Fuzz target: the LAZ reader on arbitrary bytes. A file that opens has
// chunks that hold exactly the header's points, one after another, and
// decodes (or is refused with a reason) the same way on one thread and on
// two, and chunk by chunk (a file without a chunk table decodes only in
// order: a chunk asked for alone is refused, with a reason); a refused file
// gives a reason. The bytes then go
// through the point source as a run and `vork info` read them: every point
// the header counts comes out, or the source refuses with a reason. Files
// whose records would take more than 64 MiB are only opened: their
// allocation is the caller's.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/fault.h"
#include "points/laz/laz_reader.h"
#include "points/point_source.h"

namespace {

constexpr uint64_t kMaxRecordBytes = 64ull << 20;

using namespace vork::laz;

// Decodes chunk by chunk with one worker; 1 when every chunk decoded.
int decode_by_chunk(const LazReader* reader, uint8_t* records) {
    LazWorker worker;
    vork::RunError error{};
    if (!laz_worker_create(&worker, reader, want_all, &error)) return 0;
    int ok = 1;
    for (uint64_t k = 0; k < reader->info.chunk_count && ok; k++) {
        uint8_t* out = records + reader->chunks[k].first_point * reader->info.record_length;
        ok = laz_decode_chunk(reader, &worker, k, out, &error);
        if (!ok && error.text[0] == '\0') std::abort();
    }
    laz_worker_free(&worker);
    return ok;
}

// The chunks of an opened reader follow one another from point 0 and hold
// the header's point count between them: a count that does not add up is
// refused at open, never handed on.
void check_chunks_cover_points(const LazReader* reader) {
    uint64_t next = 0;
    for (uint64_t k = 0; k < reader->info.chunk_count; k++) {
        if (reader->chunks[k].first_point != next || reader->chunks[k].point_count == 0) std::abort();
        next += reader->chunks[k].point_count;
    }
    if (next != reader->info.point_count) std::abort();
}

// The point source over the bytes: the whole file at once on two threads
// (as a run loads it), and in batches with the extras (as `vork info
// --gps-gap` reads it). Each hands out exactly the header's points or fails
// with a reason.
void check_point_source(const uint8_t* data, size_t size) {
    for (int batches = 0; batches < 2; batches++) {
        FILE* stream = fmemopen(const_cast<uint8_t*>(data), size, "rb");
        if (!stream) return;
        vork::PointSource source;
        vork::RunError error{};
        if (!vork::point_source_open(&source, stream, &error)) {
            if (error.text[0] == '\0') std::abort();
        } else if (source.header.point_count <= kMaxRecordBytes / sizeof(vork::PointRecord)) {
            uint64_t count = source.header.point_count;
            uint64_t got = 0;
            int ok = 1;
            if (!batches) {
                vork::PointRecord* records = nullptr;
                ok = vork::point_source_read_all(&source, &records, 2);
                if (ok) got = count;
                vork::vork_free(records);
            } else {
                std::vector<vork::PointRecord> records(4096);
                std::vector<vork::PointExtras> extras(4096);
                for (size_t n = 1; ok && n > 0; got += n)
                    ok = vork::point_source_fill_extras(&source, records.data(), extras.data(),
                                                        records.size(), &n);
            }
            if (ok ? got != count || source.points_done != count : error.text[0] == '\0') std::abort();
        }
        vork::point_source_close(&source);
        std::fclose(stream);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LazSource source;
    laz_memory_source(data, size, &source);
    LazReader reader;
    vork::RunError error{};
    if (!laz_reader_open(&reader, &source, "fuzz.laz", &error)) {
        if (error.text[0] == '\0' || reader.chunks != nullptr) std::abort();
        if (size > 0) check_point_source(data, size);
        return 0;
    }
    check_chunks_cover_points(&reader);
    uint64_t bytes = reader.info.point_count * reader.info.record_length;
    if (reader.info.point_count <= kMaxRecordBytes && bytes <= kMaxRecordBytes) {
        uint8_t* one = static_cast<uint8_t*>(vork::vork_calloc(bytes ? bytes : 1, 1));
        uint8_t* two = static_cast<uint8_t*>(vork::vork_calloc(bytes ? bytes : 1, 1));
        uint8_t* by_chunk = static_cast<uint8_t*>(vork::vork_calloc(bytes ? bytes : 1, 1));
        if (one && two && by_chunk) {
            int ok1 = laz_decode_all(&reader, 1, want_all, one, &error);
            if (!ok1 && error.text[0] == '\0') std::abort();
            int ok2 = laz_decode_all(&reader, 2, want_all, two, &error);
            int ok3 = decode_by_chunk(&reader, by_chunk);
            // Refused chunk by chunk, with the reason decode_by_chunk checks.
            if (reader.sequential && ok3 && reader.info.chunk_count > 0) std::abort();
            bool by_chunks = !reader.sequential;
            if (ok1 != ok2 || (by_chunks && ok1 != ok3)) std::abort();
            if (ok1 && (std::memcmp(one, two, bytes) != 0 || (by_chunks && std::memcmp(one, by_chunk, bytes) != 0)))
                std::abort();
        }
        vork::vork_free(one);
        vork::vork_free(two);
        vork::vork_free(by_chunk);
    }
    laz_reader_close(&reader);
    if (size > 0) check_point_source(data, size);
    return 0;
}
