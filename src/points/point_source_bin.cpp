// Point files through the point-source seam. The header is checked against
// the file's size, where the stream can tell it, before any count is
// trusted; the entries are read in blocks and their tags dropped.
#include "points/point_source_bin.h"

#include <cstring>

#include "base/fault.h"

namespace vork {

namespace {

constexpr int32_t kReadBlockEntries = 16384;

int bin_matches(const uint8_t* head, size_t length) { return 1; }

// The header's own fields, then its count against what the file holds after
// the header when the size is known.
int check_header(PointSource* source, const PointFileHeader* header) {
    if (header->record_count < 0)
        return point_source_fail(source, "negative record count %d in point file header",
                                 header->record_count);
    if (header->units_per_metre <= 0)
        return point_source_fail(source, "units per metre %d in point file header is not positive",
                                 header->units_per_metre);
    int64_t needed = static_cast<int64_t>(header->record_count) * point_entry_size(header->tag_flag);
    int64_t remaining = source_file_remaining(&source->file);
    if (remaining >= 0 && remaining < needed)
        return point_source_fail(
            source, "point file holds %lld bytes of points, its header promises %d points (%lld bytes)",
            static_cast<long long>(remaining), header->record_count, static_cast<long long>(needed));
    return 1;
}

int bin_open(PointSource* source) {
    PointFileHeader header;
    if (source_file_read(&source->file, &header, sizeof header) != sizeof header)
        return point_source_fail(source, "point file header is shorter than 56 bytes");
    if (!check_header(source, &header)) return 0;
    int entry = point_entry_size(header.tag_flag);
    if (header.record_count > 0) {
        source->state = vork_malloc(static_cast<size_t>(kReadBlockEntries) * entry);
        if (!source->state)
            return point_source_fail(source, "out of memory for %d points", header.record_count);
    }
    PointSourceHeader* summary = &source->header;
    summary->format_name = kPointFileSourceOps.format_name;
    std::snprintf(summary->description, sizeof summary->description,
                  "point file, tag_flag %d (%d-byte entries)", header.tag_flag, entry);
    summary->point_count = static_cast<uint64_t>(header.record_count);
    summary->count_checked = source_file_remaining(&source->file) >= 0;
    summary->point_header = header;
    return 1;
}

int bin_fill(PointSource* source, PointRecord* records, size_t capacity, size_t* count) {
    *count = 0;
    uint8_t* block = static_cast<uint8_t*>(source->state);
    const PointFileHeader* header = &source->header.point_header;
    size_t entry = static_cast<size_t>(point_entry_size(header->tag_flag));
    uint64_t total = source->header.point_count;
    while (*count < capacity && source->points_done < total) {
        uint64_t want = total - source->points_done;
        if (want > capacity - *count) want = capacity - *count;
        if (want > static_cast<uint64_t>(kReadBlockEntries)) want = kReadBlockEntries;
        size_t got = source_file_read(&source->file, block, static_cast<size_t>(want) * entry) / entry;
        for (size_t i = 0; i < got; ++i)
            std::memcpy(&records[*count + i], block + i * entry, sizeof(PointRecord));
        source->points_done += got;
        *count += got;
        if (got < want)
            return point_source_fail(source, "point file ends after %d of its %d points",
                                     static_cast<int32_t>(source->points_done), header->record_count);
    }
    return 1;
}

void bin_close(PointSource* source) {
    vork_free(source->state);
    source->state = nullptr;
}

}  // namespace

const PointSourceOps kPointFileSourceOps = {"point file", bin_matches, bin_open, bin_fill, nullptr,
                                            bin_close};

}  // namespace vork
