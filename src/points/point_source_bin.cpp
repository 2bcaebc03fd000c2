// Point files through the point-source seam. The header is checked against
// the file's size, where the stream can tell it, before any count is
// trusted; the entries are read in blocks and their tags dropped.
#include "points/point_source_bin.h"

#include <cstring>

#include "base/fault.h"
#include "base/file_read_at.h"
#include "points/point_source_frame.h"

namespace vork {

namespace {

// Sizes the buffer in bin_state_size and caps each read in bin_fill, so both must use the same
// figure: 16384 untagged entries of 20 bytes take 327680 bytes, tagged ones of 24 bytes 393216.
constexpr int32_t kReadBlockEntries = 16384;

// What an opened point file keeps: the frame change (factor 1, no shift in
// its own frame) and the read buffer, in one allocation.
struct BinState {
    int64_t factor;
    int64_t shift[3];
    int64_t data_start;   // the stream's position of the first entry
};                      // followed by the read buffer of kReadBlockEntries entries

size_t bin_state_size(int entry) {
    return sizeof(BinState) + static_cast<size_t>(kReadBlockEntries) * static_cast<size_t>(entry);
}

// Valid only for a state allocated with bin_state_size, since the buffer starts right behind the
// struct.
uint8_t* bin_block(BinState* state) { return reinterpret_cast<uint8_t*>(state + 1); }

// Claims even an empty file and leaves the refusing to bin_open, so a format placed after this one
// in the table would never be tried.
int bin_matches(const uint8_t* head, size_t length) { return 1; }

// Every point file header holds NUL bytes (the units per metre and the tag
// flag are small integers); a header of printable characters only is text,
// an ASCII list of points or some other file, and is refused as such.
int header_is_text(const PointFileHeader* header) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(header);
    // One control byte other than tab, line feed or carriage return settles it as binary. 1000
    // units per metre, for instance, holds the bytes E8 03 00 00, and the 03 or a 00 ends the
    // scan. Bytes from 0x7F up count as text.
    for (size_t i = 0; i < sizeof *header; ++i)
        if (bytes[i] < 0x20 && bytes[i] != '\t' && bytes[i] != '\n' && bytes[i] != '\r') return 0;
    return 1;
}

constexpr const char* kFormatsRead = "vork reads its point files, LAS 1.0 to 1.4 and LAZ";

int bin_open(PointSource* source) {
    PointFileHeader header;
    if (source_file_read(&source->file, &header, sizeof header) != sizeof header)
        return point_source_fail(source, VORK_ERROR_POINT_FILE,
                                 "point file header is shorter than 56 bytes: not a point, LAS or LAZ file (%s)",
                                 kFormatsRead);
    // Tested before the fields are checked, because text read as integers would give a misleading
    // reason: the characters "1234" make 875770417 on a little-endian machine.
    if (header_is_text(&header))
        return point_source_fail(source, VORK_ERROR_POINT_FILE,
                                 "not a point, LAS or LAZ file: it begins with text (a list of points as text?); %s",
                                 kFormatsRead);
    // The header has been consumed by now, so the remaining bytes are those of the entries. A pipe
    // gives -1, and a shortage then shows only in bin_fill.
    if (!check_point_header(&header, source_file_remaining(&source->file), source->error)) return 0;
    int entry = point_entry_size(header.tag_flag);
    if (header.record_count > 0) {
        // This is the last step that can fail, so no failing path has a state to free. Without
        // points the state stays null.
        BinState* state = static_cast<BinState*>(vork_malloc(bin_state_size(entry)));
        if (!state)
            return point_source_fail(source, VORK_ERROR_MEMORY, "out of memory for %d points",
                                     header.record_count);
        state->factor = 1;
        state->shift[0] = state->shift[1] = state->shift[2] = 0;
        // An absolute stream position, for bin_read_at: 56 when the file begins at position 0 of
        // the stream.
        state->data_start = source->file.start + source->file.offset;
        source->state = state;
    }
    PointSourceHeader* summary = &source->header;
    summary->format_name = kPointFileSourceOps.format_name;
    std::snprintf(summary->description, sizeof summary->description,
                  "point file, tag_flag %d (%d-byte entries)", header.tag_flag, entry);
    summary->point_count = static_cast<uint64_t>(header.record_count);
    summary->count_checked = source_file_remaining(&source->file) >= 0;
    summary->point_header = header;
    summary->record_bytes = static_cast<uint32_t>(entry);
    std::snprintf(summary->crs.note, sizeof summary->crs.note, "point files declare no coordinate system");
    return 1;
}

// A record's coordinates in the frame the source was set to; 0 with the
// reason when one does not fit 32 bits there.
int move_to_frame(const PointSource* source, const BinState* state, PointRecord* record, uint64_t index,
                  RunError* error) {
    // In the file's own frame the record stays exactly as stored.
    if (state->factor == 1 && state->shift[0] == 0 && state->shift[1] == 0 && state->shift[2] == 0)
        return 1;
    static const char axis_name[3] = {'x', 'y', 'z'};
    int32_t* coordinate[3] = {&record->x, &record->y, &record->z};
    // With factor 10 and shift 500 a stored 1200 becomes 12500, while 300000000 would pass the
    // 32-bit limit and fail. Axes before the failing one are already converted, so the record is
    // unusable after a 0.
    for (int axis = 0; axis < 3; ++axis)
        if (!frame_coordinate(*coordinate[axis], state->factor, state->shift[axis], coordinate[axis]))
            return point_file_fail(error, "point %llu: %c coordinate %d does not fit 32 bits at %d units per metre",
                                   static_cast<unsigned long long>(index), axis_name[axis], *coordinate[axis],
                                   source->header.point_header.units_per_metre);
    return 1;
}

int bin_fill(PointSource* source, PointRecord* records, size_t capacity, size_t* count) {
    *count = 0;
    BinState* state = static_cast<BinState*>(source->state);
    uint8_t* block = state ? bin_block(state) : nullptr;
    const PointFileHeader* header = &source->header.point_header;
    size_t entry = static_cast<size_t>(point_entry_size(header->tag_flag));
    uint64_t total = source->header.point_count;
    // Without a state the total is 0, so the null block is never touched.
    while (*count < capacity && source->points_done < total) {
        uint64_t want = total - source->points_done;
        // With 40000 points left and room for 20000, the first pass reads 16384 entries and the
        // second 3616.
        if (want > capacity - *count) want = capacity - *count;
        if (want > static_cast<uint64_t>(kReadBlockEntries)) want = kReadBlockEntries;
        // The division drops an entry cut off by the end of the file: 100 bytes of 24-byte entries
        // count as 4.
        size_t got = source_file_read(&source->file, block, static_cast<size_t>(want) * entry) / entry;
        for (size_t i = 0; i < got; ++i) {
            PointRecord* record = &records[*count + i];
            // Steps by the entry size but copies only the record, which leaves the tag behind.
            std::memcpy(record, block + i * entry, sizeof(PointRecord));
            // The file offset has already moved past this block while points_done has not, so
            // filling cannot resume after this failure.
            if (!move_to_frame(source, state, record, source->points_done + i, source->error)) return 0;
        }
        // Advanced only after the loop, which needs the old value to number the points in its
        // messages.
        source->points_done += got;
        *count += got;
        if (got < want)
            return point_source_fail(source, VORK_ERROR_POINT_FILE,
                                     "point file ends after %d of its %d points",
                                     static_cast<int32_t>(source->points_done), header->record_count);
    }
    return 1;
}

int bin_read_at(const PointSource* source, uint64_t first, size_t n, uint8_t* scratch, PointRecord* records,
                RunError* error) {
    const BinState* state = static_cast<const BinState*>(source->state);
    size_t entry = source->header.record_bytes;
    // With data_start 56 and 24-byte entries, point 1000 lies at 56 + 24000 = 24056.
    int64_t at = state->data_start + static_cast<int64_t>(first) * static_cast<int64_t>(entry);
    // Reads into the caller's scratch, not the state's block, which threads reading the same
    // source would overwrite for each other.
    size_t got = file_read_at(source->file.stream, at, scratch, n * entry) / entry;
    for (size_t i = 0; i < got; ++i) {
        std::memcpy(&records[i], scratch + i * entry, sizeof(PointRecord));
        if (!move_to_frame(source, state, &records[i], first + i, error)) return 0;
    }
    if (got < n)
        return point_file_fail(error, "point file ends after %d of its %d points", static_cast<int32_t>(first + got),
                               source->header.point_header.record_count);
    return 1;
}

int bin_set_frame(PointSource* source, int32_t units_per_metre, const double offset[3], int64_t factor,
                  const int64_t shift[3]) {
    BinState* state = static_cast<BinState*>(source->state);
    if (state) {
        // stored × f + s becomes stored × (f·k) + (s·k + shift).
        int64_t combined = 0, moved[3];
        // Factor 10 and shift 5 followed by factor 2 and shift 3 give factor 20 and shift 13: a
        // stored 7 becomes 75, then 153. Results stay in locals until every axis has passed, so an
        // overflow leaves the old frame whole.
        if (__builtin_mul_overflow(state->factor, factor, &combined))
            return point_source_fail(source, VORK_ERROR_POINT_FILE,
                                     "the frame of %d units per metre is too fine", units_per_metre);
        for (int axis = 0; axis < 3; ++axis)
            if (__builtin_mul_overflow(state->shift[axis], factor, &moved[axis]) ||
                __builtin_add_overflow(moved[axis], shift[axis], &moved[axis]))
                return point_source_fail(source, VORK_ERROR_POINT_FILE,
                                         "the frame of %d units per metre is too fine",
                                         units_per_metre);
        state->factor = combined;
        for (int axis = 0; axis < 3; ++axis) state->shift[axis] = moved[axis];
    }
    // Runs for a file without points too, so its header still reports the new frame.
    point_source_describe_frame(source, units_per_metre, offset);
    return 1;
}

void bin_close(PointSource* source) {
    // Frees the read buffer along with the frame, as they share one block.
    vork_free(source->state);
    source->state = nullptr;
}

}  // namespace

