// Plain LAS output of a LAZ file. The header and VLR bytes are copied from
// the file with only the fields that change rewritten (point format bits,
// VLR count, point data offset, EVLR and waveform offsets), so every field
// this code does not know survives unchanged. Chunks are decoded a batch at a
// time, one per thread, and written in file order.
#include "points/laz/laz_plain.h"

#include <cstring>
#include <new>
#include <thread>

#include "base/fault.h"
#include "base/las_header.h"
#include "base/le_bytes.h"

namespace vork::laz {

namespace {

unsigned long long ull(uint64_t v) { return static_cast<unsigned long long>(v); }

int write_bytes(FILE* out, const void* bytes, uint64_t size) {
    return size == 0 || std::fwrite(bytes, 1, size, out) == size;
}

// Copies [offset, offset + size) of the source to `out` through `buffer`.
int copy_range(const LazReader* reader, uint64_t offset, uint64_t size, FILE* out,
               uint8_t* buffer, uint64_t capacity) {
    while (size > 0) {
        uint64_t n = size < capacity ? size : capacity;
        if (!laz_source_read(&reader->source, offset, buffer, n) || !write_bytes(out, buffer, n))
            return 0;
        offset += n;
        size -= n;
    }
    return 1;
}

int read_source(void* handle, uint64_t offset, void* buffer, size_t size) {
    return laz_source_read(static_cast<const LazSource*>(handle), offset, buffer, size);
}

// How many bytes the EVLRs take from their start; 0 when one does not fit
// the file.
int measure_evlrs(const LazReader* reader, uint64_t* size) {
    const LazInfo* info = &reader->info;
    *size = 0;
    if (info->evlr_count == 0 || info->evlr_start == 0) return 1;
    LasHeader header{};
    header.point_data_offset = info->point_data_offset;
    header.evlr_start = info->evlr_start;
    header.evlr_count = info->evlr_count;
    LasRecordList list;
    las_evlr_list(&header, reader->source.size, &list);
    LasBytes bytes = {const_cast<LazSource*>(&reader->source), read_source};
    LasRecord record;
    LasRecordStep step;
    while ((step = las_next_record(&list, &bytes, &record)) == LasRecordStep::kRecord) {
    }
    if (step != LasRecordStep::kEnd) return 0;
    *size = list.next - info->evlr_start;
    return 1;
}

// The header with the fields that change in the plain file.
int write_header(const LazReader* reader, FILE* out, uint64_t points_end, RunError* error) {
    const LazInfo* info = &reader->info;
    uint8_t* header = static_cast<uint8_t*>(vork_malloc(info->header_size));
    if (!header) return set_run_error(error, VORK_ERROR_MEMORY, "%sout of memory", reader->prefix);
    if (!laz_source_read(&reader->source, 0, header, info->header_size)) {
        vork_free(header);
        return set_run_error(error, VORK_ERROR_POINT_FILE, "%scannot read the LAS header", reader->prefix);
    }
    uint64_t offset = info->point_data_offset - info->laszip_vlr_size;
    header[104] = info->point_format;
    put_u32(header + 100, info->vlr_count - 1);
    put_u32(header + 96, static_cast<uint32_t>(offset));
    // Offsets of what follows the points move with the end of the points.
    uint64_t old_end = info->evlr_start;
    if (info->version_minor >= 3 && info->header_size >= 235) {
        uint64_t waveform = get_u64(header + 227);
        if (old_end && waveform >= old_end) put_u64(header + 227, waveform - old_end + points_end);
    }
    if (info->version_minor >= 4 && info->header_size >= 375 && info->evlr_count && old_end)
        put_u64(header + 235, points_end);
    int ok = write_bytes(out, header, info->header_size);
    vork_free(header);
    return ok ? 1 : set_run_error(error, VORK_ERROR_OUTPUT, "cannot write the LAS header");
}

// Decodes the chunks a batch at a time, one per thread, and writes each
// batch in order.
int write_points(const LazReader* reader, FILE* out, uint32_t threads, RunError* error) {
    const LazInfo* info = &reader->info;
    uint64_t chunks = info->chunk_count;
    if (chunks == 0) return 1;
    if (reader->sequential) threads = 1;
    if (threads < 1) threads = 1;
    if (threads > chunks) threads = static_cast<uint32_t>(chunks);
    if (threads > 64) threads = 64;
    uint64_t most = laz_most_points_at_once(reader);
    uint64_t per = 0;
    if (__builtin_mul_overflow(most, info->record_length, &per))
        return set_run_error(error, VORK_ERROR_MEMORY, "%sout of memory for %llu points", reader->prefix, ull(most));
    if (reader->sequential) {
        uint8_t* records = static_cast<uint8_t*>(laz_malloc(per));
        if (!records) return set_run_error(error, VORK_ERROR_MEMORY, "%sout of memory for %llu points", reader->prefix, ull(most));
        int ok = laz_decode_all(reader, 1, want_all, records, error);
        if (ok && !write_bytes(out, records, per)) ok = set_run_error(error, VORK_ERROR_OUTPUT, "cannot write the points");
        vork_free(records);
        return ok;
    }
    LazWorker workers[64];
    uint8_t* buffers[64] = {};
    RunError reasons[64];
    int results[64];
    uint32_t made = 0;
    int ok = 1;
    for (; made < threads && ok; made++) {
        buffers[made] = static_cast<uint8_t*>(laz_malloc(per));
        if (!buffers[made] ||
            !laz_worker_create(&workers[made], reader, want_all, error)) {
            vork_free(buffers[made]);
            if (!buffers[made]) set_run_error(error, VORK_ERROR_MEMORY, "%sout of memory for the points", reader->prefix);
            ok = 0;
            break;
        }
    }
    for (uint64_t first = 0; ok && first < chunks; first += made) {
        uint32_t batch = static_cast<uint32_t>(chunks - first < made ? chunks - first : made);
        std::thread pool[64];
        uint32_t started = 0;
        for (uint32_t t = 1; t < batch; t++) {
            try {
                pool[t] = std::thread([&, t] {
                    results[t] = laz_decode_chunk(reader, &workers[t], first + t, buffers[t], &reasons[t]);
                });
            } catch (...) {
                break;
            }
            started = t;
        }
        for (uint32_t t = started + 1; t < batch; t++)  // threads that could not start
            results[t] = laz_decode_chunk(reader, &workers[0], first + t, buffers[t], &reasons[t]);
        results[0] = laz_decode_chunk(reader, &workers[0], first, buffers[0], &reasons[0]);
        for (uint32_t t = 1; t <= started; t++) pool[t].join();
        for (uint32_t t = 0; t < batch && ok; t++) {
            if (!results[t]) {
                *error = reasons[t];
                ok = 0;
            } else if (!write_bytes(out, buffers[t],
                                    reader->chunks[first + t].point_count * info->record_length)) {
                ok = set_run_error(error, VORK_ERROR_OUTPUT, "cannot write the points");
            }
        }
    }
    for (uint32_t t = 0; t < made; t++) {
        laz_worker_free(&workers[t]);
        vork_free(buffers[t]);
    }
    return ok;
}

}  // namespace

int laz_write_plain_las(const LazReader* reader, FILE* out, uint32_t threads, RunError* error) {
    const LazInfo* info = &reader->info;
    uint64_t evlr_bytes = 0;
    if (!measure_evlrs(reader, &evlr_bytes))
        return set_run_error(error, VORK_ERROR_POINT_FILE, "%san extended variable-length record does not fit the file",
                        reader->prefix);
    uint64_t points_start = info->point_data_offset - info->laszip_vlr_size;
    uint64_t points_end = points_start + info->point_count * info->record_length;
    if (!write_header(reader, out, points_end, error)) return 0;
    uint8_t buffer[65536];
    uint64_t vlr_end = info->laszip_vlr_offset + info->laszip_vlr_size;
    if (!copy_range(reader, info->header_size, info->laszip_vlr_offset - info->header_size, out,
                    buffer, sizeof buffer) ||
        !copy_range(reader, vlr_end, info->point_data_offset - vlr_end, out, buffer, sizeof buffer))
        return set_run_error(error, VORK_ERROR_POINT_FILE, "%scannot copy the variable-length records", reader->prefix);
    if (!write_points(reader, out, threads, error)) return 0;
    if (!copy_range(reader, info->evlr_start, evlr_bytes, out, buffer, sizeof buffer))
        return set_run_error(error, VORK_ERROR_POINT_FILE, "%scannot copy the extended variable-length records",
                        reader->prefix);
    if (std::fflush(out) != 0) return set_run_error(error, VORK_ERROR_OUTPUT, "cannot write the LAS file");
    return 1;
}

}  // namespace vork::laz
