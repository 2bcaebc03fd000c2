// Reading of compressed LAS (LAZ) files: the LAS header and the LASzip
// record (compressor, chunk size, item list), the chunk table, and decoding
// of chunks into raw LAS point records (every byte of every field). Chunks
// are independent: a reader is read-only once open, and each thread decodes
// with its own worker, so several chunks decode at once into their places in
// one record array. No count is trusted before it is checked against the
// file's size: a chunk never holds more points than the header counts nor
// more bytes than the file holds.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/fault.h"
#include "base/run_error.h"
#include "points/laz/laz_items.h"

namespace vork::laz {

// The bytes of the file: in memory, or through read_at, which must work from
// several threads at once and returns 1 when all `size` bytes at `offset`
// were read, else 0.
struct LazSource {
    const uint8_t* memory;  // the whole file, or null
    void* handle;
    int (*read_at)(void* handle, uint64_t offset, void* buffer, uint64_t size);
    uint64_t size;          // bytes in the file
};

// Reads [offset, offset + size) of the source: 1, or 0 when the range is not
// in the file or the read fails.
int laz_source_read(const LazSource* source, uint64_t offset, void* buffer, uint64_t size);

// A source over a seekable stream (reads serialised by a lock inside; the
// stream stays the caller's). Returns the handle to close after the last
// read, or null with the reason when the stream cannot seek or memory fails.
struct LazFileSource;
LazFileSource* laz_file_source_open(FILE* stream, LazSource* source, RunError* error);
void laz_file_source_close(LazFileSource* file);

// A source over bytes in memory (the caller keeps them while it is used):
// the way to read a stream that cannot seek, once its bytes are read.
void laz_memory_source(const uint8_t* data, uint64_t size, LazSource* source);

// vork_malloc of a 64-bit size: null when the size does not fit size_t (a
// 32-bit build), so a large count never wraps into a small block.
inline void* laz_malloc(uint64_t size) {
    if (size > SIZE_MAX) return nullptr;
    return vork_malloc(static_cast<size_t>(size));
}
inline void* laz_realloc(void* block, uint64_t size) {
    if (size > SIZE_MAX) return nullptr;
    return vork_realloc(block, static_cast<size_t>(size));
}

enum class Compressor : uint16_t { none = 0, pointwise = 1, chunked = 2, layered = 3 };

constexpr uint32_t kMaxItems = 16;
constexpr uint32_t kVariableChunkSize = 0xffffffffu;

// The LAS header fields and the LASzip record.
struct LazInfo {
    uint8_t version_major;
    uint8_t version_minor;
    uint16_t header_size;
    uint32_t point_data_offset;
    uint32_t vlr_count;
    uint8_t point_format;         // compression bits cleared
    uint8_t point_format_byte;    // as stored
    uint16_t record_length;
    uint64_t point_count;         // the 64-bit count of LAS 1.4 where it applies
    uint64_t points_by_return[15];
    double scale[3];
    double offset[3];
    double max[3];
    double min[3];
    uint64_t evlr_start;          // 0: none
    uint32_t evlr_count;
    // The LASzip record and where it lies (header included), so a plain
    // copy of the file can leave it out.
    uint64_t laszip_vlr_offset;
    uint64_t laszip_vlr_size;
    Compressor compressor;
    uint16_t coder;
    uint8_t laszip_major;
    uint8_t laszip_minor;
    uint16_t laszip_revision;
    uint32_t options;
    uint32_t chunk_size;          // points per chunk; kVariableChunkSize: per-chunk counts
    int64_t special_evlr_count;
    int64_t special_evlr_offset;
    uint32_t item_count;
    Item items[kMaxItems];
    uint64_t chunk_count;
    uint64_t chunk_table_offset;  // 0 for pointwise files
};

// One chunk: its first point's index, its point count, its bytes.
struct LazChunk {
    uint64_t first_point;
    uint64_t point_count;
    uint64_t offset;
    uint64_t size;
};

struct LazReader {
    LazSource source;
    char prefix[260];     // "name: " in front of every reason, or empty
    LazInfo info;
    LazChunk* chunks;     // info.chunk_count entries
    uint64_t max_chunk_size;
    // A file of fixed-size chunks whose writer never wrote the chunk table:
    // chunk offsets are known only once the chunk before is decoded, so
    // only laz_decode_all reads it (in order, on one thread); each chunk's
    // size is then a window of at most max_chunk_size bytes.
    int sequential;
    uint64_t area_end;    // end of the bytes that may hold points
};

// Every failure of this reader sets `error` where it is seen: the reason,
// and VORK_ERROR_MEMORY for memory that ran out, VORK_ERROR_OUTPUT for a
// plain copy that cannot be written, VORK_ERROR_POINT_FILE for the rest.
//
// Reads and checks the header, the LASzip record and the chunk table.
// Returns 1, or 0 with the reason in `error` and nothing allocated. Every
// reason of this reader starts with "name: " (none when `name` is null or
// empty: a caller that names the file itself). An opened reader must be
// closed.
int laz_reader_open(LazReader* reader, const LazSource* source, const char* name, RunError* error);
void laz_reader_close(LazReader* reader);

// The most points one decode hands out, so a buffer of that many raw records
// holds any of them: the whole file where there is no chunk table (it
// decodes whole, in order), else the largest chunk.
uint64_t laz_most_points_at_once(const LazReader* reader);

// One line about the compression for a summary: the compressor, the chunks
// and the items, e.g. "compressor 2 (chunked), 3 chunks of 50000 points,
// items POINT10 v2, GPSTIME11 v2, RGB12 v2" (cut to fit `size`).
void laz_describe(const LazReader* reader, char* text, size_t size);

// The compressor's name: "pointwise", "chunked", "layered".
const char* laz_compressor_name(Compressor compressor);

// 1 when the stream's LAS header marks compressed points (the compression
// bits of the point format); the position of `header` bytes is not changed.
int laz_header_is_compressed(const uint8_t* header, size_t size);

// What one thread decodes with: the item decoders and a buffer for a chunk's
// bytes. Created for a reader, used by one thread at a time.
struct LazWorker {
    ItemDecoder* items[kMaxItems];
    uint32_t item_offset[kMaxItems];
    uint32_t item_count;
    uint8_t* bytes;
    uint64_t capacity;
    ArithDecoder dec;
    LayerBytes* layers;
    uint32_t layer_total;
    // Workers of different threads lie side by side in arrays; a cache
    // line of padding keeps one's decoder state, written with every
    // symbol, off the lines its neighbour reads.
    char apart[64];
};

// `wanted` (WantedField bits) lets layered chunks skip layers; want_all
// decodes every field. Returns 1, or 0 with the reason.
int laz_worker_create(LazWorker* worker, const LazReader* reader, uint32_t wanted, RunError* error);
void laz_worker_free(LazWorker* worker);

// Decodes chunk `index` into `records` (its point_count × record_length
// bytes). Returns 1, or 0 with the reason naming the file and the chunk (a
// file without a chunk table is refused here: see LazReader::sequential).
int laz_decode_chunk(const LazReader* reader, LazWorker* worker, uint64_t index,
                     uint8_t* records, RunError* error);

// Decodes every point into `records` (point_count × record_length bytes) on
// up to `threads` threads, each chunk into its place. Returns 1, or 0 with
// the reason of the first failing chunk in file order.
int laz_decode_all(const LazReader* reader, uint32_t threads, uint32_t wanted, uint8_t* records,
                   RunError* error);

}  // namespace vork::laz
