// The LAZ point source. The LAS header is checked as the LAS source checks
// it; the LAZ reader then reads the LASzip record and the chunk table, which
// lies after the points, so the file is read with random access: a stream
// that cannot seek is first read into memory when its size is known, and
// refused otherwise. fill hands out the points a chunk at a time; fill_all
// decodes the chunks on several threads, each into its place in the array.
// Only the fields a run uses (x, y, z, class, point source) are decoded where
// the format lets a reader skip the others.
#include "points/point_source_laz.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "base/fault.h"
#include "base/file_io.h"
#include "base/file_read_at.h"
#include "points/las_read.h"

namespace vork {

namespace {

using laz::LazReader;
using laz::LazWorker;

constexpr uint32_t kRunFields = laz::want_run_fields;

struct LazState {
    LasHeader las;
    LasConversion conversion;
    LazReader reader;
    int reader_open;
    std::mutex lock;           // one read of the shared stream at a time
    SourceFile* file;
    int read_in_place;         // a regular file: chunks read at their offsets, from several threads at once
    uint8_t* memory;           // the whole file, for a stream that cannot seek
    // fill: the chunk being handed out, decoded to raw records
    LazWorker worker;
    int worker_ready;
    uint32_t fields;           // what the fill path decodes: the run's fields, or all
    uint8_t* raw;
    uint64_t raw_first;        // index of raw's first point
    uint64_t raw_count;
    uint64_t next_chunk;
};

int file_read_at(void* handle, uint64_t offset, void* buffer, uint64_t size) {
    LazState* state = static_cast<LazState*>(handle);
    // The reader asks only for bytes within the file, so both fit.
    if (state->read_in_place)
        return vork::file_read_at(state->file->stream, state->file->start + static_cast<int64_t>(offset), buffer,
                                  static_cast<size_t>(size)) == size;
    std::lock_guard<std::mutex> guard(state->lock);
    if (!source_file_seek(state->file, static_cast<int64_t>(offset))) return 0;
    return source_file_read(state->file, buffer, static_cast<size_t>(size)) == size;
}

int read_laz_source(void* handle, uint64_t offset, void* buffer, size_t size) {
    return laz::laz_source_read(static_cast<const laz::LazSource*>(handle), offset, buffer, size);
}

int laz_matches(const uint8_t* head, size_t length) {
    return length >= 4 && std::memcmp(head, "LASF", 4) == 0 &&
           laz::laz_header_is_compressed(head, length);
}

// A stream that cannot seek: its bytes into memory, when its size is known.
int read_into_memory(PointSource* source, LazState* state) {
    SourceFile* file = &source->file;
    if (file->size < 0)
        return point_source_fail(source, VORK_ERROR_POINT_FILE,
                                 "a LAZ file keeps its chunk table after its points, so it cannot "
                                 "be read from a stream of unknown size (a pipe); read it from a file");
    uint64_t size = static_cast<uint64_t>(file->size);
    if (size > SIZE_MAX)
        return point_source_fail(source, VORK_ERROR_MEMORY, "out of memory for a LAZ file of %llu bytes",
                                 static_cast<unsigned long long>(size));
    state->memory = static_cast<uint8_t*>(vork_malloc(static_cast<size_t>(size ? size : 1)));
    if (!state->memory)
        return point_source_fail(source, VORK_ERROR_MEMORY, "out of memory for a LAZ file of %llu bytes",
                                 static_cast<unsigned long long>(size));
    uint64_t done = 0;
    while (done < size) {
        size_t got = source_file_read(file, state->memory + done, static_cast<size_t>(size - done));
        if (got == 0)
            return point_source_fail(source, VORK_ERROR_POINT_FILE, "the file ends after %llu of its %llu bytes",
                                     static_cast<unsigned long long>(done),
                                     static_cast<unsigned long long>(size));
        done += got;
    }
    return 1;
}

void free_state(LazState* state) {
    if (!state) return;
    if (state->worker_ready) laz::laz_worker_free(&state->worker);
    if (state->reader_open) laz::laz_reader_close(&state->reader);
    vork_free(state->raw);
    vork_free(state->memory);
    state->~LazState();
    vork_free(state);
}

// The LAS description with "LAZ" for "LAS", then the compression: the
// compressor, the chunks and the items.
void describe(PointSource* source, const LazState* state) {
    PointSourceHeader* header = &source->header;
    // The chunk table counts the points, and no chunk claims more than its
    // bytes can code: an array of them may be allocated at once.
    las_describe(&state->las, &state->conversion, 1, kLazSourceOps.format_name, header);
    int used = std::snprintf(header->description, sizeof header->description,
                             "LAZ %d.%d, point format %d (%u-byte records), ",
                             state->las.version_major, state->las.version_minor,
                             state->las.point_format, state->las.record_length);
    if (used > 0 && static_cast<size_t>(used) < sizeof header->description)
        laz::laz_describe(&state->reader, header->description + used,
                          sizeof header->description - static_cast<size_t>(used));
}

int laz_open(PointSource* source) {
    LasHeader las;
    LasConversion conversion;
    int count_checked = 0;
    if (!las_check_header(source, LasRecords::kCompressed, &las, &conversion, &count_checked)) return 0;
    void* block = vork_malloc(sizeof(LazState));
    if (!block) return point_source_fail(source, VORK_ERROR_MEMORY, "out of memory for the LAZ reader");
    LazState* state = new (block) LazState{};
    state->las = las;
    state->conversion = conversion;
    state->file = &source->file;
    laz::LazSource bytes;
    if (source->file.seekable && source->file.size >= 0) {
        state->read_in_place = file_is_regular(source->file.stream);
        bytes = laz::LazSource{nullptr, state, file_read_at, static_cast<uint64_t>(source->file.size)};
    } else {
        if (!read_into_memory(source, state)) {
            free_state(state);
            return 0;
        }
        laz::laz_memory_source(state->memory, static_cast<uint64_t>(source->file.size), &bytes);
    }
    if (!laz::laz_reader_open(&state->reader, &bytes, nullptr, source->error)) {
        free_state(state);
        return 0;
    }
    state->reader_open = 1;
    // The records, VLRs and EVLRs alike, are read at their place in the
    // bytes the reader has.
    LasBytes records = {&state->reader.source, read_laz_source};
    if (!las_collect_crs(&las, static_cast<int64_t>(state->reader.source.size), &records, &records,
                         &source->header.crs)) {
        free_state(state);
        return point_source_fail(source, VORK_ERROR_MEMORY, "out of memory for a coordinate system");
    }
    // The decoders of fill, made now: an item the decoder does not know is
    // refused here, with the header.
    if (!laz::laz_worker_create(&state->worker, &state->reader, kRunFields, source->error)) {
        free_state(state);
        return 0;
    }
    state->worker_ready = 1;
    state->fields = kRunFields;
    source->state = state;
    describe(source, state);
    return 1;
}

// Converts `count` raw records (the first is point `first`) into `records`.
int convert_records(const LazState* state, const uint8_t* raw, uint64_t first, uint64_t count,
                    PointRecord* records, RunError* error) {
    uint32_t length = state->las.record_length;
    for (uint64_t i = 0; i < count; i++)
        if (!las_convert_record(&state->conversion, raw + i * length, first + i, &records[i], error))
            return 0;
    return 1;
}

// Decodes the next chunk into the raw buffer (fill's path).
int next_chunk(PointSource* source, LazState* state) {
    const LazReader* reader = &state->reader;
    if (!state->raw) {
        uint64_t most = laz::laz_most_points_at_once(reader);
        uint64_t bytes = 0;
        if (!__builtin_mul_overflow(most, reader->info.record_length, &bytes))
            state->raw = static_cast<uint8_t*>(laz::laz_malloc(bytes ? bytes : 1));
        if (!state->raw) return point_source_fail(source, VORK_ERROR_MEMORY, "out of memory for a LAZ chunk");
    }
    // A file without a chunk table decodes whole, in order.
    int ok;
    if (reader->sequential) {
        ok = laz::laz_decode_all(reader, 1, state->fields, state->raw, source->error);
        state->raw_first = 0;
        state->raw_count = reader->info.point_count;
        state->next_chunk = reader->info.chunk_count;
    } else {
        const laz::LazChunk* chunk = &reader->chunks[state->next_chunk];
        ok = laz::laz_decode_chunk(reader, &state->worker, state->next_chunk, state->raw, source->error);
        state->raw_first = chunk->first_point;
        state->raw_count = chunk->point_count;
        state->next_chunk++;
    }
    return ok;
}

// Fills records and, when `extras` is not null, their return numbers and
// GPS times.
int laz_fill_into(PointSource* source, PointRecord* records, PointExtras* extras, size_t capacity,
                  size_t* count) {
    *count = 0;
    LazState* state = static_cast<LazState*>(source->state);
    uint64_t total = state->reader.info.point_count;
    while (*count < capacity && source->points_done < total) {
        if (source->points_done >= state->raw_first + state->raw_count && !next_chunk(source, state))
            return 0;
        uint64_t at = source->points_done - state->raw_first;
        uint64_t take = state->raw_count - at;
        if (take > capacity - *count) take = capacity - *count;
        const uint8_t* raw = state->raw + at * state->las.record_length;
        if (!convert_records(state, raw, source->points_done, take, records + *count, source->error))
            return 0;
        for (uint64_t i = 0; extras && i < take; i++)
            las_convert_extras(&state->conversion, raw + i * state->las.record_length, &extras[*count + i]);
        source->points_done += take;
        *count += static_cast<size_t>(take);
    }
    return 1;
}

int laz_fill(PointSource* source, PointRecord* records, size_t capacity, size_t* count) {
    return laz_fill_into(source, records, nullptr, capacity, count);
}

// The fill path's decoders made again for every field.
int decode_every_field(PointSource* source, LazState* state) {
    laz::laz_worker_free(&state->worker);
    state->worker_ready = 0;
    if (!laz::laz_worker_create(&state->worker, &state->reader, laz::want_all, source->error)) return 0;
    state->worker_ready = 1;
    state->fields = laz::want_all;
    return 1;
}

// The run's fields leave the return numbers and GPS times of layered
// chunks undecoded: a source asked for them decodes every field, from its
// first point on.
int laz_fill_extras(PointSource* source, PointRecord* records, PointExtras* extras, size_t capacity,
                    size_t* count) {
    LazState* state = static_cast<LazState*>(source->state);
    if (state->fields != laz::want_all) {
        if (source->points_done > 0 || state->raw_count > 0)
            return point_source_fail(source, VORK_ERROR_POINT_FILE,
                                     "return numbers and GPS times are read from the first point on");
        if (!decode_every_field(source, state)) return 0;
    }
    return laz_fill_into(source, records, extras, capacity, count);
}

// fill_all: the threads take chunks in turn, each decoding into its own raw
// buffer and converting into the chunk's place; the first failing chunk in
// file order is the one reported.
struct FillAll {
    const LazState* state;
    PointRecord* records;
    std::atomic<uint64_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex lock;
    uint64_t failed_chunk = UINT64_MAX;
    RunError error{};
};

struct FillWorker {
    LazWorker worker;
    uint8_t* raw;
};

void fill_some(FillAll* job, FillWorker* mine) {
    const LazReader* reader = &job->state->reader;
    RunError error{};
    while (!job->stop.load(std::memory_order_relaxed)) {
        uint64_t k = job->next.fetch_add(1);
        if (k >= reader->info.chunk_count) return;
        const laz::LazChunk* chunk = &reader->chunks[k];
        int ok = laz::laz_decode_chunk(reader, &mine->worker, k, mine->raw, &error) &&
                 convert_records(job->state, mine->raw, chunk->first_point, chunk->point_count,
                                 job->records + chunk->first_point, &error);
        if (!ok) {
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

int laz_fill_all(PointSource* source, PointRecord* records, uint64_t count, int32_t threads) {
    LazState* state = static_cast<LazState*>(source->state);
    const LazReader* reader = &state->reader;
    // After a fill, or without a chunk table, the points go out in order.
    if (source->points_done != 0 || reader->sequential) {
        uint64_t done = 0;
        while (done < count) {
            size_t got = 0;
            if (!laz_fill(source, records + done, static_cast<size_t>(count - done), &got)) return 0;
            if (got == 0)
                return point_source_fail(source, VORK_ERROR_POINT_FILE, "the file ends after %llu of its points",
                                         static_cast<unsigned long long>(source->points_done));
            done += got;
        }
        return 1;
    }
    if (count != reader->info.point_count)
        return point_source_fail(source, VORK_ERROR_POINT_FILE, "the LAZ file holds %llu points, not %llu",
                                 static_cast<unsigned long long>(reader->info.point_count),
                                 static_cast<unsigned long long>(count));
    uint64_t chunks = reader->info.chunk_count;
    if (chunks == 0) return 1;
    uint32_t workers = threads < 1 ? 1u : static_cast<uint32_t>(threads);
    if (workers > chunks) workers = static_cast<uint32_t>(chunks);
    if (workers > 256) workers = 256;
    uint64_t most = laz::laz_most_points_at_once(reader);
    uint64_t raw_bytes = most * reader->info.record_length;  // a chunk's records: within the file's
    FillWorker* pool = static_cast<FillWorker*>(vork_calloc(workers, sizeof(FillWorker)));
    if (!pool) return point_source_fail(source, VORK_ERROR_MEMORY, "out of memory for the LAZ decoders");
    uint32_t made = 0;
    int ok = 1;
    for (; made < workers; made++) {
        pool[made].raw = static_cast<uint8_t*>(laz::laz_malloc(raw_bytes ? raw_bytes : 1));
        if (!pool[made].raw) {
            ok = point_source_fail(source, VORK_ERROR_MEMORY, "out of memory for a LAZ chunk");
            break;
        }
        if (!laz::laz_worker_create(&pool[made].worker, reader, state->fields, source->error)) {
            vork_free(pool[made].raw);
            ok = 0;
            break;
        }
    }
    if (ok) {
        FillAll job;
        job.state = state;
        job.records = records;
        std::thread* threads_run = static_cast<std::thread*>(vork_calloc(made, sizeof(std::thread)));
        uint32_t started = 0;
        if (threads_run) {
            for (uint32_t t = 1; t < made; t++) {
                try {
                    new (&threads_run[t]) std::thread(fill_some, &job, &pool[t]);
                } catch (...) {
                    break;
                }
                started = t;
            }
        }
        fill_some(&job, &pool[0]);
        for (uint32_t t = 1; t <= started; t++) {
            threads_run[t].join();
            threads_run[t].~thread();
        }
        vork_free(threads_run);
        if (job.failed_chunk != UINT64_MAX) {
            *source->error = job.error;
            ok = 0;
        } else {
            source->points_done = count;
        }
    }
    for (uint32_t t = 0; t < made; t++) {
        laz::laz_worker_free(&pool[t].worker);
        vork_free(pool[t].raw);
    }
    vork_free(pool);
    return ok;
}

int laz_set_frame(PointSource* source, int32_t units_per_metre, const double offset[3], int64_t factor,
                  const int64_t shift[3]) {
    LazState* state = static_cast<LazState*>(source->state);
    return las_conversion_set_frame(source, &state->conversion, units_per_metre, offset, factor, shift);
}

void laz_close(PointSource* source) {
    free_state(static_cast<LazState*>(source->state));
    source->state = nullptr;
}

}  // namespace

const PointSourceOps kLazSourceOps = {"LAZ",        laz_matches,   laz_open,  laz_fill,
                                      laz_fill_all, laz_set_frame, laz_close, laz_fill_extras,
                                      nullptr};

const laz::LazReader* laz_source_reader(const PointSource* source) {
    return &static_cast<const LazState*>(source->state)->reader;
}

int laz_source_decode_every_field(PointSource* source) {
    LazState* state = static_cast<LazState*>(source->state);
    if (state->fields == laz::want_all) return 1;
    if (source->points_done > 0 || state->raw_count > 0)
        return point_source_fail(source, VORK_ERROR_POINT_FILE, "every field is decoded from the first point on");
    return decode_every_field(source, state);
}

}  // namespace vork
