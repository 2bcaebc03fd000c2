// Decoding of chunks into raw LAS records. A chunk starts with its first
// record raw; the items then decode each following record from the previous
// one, over one range decoder (compressors 1 and 2) or over per-item layers
// (compressor 3). A worker holds one thread's decoders and chunk bytes, so
// chunks decode on several threads at once; a failure names the file and the
// chunk, and the first failing chunk in file order is the one reported.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "base/fault.h"
#include "base/le_bytes.h"
#include "points/laz/laz_reader.h"

namespace vork::laz {

namespace {

// Variadic arguments are not converted to the format's type, and uint64_t is unsigned long on some
// platforms, so each 64-bit value printed with %llu has to pass through this cast.
unsigned long long ull(uint64_t v) { return static_cast<unsigned long long>(v); }

// "chunk 3 of 14", or "the pointwise stream" for a pointwise file's one
// stream.
struct ChunkName {
    char text[64];
};

ChunkName chunk_name(const LazReader* reader, uint64_t index) {
    ChunkName name;
    if (reader->info.compressor == Compressor::pointwise)
        std::snprintf(name.text, sizeof name.text, "the pointwise stream");
    else
        std::snprintf(name.text, sizeof name.text, "chunk %llu of %llu", ull(index),
                      ull(reader->info.chunk_count));
    return name;
}

// The chunk's bytes: in place for a source in memory, else read into the
// worker's buffer.
const uint8_t* chunk_bytes(const LazReader* reader, LazWorker* worker, const LazChunk* chunk) {
    if (reader->source.memory) {
        // The offset is tested first so that the subtraction cannot wrap. Testing offset + size
        // against the source size instead could overflow on a damaged chunk table and pass.
        if (chunk->offset > reader->source.size || chunk->size > reader->source.size - chunk->offset)
            return nullptr;
        return reader->source.memory + chunk->offset;
    }
    // The buffer only ever grows, and pointer and capacity change only after the reallocation
    // succeeds, so a failure leaves the worker consistent. The pointer returned holds this chunk
    // only until the worker's next call, which overwrites or moves the buffer.
    if (chunk->size > worker->capacity) {
        uint8_t* grown = static_cast<uint8_t*>(laz_realloc(worker->bytes, chunk->size));
        if (!grown) return nullptr;
        worker->bytes = grown;
        worker->capacity = chunk->size;
    }
    if (!laz_source_read(&reader->source, chunk->offset, worker->bytes, chunk->size)) return nullptr;
    return worker->bytes;
}

// Decodes records 1.. of a chunk with every item in list order. The context
// the items after POINT14 see starts at 0 for every record, as the writer's
// does: POINT14 sets it only on a record whose scanner channel changes, so
// on every other record those items switch to context 0 (the first record's
// context is its channel, set when the chunk starts). Encoder and decoder
// must switch alike, or a file of several channels decodes to other values.
void decode_records(LazWorker* worker, uint64_t count, uint32_t record_length, uint8_t* records) {
    uint32_t items = worker->item_count;
    for (uint64_t p = 1; p < count; p++) {
        uint8_t* out = records + p * record_length;
        uint32_t context = 0;
        for (uint32_t i = 0; i < items; i++)
            worker->items[i]->decode(out + worker->item_offset[i], &context);
    }
}

// The first item (in list order) with a decoded layer that ends after the
// item's last symbol, or null.
const char* item_with_bytes_left(const LazReader* reader, const LazWorker* worker) {
    for (uint32_t i = 0; i < worker->item_count; i++)
        if (worker->items[i]->left_bytes_over()) return item_type_name(reader->info.items[i].type);
    return nullptr;
}

// *out_of_memory is only ever set, never cleared, so the caller must start it as false. An
// allocation failure also makes the result true, hence the caller has to look at that flag first
// to tell the two causes apart.
bool items_failed(const LazWorker* worker, bool* out_of_memory) {
    bool failed = false;
    for (uint32_t i = 0; i < worker->item_count; i++) {
        if (worker->items[i]->out_of_memory()) *out_of_memory = true;
        if (worker->items[i]->ran_past_end()) failed = true;
    }
    return failed || *out_of_memory;
}

// Compressor 3: the point count and the layer sizes after the raw record,
// then the layers.
int start_layered(const LazReader* reader, LazWorker* worker, uint64_t index,
                  const uint8_t* bytes, const LazChunk* chunk, uint32_t* context, uint64_t* used,
                  RunError* error) {
    uint32_t rl = reader->info.record_length;
    uint64_t at = rl;
    uint64_t header = 4 + 4ull * worker->layer_total;
    if (chunk->size - at < header)
        return set_run_error(error, VORK_ERROR_POINT_FILE, "%schunk %llu of %llu is truncated (no layer sizes)",
                        reader->prefix, ull(index), ull(reader->info.chunk_count));
    uint32_t count = get_u32(bytes + at);
    if (count != chunk->point_count)
        return set_run_error(error, VORK_ERROR_POINT_FILE, "%schunk %llu of %llu says it holds %u points, the chunk table %llu",
                        reader->prefix, ull(index), ull(reader->info.chunk_count), count,
                        ull(chunk->point_count));
    at += 4;
    uint64_t data = at + 4ull * worker->layer_total;
    for (uint32_t l = 0; l < worker->layer_total; l++) {
        uint32_t size = get_u32(bytes + at + 4ull * l);
        if (size > chunk->size - data)
            return set_run_error(error, VORK_ERROR_POINT_FILE, "%schunk %llu of %llu is truncated (its layers need more than its "
                            "%llu bytes)",
                            reader->prefix, ull(index), ull(reader->info.chunk_count), ull(chunk->size));
        worker->layers[l] = LayerBytes{bytes + data, size};
        data += size;
    }
    *used = data;
    uint32_t l = 0;
    for (uint32_t i = 0; i < worker->item_count; i++) {
        worker->items[i]->start_layers(bytes + worker->item_offset[i], worker->layers + l, context);
        l += worker->items[i]->layer_count();
    }
    return 1;
}

}  // namespace

int laz_worker_create(LazWorker* worker, const LazReader* reader, uint32_t wanted, RunError* error) {
    std::memset(worker, 0, sizeof *worker);
    const LazInfo* info = &reader->info;
    uint32_t offset = 0;
    for (uint32_t i = 0; i < info->item_count; i++) {
        ItemDecoder* item = info->compressor == Compressor::layered
                                ? create_layered_item_decoder(info->items[i], wanted, error)
                                : create_item_decoder(info->items[i], error);
        if (!item) {
            laz_worker_free(worker);
            return prefix_run_error(error, VORK_OK, "%s", reader->prefix);
        }
        worker->items[i] = item;
        worker->item_offset[i] = offset;
        worker->item_count = i + 1;
        offset += info->items[i].size;
        worker->layer_total += item->layer_count();
    }
    if (worker->layer_total) {
        worker->layers = static_cast<LayerBytes*>(vork_malloc(worker->layer_total * sizeof(LayerBytes)));
        if (!worker->layers) {
            laz_worker_free(worker);
            return set_run_error(error, VORK_ERROR_MEMORY, "%sout of memory for the item decoders", reader->prefix);
        }
    }
    if (!reader->source.memory && reader->max_chunk_size) {
        worker->bytes = static_cast<uint8_t*>(laz_malloc(reader->max_chunk_size));
        if (!worker->bytes) {
            laz_worker_free(worker);
            return set_run_error(error, VORK_ERROR_MEMORY, "%sout of memory for a chunk of %llu bytes",
                            reader->prefix, ull(reader->max_chunk_size));
        }
        worker->capacity = reader->max_chunk_size;
    }
    return 1;
}

// The final memset sets item_count to 0 and clears the pointers, so no freed item or buffer stays
// reachable through the worker.
void laz_worker_free(LazWorker* worker) {
    for (uint32_t i = 0; i < worker->item_count; i++) destroy_item_decoder(worker->items[i]);
    vork_free(worker->layers);
    vork_free(worker->bytes);
    std::memset(worker, 0, sizeof *worker);
}

namespace {

// Decodes `chunk` into `records`; *used is how many of its bytes the chunk
// took. With `exact` the chunk must take all of them (a valid chunk ends
// where its decoder stops, so a difference is a wrong byte count or damaged
// bytes that decoded along another path). Every layer of a layered chunk
// that is decoded must end where its decoder stops, whatever `exact` says.
int decode_chunk_bytes(const LazReader* reader, LazWorker* worker, uint64_t index,
                       const LazChunk* chunk, bool exact, uint8_t* records, uint64_t* used,
                       RunError* error) {
    const LazInfo* info = &reader->info;
    const uint8_t* bytes = chunk_bytes(reader, worker, chunk);
    if (!bytes)
        return set_run_error(error, VORK_ERROR_POINT_FILE, "%scannot read chunk %llu of %llu (%llu bytes at %llu)",
                        reader->prefix, ull(index), ull(info->chunk_count), ull(chunk->size),
                        ull(chunk->offset));
    uint32_t rl = info->record_length;
    if (chunk->size < rl)
        return set_run_error(error, VORK_ERROR_POINT_FILE, "%schunk %llu of %llu is truncated (%llu bytes)",
                        reader->prefix, ull(index), ull(info->chunk_count), ull(chunk->size));
    std::memcpy(records, bytes, rl);
    uint32_t context = 0;
    bool layered = info->compressor == Compressor::layered;
    if (layered) {
        if (!start_layered(reader, worker, index, bytes, chunk, &context, used, error))
            return 0;
    } else {
        arith_decoder_start(&worker->dec, bytes + rl, chunk->size - rl);
        for (uint32_t i = 0; i < worker->item_count; i++)
            worker->items[i]->start_chunk(bytes + worker->item_offset[i], &worker->dec);
    }
    decode_records(worker, chunk->point_count, rl, records);
    bool out_of_memory = false;
    bool damaged = items_failed(worker, &out_of_memory);
    if (!layered) {
        damaged = damaged || worker->dec.overrun > 0;
        *used = static_cast<uint64_t>(worker->dec.next - bytes);
    }
    if (out_of_memory)
        return set_run_error(error, VORK_ERROR_MEMORY, "%sout of memory decoding chunk %llu of %llu",
                        reader->prefix, ull(index), ull(info->chunk_count));
    if (damaged)
        return set_run_error(error, VORK_ERROR_POINT_FILE, "%schunk %llu of %llu is truncated or damaged (its %llu points need more "
                        "than its %llu bytes)",
                        reader->prefix, ull(index), ull(info->chunk_count), ull(chunk->point_count),
                        ull(chunk->size));
    if (exact && *used != chunk->size)
        return set_run_error(error, VORK_ERROR_POINT_FILE, "%s%s is damaged (its %llu points end after %llu of its %llu bytes)",
                        reader->prefix, chunk_name(reader, index).text, ull(chunk->point_count),
                        ull(*used), ull(chunk->size));
    const char* short_item = layered ? item_with_bytes_left(reader, worker) : nullptr;
    if (short_item)
        return set_run_error(error, VORK_ERROR_POINT_FILE, "%s%s is damaged (a layer of its %s item ends before its last bytes)",
                        reader->prefix, chunk_name(reader, index).text, short_item);
    return 1;
}

// A file without a chunk table: each chunk starts where the one before
// ended, read through a window of at most max_chunk_size bytes.
int decode_in_order(const LazReader* reader, LazWorker* worker, uint8_t* records, RunError* error) {
    uint64_t at = static_cast<uint64_t>(reader->info.point_data_offset) + 8;
    for (uint64_t k = 0; k < reader->info.chunk_count; k++) {
        LazChunk chunk = reader->chunks[k];
        if (at >= reader->area_end)
            return set_run_error(error, VORK_ERROR_POINT_FILE, "%sthe file ends before chunk %llu of %llu",
                            reader->prefix, ull(k), ull(reader->info.chunk_count));
        uint64_t left = reader->area_end - at;
        chunk.offset = at;
        chunk.size = left < reader->max_chunk_size ? left : reader->max_chunk_size;
        uint64_t used = 0;
        uint8_t* out = records + chunk.first_point * reader->info.record_length;
        if (!decode_chunk_bytes(reader, worker, k, &chunk, false, out, &used, error))
            return 0;
        at += used;
    }
    return 1;
}

}  // namespace

int laz_decode_chunk(const LazReader* reader, LazWorker* worker, uint64_t index,
                     uint8_t* records, RunError* error) {
    const LazInfo* info = &reader->info;
    if (index >= info->chunk_count)
        return set_run_error(error, VORK_ERROR_POINT_FILE, "%sthere is no chunk %llu (the file has %llu)",
                        reader->prefix, ull(index), ull(info->chunk_count));
    if (reader->sequential)
        return set_run_error(error, VORK_ERROR_POINT_FILE, "%sthe file has no chunk table, so its chunks decode only in order",
                        reader->prefix);
    uint64_t used = 0;
    // A chunk, a pointwise file's one stream (up to the EVLRs or the file's
    // end) and a layered chunk's header and layers fill their bytes exactly.
    // The layers a caller skips are not decoded, so damage in them, or in
    // the bytes of the fields they hold, is not seen.
    bool exact = true;
    return decode_chunk_bytes(reader, worker, index, &reader->chunks[index], exact, records, &used, error);
}

namespace {

// The shared state of one decode_all: the next chunk to claim and the first
// failure in file order.
struct DecodeAll {
    const LazReader* reader;
    uint8_t* records;
    std::atomic<uint64_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex lock;
    uint64_t failed_chunk = UINT64_MAX;
    RunError error{};
};

void decode_some(DecodeAll* job, LazWorker* worker) {
    const LazReader* reader = job->reader;
    uint64_t rl = reader->info.record_length;
    RunError error{};
    while (!job->stop.load(std::memory_order_relaxed)) {
        uint64_t k = job->next.fetch_add(1);
        if (k >= reader->info.chunk_count) return;
        uint8_t* out = job->records + reader->chunks[k].first_point * rl;
        if (!laz_decode_chunk(reader, worker, k, out, &error)) {
            std::lock_guard<std::mutex> guard(job->lock);
            if (k < job->failed_chunk) {
                job->failed_chunk = k;
                job->error = error;
            }
            job->stop.store(true);
            return;
        }
    }
}

}  // namespace

int laz_decode_all(const LazReader* reader, uint32_t threads, uint32_t wanted, uint8_t* records,
                   RunError* error) {
    uint64_t chunks = reader->info.chunk_count;
    if (chunks == 0) return 1;
    if (reader->sequential) {
        LazWorker worker;
        if (!laz_worker_create(&worker, reader, wanted, error)) return 0;
        int ok = decode_in_order(reader, &worker, records, error);
        laz_worker_free(&worker);
        return ok;
    }
    if (threads < 1) threads = 1;
    if (threads > chunks) threads = static_cast<uint32_t>(chunks);
    if (threads > 256) threads = 256;
    LazWorker* workers = static_cast<LazWorker*>(vork_calloc(threads, sizeof(LazWorker)));
    if (!workers) return set_run_error(error, VORK_ERROR_MEMORY, "%sout of memory for the decoders", reader->prefix);
    uint32_t made = 0;
    int ok = 1;
    for (; made < threads; made++) {
        if (!laz_worker_create(&workers[made], reader, wanted, error)) {
            ok = 0;
            break;
        }
    }
    if (ok) {
        DecodeAll job;
        job.reader = reader;
        job.records = records;
        std::thread* pool = static_cast<std::thread*>(vork_calloc(threads, sizeof(std::thread)));
        uint32_t started = 0;
        if (pool) {
            for (uint32_t t = 1; t < threads; t++) {
                try {
                    new (&pool[t]) std::thread(decode_some, &job, &workers[t]);
                } catch (...) {
                    break;  // fewer threads: the others take the remaining chunks
                }
                started = t;
            }
        }
        decode_some(&job, &workers[0]);
        for (uint32_t t = 1; t <= started; t++) {
            pool[t].join();
            pool[t].~thread();
        }
        vork_free(pool);
        if (job.failed_chunk != UINT64_MAX) {
            ok = 0;
            *error = job.error;
        }
    }
    for (uint32_t t = 0; t < made; t++) laz_worker_free(&workers[t]);
    vork_free(workers);
    return ok;
}

}  // namespace vork::laz