int check_point_header(const PointFileHeader* header, int64_t remaining, RunError* error) {
    // Must precede the conversion to uint64_t in bin_open, where -1 would turn into an enormous
    // count.
    if (header->record_count < 0)
        return set_run_error(error, VORK_ERROR_POINT_FILE,
                             "negative record count %d in point file header", header->record_count);
    if (header->units_per_metre <= 0)
        return set_run_error(error, VORK_ERROR_POINT_FILE,
                             "units per metre %d in point file header is not positive",
                             header->units_per_metre);
    // Widened before multiplying: 200000000 tagged entries need 4800000000 bytes, more than 32
    // bits hold.
    int64_t needed = static_cast<int64_t>(header->record_count) * point_entry_size(header->tag_flag);
    // Bytes beyond the promised entries are accepted; only a shortage is refused.
    if (remaining >= 0 && remaining < needed)
        return set_run_error(
            error, VORK_ERROR_POINT_FILE,
            "point file holds %lld bytes of points, its header promises %d points (%lld bytes)",
            static_cast<long long>(remaining), header->record_count, static_cast<long long>(needed));
    return 1;
}

// The initialisers are positional and must follow the order of PointSourceOps: the first null is
// fill_all, the second fill_extras.
const PointSourceOps kPointFileSourceOps = {"point file", bin_matches,   bin_open, bin_fill,
                                            nullptr,      bin_set_frame, bin_close,
                                            nullptr,      bin_read_at};

}  // namespace vork
