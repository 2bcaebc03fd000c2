// Opening of a LAZ file: the LAS header, the LASzip record and the chunk
// table are read and checked against the file's size before anything is
// allocated; the chunk list then holds, for every chunk, where its bytes lie
// and which points it holds, so chunks can be decoded in any order.
#include "points/laz/laz_reader.h"

#include <cstdarg>
#include <cstring>

#include "base/fault.h"
#include "base/las_header.h"
#include "base/le_bytes.h"
#include "points/laz/laz_integer.h"

namespace vork::laz {

namespace {

constexpr uint32_t kLaszipFixedBytes = 34;

// The most points one byte of a chunk can code. Every record after a chunk's
// first codes at least a few symbols, and the adaptive models cap a symbol's
// probability (counts below 2^15, every symbol at least 1), so a record costs
// at least about 0.008 bits: about 1000 records per byte. Twice that is the
// bound, so a lying point count cannot make a caller allocate for points the
// file cannot hold.
constexpr uint64_t kMaxPointsPerByte = 2048;

// Sets the reason with `prefix` in front ("name: ", or empty when the caller
// names the file). Returns 0, so a failing step can `return` it.
int fail(RunError* error, VorkErrorCode code, const char* prefix, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
int fail(RunError* error, VorkErrorCode code, const char* prefix, const char* format, ...) {
    char text[kRunErrorSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return set_run_error(error, code, "%s%s", prefix, text);
}

unsigned long long ull(uint64_t v) { return static_cast<unsigned long long>(v); }

// The fields of the shared header decoder this reader keeps.
void take_header(const LasHeader* h, LazInfo* info) {
    info->version_major = static_cast<uint8_t>(h->version_major);
    info->version_minor = static_cast<uint8_t>(h->version_minor);
    info->header_size = static_cast<uint16_t>(h->header_size);
    info->point_data_offset = h->point_data_offset;
    info->vlr_count = h->vlr_count;
    info->point_format_byte = h->point_format_byte;
    info->point_format = static_cast<uint8_t>(h->point_format);
    info->record_length = static_cast<uint16_t>(h->record_length);
    info->point_count = h->point_count;
    for (int r = 0; r < 15; r++) info->points_by_return[r] = h->points_by_return[r];
    for (int axis = 0; axis < 3; axis++) {
        info->scale[axis] = h->scale[axis];
        info->offset[axis] = h->offset[axis];
        info->max[axis] = h->extent_max[axis];
        info->min[axis] = h->extent_min[axis];
    }
    info->evlr_start = h->evlr_start;
    info->evlr_count = h->evlr_count;
}

int check_header(const LazReader* reader, RunError* error) {
    const LazInfo* info = &reader->info;
    const char* name = reader->prefix;  // for messages
    uint64_t file_size = reader->source.size;
    if (info->version_major != 1 || info->version_minor > 4)
        return fail(error, VORK_ERROR_POINT_FILE, name, "unsupported LAS version %d.%d", info->version_major,
                    info->version_minor);
    if (info->header_size < kLasMinHeaderSize || info->header_size > file_size)
        return fail(error, VORK_ERROR_POINT_FILE, name, "LAS header size %u does not fit the file",
                    info->header_size);
    if (info->point_data_offset < info->header_size || info->point_data_offset > file_size)
        return fail(error, VORK_ERROR_POINT_FILE, name,
                    "LAS point data offset %u lies outside the file (%llu bytes)",
                    info->point_data_offset, ull(file_size));
    if ((info->point_format_byte & 0xc0) == 0)
        return fail(error, VORK_ERROR_POINT_FILE, name, "the points are not compressed (no LAZ point format)");
    if (info->point_format > 10)
        return fail(error, VORK_ERROR_POINT_FILE, name, "unknown LAS point format %d", info->point_format);
    return 1;
}

int read_source(void* handle, uint64_t offset, void* buffer, size_t size) {
    return laz_source_read(static_cast<const LazSource*>(handle), offset, buffer, size);
}

// Finds the LASzip record among the VLRs; 1 with its payload in `payload`
// (at most `capacity` bytes, *payload_size the full size).
int find_laszip_vlr(LazReader* reader, const LasHeader* header, uint8_t* payload, uint32_t capacity,
                    uint32_t* payload_size, RunError* error) {
    LazInfo* info = &reader->info;
    LasRecordList list;
    las_vlr_list(header, static_cast<int64_t>(reader->source.size), &list);
    LasBytes bytes = {&reader->source, read_source};
    LasRecord record;
    LasRecordStep step = las_find_record(&list, &bytes, kLaszipUserId, kLaszipRecordId, &record);
    if (step == LasRecordStep::kUnreadable)
        return fail(error, VORK_ERROR_POINT_FILE, reader->prefix, "cannot read variable-length record %u", list.index);
    bool laszip = step == LasRecordStep::kRecord ||
                  (step == LasRecordStep::kBodyCut && std::strcmp(record.user_id, kLaszipUserId) == 0 &&
                   record.record_id == kLaszipRecordId);
    if (!laszip)
        return fail(error, VORK_ERROR_POINT_FILE, reader->prefix,
                    "the compressed point format has no LASzip record (\"laszip encoded\", 22204)");
    if (step == LasRecordStep::kBodyCut)
        return fail(error, VORK_ERROR_POINT_FILE, reader->prefix, "the LASzip record runs into the point data");
    uint32_t size = static_cast<uint32_t>(record.length);
    uint32_t take = size < capacity ? size : capacity;
    if (!laz_source_read(&reader->source, record.body_offset, payload, take))
        return fail(error, VORK_ERROR_POINT_FILE, reader->prefix, "cannot read the LASzip record");
    *payload_size = size;
    info->laszip_vlr_offset = record.header_offset;
    info->laszip_vlr_size = kLasVlrHeaderSize + size;
    return 1;
}

bool is_layered_type(ItemType type) {
    return type == ItemType::point14 || type == ItemType::rgb14 || type == ItemType::rgbnir14 ||
           type == ItemType::wavepacket14 || type == ItemType::byte14;
}

// The items a point format is built of, in record order; extra bytes follow
// as one more item (BYTE, or BYTE14 in formats 6-10).
struct FormatItems {
    uint32_t count;
    ItemType types[4];
};

constexpr FormatItems kFormatItems[11] = {
    {1, {ItemType::point10}},
    {2, {ItemType::point10, ItemType::gpstime11}},
    {2, {ItemType::point10, ItemType::rgb12}},
    {3, {ItemType::point10, ItemType::gpstime11, ItemType::rgb12}},
    {3, {ItemType::point10, ItemType::gpstime11, ItemType::wavepacket13}},
    {4, {ItemType::point10, ItemType::gpstime11, ItemType::rgb12, ItemType::wavepacket13}},
    {1, {ItemType::point14}},
    {2, {ItemType::point14, ItemType::rgb14}},
    {2, {ItemType::point14, ItemType::rgbnir14}},
    {2, {ItemType::point14, ItemType::wavepacket14}},
    {3, {ItemType::point14, ItemType::rgbnir14, ItemType::wavepacket14}},
};

// "POINT10, GPSTIME11, RGB12" into `text`.
void list_item_types(const ItemType* types, uint32_t count, char* text, size_t size) {
    size_t used = 0;
    text[0] = '\0';
    for (uint32_t i = 0; i < count && used < size; i++) {
        int n = std::snprintf(text + used, size - used, "%s%s", i ? ", " : "", item_type_name(types[i]));
        if (n < 0) break;
        used += static_cast<size_t>(n);
    }
}

// The item list must be the point format's, so that every field is read in
// the layout its format gives it: only the record length agreeing would let
// the items of another format (POINT10 under format 6, POINT14 under format
// 1) put GPS-time bytes where the point source ID belongs.
int check_format_items(const LazReader* reader, RunError* error) {
    const LazInfo* info = &reader->info;
    const FormatItems& want = kFormatItems[info->point_format];
    ItemType extra = info->point_format >= 6 ? ItemType::byte14 : ItemType::byte;
    bool fits = info->item_count == want.count ||
                (info->item_count == want.count + 1 && info->items[want.count].type == extra);
    for (uint32_t i = 0; fits && i < want.count; i++) fits = info->items[i].type == want.types[i];
    if (fits) return 1;
    ItemType found[kMaxItems];
    for (uint32_t i = 0; i < info->item_count; i++) found[i] = info->items[i].type;
    char found_text[200];
    char want_text[100];
    list_item_types(found, info->item_count, found_text, sizeof found_text);
    list_item_types(want.types, want.count, want_text, sizeof want_text);
    return fail(error, VORK_ERROR_POINT_FILE, reader->prefix,
                "the LASzip items (%s) are not those of point format %u (%s, then extra bytes "
                "as one %s item)",
                found_text, static_cast<unsigned>(info->point_format), want_text,
                item_type_name(extra));
}

int parse_laszip(LazReader* reader, const uint8_t* p, uint32_t size, RunError* error) {
    LazInfo* info = &reader->info;
    const char* name = reader->prefix;  // for messages
    if (size < kLaszipFixedBytes)
        return fail(error, VORK_ERROR_POINT_FILE, name, "the LASzip record is %u bytes, too short", size);
    uint16_t compressor = get_u16(p);
    info->coder = get_u16(p + 2);
    info->laszip_major = p[4];
    info->laszip_minor = p[5];
    info->laszip_revision = get_u16(p + 6);
    info->options = get_u32(p + 8);
    info->chunk_size = get_u32(p + 12);
    info->special_evlr_count = static_cast<int64_t>(get_u64(p + 16));
    info->special_evlr_offset = static_cast<int64_t>(get_u64(p + 24));
    uint32_t items = get_u16(p + 32);
    if (compressor < 1 || compressor > 3)
        return fail(error, VORK_ERROR_POINT_FILE, name, "unknown LASzip compressor %u", compressor);
    info->compressor = static_cast<Compressor>(compressor);
    if (info->coder != 0)
        return fail(error, VORK_ERROR_POINT_FILE, name, "unknown LASzip coder %u (0, arithmetic, is read)",
                    info->coder);
    if (items == 0 || items > kMaxItems)
        return fail(error, VORK_ERROR_POINT_FILE, name, "the LASzip record lists %u items (1 to %u are read)",
                    items, kMaxItems);
    if (kLaszipFixedBytes + 6 * items > size)
        return fail(error, VORK_ERROR_POINT_FILE, name, "the LASzip record is too short for its %u items",
                    items);
    info->item_count = items;
    uint32_t total = 0;
    for (uint32_t i = 0; i < items; i++) {
        const uint8_t* q = p + kLaszipFixedBytes + 6 * i;
        info->items[i] = Item{static_cast<ItemType>(get_u16(q)), get_u16(q + 2), get_u16(q + 4)};
        total += info->items[i].size;
        bool layered = is_layered_type(info->items[i].type);
        if (layered != (info->compressor == Compressor::layered) &&
            info->items[i].type != ItemType::byte)
            return fail(error, VORK_ERROR_POINT_FILE, name,
                        "item %s does not belong to LASzip compressor %u",
                        item_type_name(info->items[i].type), compressor);
    }
    if (total != info->record_length)
        return fail(error, VORK_ERROR_POINT_FILE, name,
                    "the LASzip items make records of %u bytes, the header says %u", total,
                    info->record_length);
    if (info->compressor == Compressor::chunked || info->compressor == Compressor::layered) {
        if (info->chunk_size == 0) info->chunk_size = kVariableChunkSize;
    } else {
        info->chunk_size = kVariableChunkSize;
    }
    return 1;
}

// End of the bytes that may hold points: the first EVLR, else the file end.
uint64_t point_area_end(const LazReader* reader) {
    const LazInfo* info = &reader->info;
    if (info->evlr_start > info->point_data_offset && info->evlr_start <= reader->source.size)
        return info->evlr_start;
    return reader->source.size;
}

int allocate_chunks(LazReader* reader, uint64_t count, RunError* error) {
    reader->info.chunk_count = count;
    if (count == 0) return 1;
    uint64_t bytes = 0;
    if (!__builtin_mul_overflow(count, sizeof(LazChunk), &bytes))
        reader->chunks = static_cast<LazChunk*>(laz_malloc(bytes));
    if (!reader->chunks) return fail(error, VORK_ERROR_MEMORY, reader->prefix, "out of memory for %llu chunks", ull(count));
    return 1;
}

// A pointwise file is one stream of every point.
int pointwise_chunks(LazReader* reader, RunError* error) {
    LazInfo* info = &reader->info;
    if (info->point_count == 0) return allocate_chunks(reader, 0, error);
    uint64_t end = reader->area_end;
    if (end - info->point_data_offset < info->record_length)
        return fail(error, VORK_ERROR_POINT_FILE, reader->prefix, "the compressed points are truncated");
    if ((info->point_count - 1) / kMaxPointsPerByte > end - info->point_data_offset - info->record_length)
        return fail(error, VORK_ERROR_POINT_FILE, reader->prefix, "%llu bytes of compressed points cannot hold %llu points",
                    ull(end - info->point_data_offset), ull(info->point_count));
    if (!allocate_chunks(reader, 1, error)) return 0;
    reader->chunks[0] = LazChunk{0, info->point_count, info->point_data_offset,
                                 end - info->point_data_offset};
    reader->max_chunk_size = reader->chunks[0].size;
    return 1;
}

// Where the chunk table lies: the 64-bit offset before the first chunk, or,
// when that is -1 (the writer could not seek back), the file's last 8 bytes.
int locate_chunk_table(LazReader* reader, uint64_t* table, RunError* error) {
    LazInfo* info = &reader->info;
    uint8_t bytes[8];
    if (!laz_source_read(&reader->source, info->point_data_offset, bytes, 8))
        return fail(error, VORK_ERROR_POINT_FILE, reader->prefix, "the chunk table offset is missing");
    int64_t at = static_cast<int64_t>(get_u64(bytes));
    if (at == -1) {
        if (reader->source.size < 8 ||
            !laz_source_read(&reader->source, reader->source.size - 8, bytes, 8))
            return fail(error, VORK_ERROR_POINT_FILE, reader->prefix, "the chunk table offset is missing");
        at = static_cast<int64_t>(get_u64(bytes));
    }
    uint64_t chunks_start = static_cast<uint64_t>(info->point_data_offset) + 8;
    if (at < 0 || static_cast<uint64_t>(at) < chunks_start ||
        static_cast<uint64_t>(at) > reader->source.size - 8) {
        if (info->point_count == 0) {
            *table = 0;
            return 1;
        }
        // An offset pointing at itself: the writer stopped before writing
        // the table. Fixed-size chunks can still be found one after another.
        if (static_cast<uint64_t>(at) + 8 == chunks_start || at == 0) {
            if (info->chunk_size != kVariableChunkSize) {
                *table = 0;
                return 1;
            }
            return fail(error, VORK_ERROR_POINT_FILE, reader->prefix,
                        "the file has no chunk table (its writer was interrupted?), and without "
                        "one chunks of variable size (chunk size %u) cannot be found",
                        info->chunk_size);
        }
        return fail(error, VORK_ERROR_POINT_FILE, reader->prefix,
                    "the chunk table offset %lld lies outside the file (%llu bytes)",
                    static_cast<long long>(at), ull(reader->source.size));
    }
    *table = static_cast<uint64_t>(at);
    return 1;
}

// Fixed-size chunks without a table: their counts follow from the chunk
// size; where each starts is found by decoding the one before. A chunk's
// compressed bytes are read through a window that holds any chunk of that
// many points (an incompressible record codes to less than twice its size).
int sequential_chunks(LazReader* reader, RunError* error) {
    LazInfo* info = &reader->info;
    uint64_t start = static_cast<uint64_t>(info->point_data_offset) + 8;
    uint64_t room = reader->area_end > start ? reader->area_end - start : 0;
    uint64_t count = (info->point_count + info->chunk_size - 1) / info->chunk_size;
    if (count > room / info->record_length || (info->point_count - 1) / kMaxPointsPerByte >= room)
        return fail(error, VORK_ERROR_POINT_FILE, reader->prefix,
                    "%llu points in chunks of %u cannot lie in the %llu bytes of the file without "
                    "a chunk table", ull(info->point_count), info->chunk_size, ull(room));
    if (!allocate_chunks(reader, count, error)) return 0;
    for (uint64_t i = 0; i < count; i++) {
        uint64_t first = i * info->chunk_size;
        uint64_t left = info->point_count - first;
        reader->chunks[i] = LazChunk{first, left < info->chunk_size ? left : info->chunk_size, 0, 0};
    }
    uint64_t window = 4096 + 2ull * info->chunk_size * info->record_length;
    reader->max_chunk_size = window < room ? window : room;
    reader->sequential = 1;
    return 1;
}

// The table's entries: per chunk (its point count when chunks vary in size)
// and its byte count, each predicted from the previous chunk's.
int decode_table_entries(LazReader* reader, uint64_t at, uint32_t count, RunError* error) {
    LazInfo* info = &reader->info;
    bool variable = info->chunk_size == kVariableChunkSize;
    uint64_t available = reader->source.size - at;
    uint64_t want = 64 + 24ull * count;  // far more than any table of `count` entries codes to
    uint64_t take = want < available ? want : available;
    uint8_t* bytes = static_cast<uint8_t*>(laz_malloc(take));
    if (!bytes) return fail(error, VORK_ERROR_MEMORY, reader->prefix, "out of memory for the chunk table");
    if (!laz_source_read(&reader->source, at, bytes, take)) {
        vork_free(bytes);
        return fail(error, VORK_ERROR_POINT_FILE, reader->prefix, "cannot read the chunk table");
    }
    IntegerDecoder ic;
    if (!integer_decoder_create(&ic, 32, 2, 8, 0)) {
        vork_free(bytes);
        return fail(error, VORK_ERROR_MEMORY, reader->prefix, "out of memory for the chunk table");
    }
    ArithDecoder dec;
    arith_decoder_start(&dec, bytes, take);
    uint32_t last_count = 0;
    uint32_t last_size = 0;
    for (uint32_t i = 0; i < count; i++) {
        if (variable) {
            last_count = static_cast<uint32_t>(integer_decode(&ic, &dec, static_cast<int32_t>(last_count), 0));
            reader->chunks[i].point_count = last_count;
        }
        last_size = static_cast<uint32_t>(integer_decode(&ic, &dec, static_cast<int32_t>(last_size), 1));
        reader->chunks[i].size = last_size;
    }
    integer_decoder_free(&ic);
    vork_free(bytes);
    if (dec.overrun > 0)
        return fail(error, VORK_ERROR_POINT_FILE, reader->prefix, "the chunk table is truncated");
    return 1;
}

// Every chunk lies between the table offset and the table, holds its raw
// first point, and the chunks together hold the header's point count.
int check_chunks(LazReader* reader, uint64_t table, RunError* error) {
    LazInfo* info = &reader->info;
    bool variable = info->chunk_size == kVariableChunkSize;
    uint64_t at = static_cast<uint64_t>(info->point_data_offset) + 8;
    uint64_t first = 0;
    for (uint64_t i = 0; i < info->chunk_count; i++) {
        LazChunk* chunk = &reader->chunks[i];
        if (!variable) {
            uint64_t left = info->point_count - first;
            chunk->point_count = left < info->chunk_size ? left : info->chunk_size;
        }
        if (chunk->point_count == 0 || chunk->point_count > info->point_count - first)
            return fail(error, VORK_ERROR_POINT_FILE, reader->prefix,
                        "chunk %llu of %llu holds %llu points, beyond the header's %llu",
                        ull(i), ull(info->chunk_count), ull(chunk->point_count),
                        ull(info->point_count));
        if (chunk->size < info->record_length || chunk->size > table - at)
            return fail(error, VORK_ERROR_POINT_FILE, reader->prefix,
                        "chunk %llu of %llu has %llu bytes, which do not fit between its start "
                        "(%llu) and the chunk table (%llu)",
                        ull(i), ull(info->chunk_count), ull(chunk->size), ull(at), ull(table));
        if ((chunk->point_count - 1) / kMaxPointsPerByte > chunk->size - info->record_length)
            return fail(error, VORK_ERROR_POINT_FILE, reader->prefix,
                        "chunk %llu of %llu cannot hold %llu points in %llu bytes", ull(i),
                        ull(info->chunk_count), ull(chunk->point_count), ull(chunk->size));
        chunk->offset = at;
        chunk->first_point = first;
        at += chunk->size;
        first += chunk->point_count;
        if (chunk->size > reader->max_chunk_size) reader->max_chunk_size = chunk->size;
    }
    if (first != info->point_count)
        return fail(error, VORK_ERROR_POINT_FILE, reader->prefix,
                    "the chunk table's %llu chunks hold %llu points, the header counts %llu",
                    ull(info->chunk_count), ull(first), ull(info->point_count));
    // The table follows the last chunk directly: a gap or an overlap means a
    // byte count is wrong, and the chunks after it would start mid-stream.
    if (at != table)
        return fail(error, VORK_ERROR_POINT_FILE, reader->prefix,
                    "the chunk table's byte counts end at %llu, the chunk table starts at %llu",
                    ull(at), ull(table));
    return 1;
}

int read_chunk_table(LazReader* reader, RunError* error) {
    LazInfo* info = &reader->info;
    uint64_t table = 0;
    if (!locate_chunk_table(reader, &table, error)) return 0;
    info->chunk_table_offset = table;
    if (table == 0 && info->point_count == 0) return allocate_chunks(reader, 0, error);
    if (table == 0) return sequential_chunks(reader, error);
    uint8_t head[8];
    if (!laz_source_read(&reader->source, table, head, 8))
        return fail(error, VORK_ERROR_POINT_FILE, reader->prefix, "the chunk table at %llu is truncated",
                    ull(table));
    uint32_t version = get_u32(head);
    uint32_t count = get_u32(head + 4);
    if (version != 0)
        return fail(error, VORK_ERROR_POINT_FILE, reader->prefix, "unknown chunk table version %u", version);
    // Each chunk starts with a raw record before the table, and holds a point.
    uint64_t chunks_start = static_cast<uint64_t>(info->point_data_offset) + 8;
    uint64_t room = info->record_length ? (table - chunks_start) / info->record_length : 0;
    if (count > info->point_count || count > room)
        return fail(error, VORK_ERROR_POINT_FILE, reader->prefix,
                    "the chunk table lists %u chunks; %llu points in %llu bytes hold at most %llu",
                    count, ull(info->point_count), ull(table - chunks_start),
                    ull(info->point_count < room ? info->point_count : room));
    if (info->chunk_size != kVariableChunkSize) {
        uint64_t needed = (info->point_count + info->chunk_size - 1) / info->chunk_size;
        if (count != needed)
            return fail(error, VORK_ERROR_POINT_FILE, reader->prefix,
                        "the chunk table lists %u chunks, %llu points in chunks of %u need %llu",
                        count, ull(info->point_count), info->chunk_size, ull(needed));
    }
    // A table of no chunks under points counted in the header is refused by
    // check_chunks like any other table whose chunks do not hold the count.
    if (count == 0 && info->point_count == 0) return allocate_chunks(reader, 0, error);
    if (!allocate_chunks(reader, count, error)) return 0;
    if (count > 0 && !decode_table_entries(reader, table + 8, count, error)) return 0;
    return check_chunks(reader, table, error);
}

}  // namespace

const char* laz_compressor_name(Compressor compressor) {
    switch (compressor) {
        case Compressor::pointwise: return "pointwise";
        case Compressor::chunked: return "chunked";
        case Compressor::layered: return "layered";
        case Compressor::none: break;
    }
    return "none";
}

namespace {

// Appends to text (`size` bytes, *used of them taken) as far as it fits.
void append(char* text, size_t size, size_t* used, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void append(char* text, size_t size, size_t* used, const char* format, ...) {
    if (*used >= size) return;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text + *used, size - *used, format, args);
    va_end(args);
    if (n > 0) *used += static_cast<size_t>(n);
}

}  // namespace

void laz_describe(const LazReader* reader, char* text, size_t size) {
    if (size == 0) return;
    const LazInfo* info = &reader->info;
    size_t used = 0;
    text[0] = '\0';
    append(text, size, &used, "compressor %u (%s), ", static_cast<unsigned>(info->compressor),
           laz_compressor_name(info->compressor));
    if (info->compressor == Compressor::pointwise)
        append(text, size, &used, "no chunks");
    else if (info->chunk_size == kVariableChunkSize)
        append(text, size, &used, "%llu chunks of variable size", ull(info->chunk_count));
    else
        append(text, size, &used, "%llu chunk%s of %u points", ull(info->chunk_count),
               info->chunk_count == 1 ? "" : "s", info->chunk_size);
    for (uint32_t i = 0; i < info->item_count; i++)
        append(text, size, &used, "%s%s v%u", i == 0 ? ", items " : ", ",
               item_type_name(info->items[i].type), static_cast<unsigned>(info->items[i].version));
}

int laz_header_is_compressed(const uint8_t* header, size_t size) {
    return size > 104 && (header[104] & 0xc0) != 0;
}

// 1 when a decoder takes every item of the file; else 0 with the reason. A
// file is refused for its items when it is opened, also when it holds no
// point that would need them.
static int items_decodable(const LazReader* reader, RunError* error) {
    LazWorker probe;
    if (!laz_worker_create(&probe, reader, want_all, error)) return 0;
    laz_worker_free(&probe);
    return 1;
}

int laz_reader_open(LazReader* reader, const LazSource* source, const char* name, RunError* error) {
    std::memset(reader, 0, sizeof *reader);
    reader->source = *source;
    if (name && name[0]) std::snprintf(reader->prefix, sizeof reader->prefix, "%s: ", name);
    uint8_t header[kLas14HeaderSize] = {};
    uint64_t header_bytes = source->size < kLas14HeaderSize ? source->size : kLas14HeaderSize;
    if (header_bytes < kLasMinHeaderSize || !laz_source_read(source, 0, header, header_bytes) ||
        std::memcmp(header, "LASF", 4) != 0)
        return fail(error, VORK_ERROR_POINT_FILE, reader->prefix, "not a LAS file (no LAS header)");
    LasHeader las;
    las_header_decode(header, static_cast<size_t>(header_bytes), &las);
    take_header(&las, &reader->info);
    if (!check_header(reader, error)) return 0;
    uint8_t payload[kLaszipFixedBytes + 6 * kMaxItems];
    uint32_t payload_size = 0;
    if (!find_laszip_vlr(reader, &las, payload, sizeof payload, &payload_size, error))
        return 0;
    uint32_t usable = payload_size < sizeof payload ? payload_size : sizeof payload;
    if (!parse_laszip(reader, payload, usable, error)) return 0;
    if (!items_decodable(reader, error)) return 0;
    if (!check_format_items(reader, error)) return 0;
    reader->area_end = point_area_end(reader);
    int ok = reader->info.compressor == Compressor::pointwise
                 ? pointwise_chunks(reader, error)
                 : read_chunk_table(reader, error);
    if (!ok) {
        laz_reader_close(reader);
        return 0;
    }
    return 1;
}

void laz_reader_close(LazReader* reader) {
    vork_free(reader->chunks);
    reader->chunks = nullptr;
    reader->info.chunk_count = 0;
}

uint64_t laz_most_points_at_once(const LazReader* reader) {
    if (reader->sequential) return reader->info.point_count;
    uint64_t most = 0;
    for (uint64_t k = 0; k < reader->info.chunk_count; k++)
        if (reader->chunks[k].point_count > most) most = reader->chunks[k].point_count;
    return most;
}

}  // namespace vork::laz
