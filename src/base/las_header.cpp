// The LAS header decoder and the record iterator. Offsets are 64-bit and
// every bound is tested by subtraction from the area's end, so no count or
// length in a damaged file can wrap an offset around.
#include "base/las_header.h"

#include <cstring>

#include "base/le_bytes.h"

namespace vork {

// Clearing the whole struct first is what makes the LAS 1.4 fields read as 0 in an older header,
// and the choice of point_count at the end depends on it. The unconditional reads reach byte 226
// (the z minimum, at 187 + 32), so 227 bytes must be present.
void las_header_decode(const uint8_t* bytes, size_t length, LasHeader* header) {
    std::memset(header, 0, sizeof *header);
    header->version_major = bytes[24];
    header->version_minor = bytes[25];
    header->header_size = get_u16(bytes + 94);
    header->point_data_offset = get_u32(bytes + 96);
    header->vlr_count = get_u32(bytes + 100);
    header->point_format_byte = bytes[104];
    // A stored byte of 0x83 gives format 3.
    header->point_format = bytes[104] & ~0xc0;
    header->record_length = get_u16(bytes + 105);
    header->legacy_point_count = get_u32(bytes + 107);
    for (int r = 0; r < 5; ++r) header->points_by_return[r] = get_u32(bytes + 111 + 4 * r);
    for (int axis = 0; axis < 3; ++axis) {
        header->scale[axis] = get_f64(bytes + 131 + 8 * axis);
        header->offset[axis] = get_f64(bytes + 155 + 8 * axis);
        // Maximum and minimum alternate per axis, hence the stride of 16: x at 179 and 187, y at
        // 195 and 203.
        header->extent_max[axis] = get_f64(bytes + 179 + 16 * axis);
        header->extent_min[axis] = get_f64(bytes + 187 + 16 * axis);
    }
    // The last read below ends at byte 374 (255 + 8 * 14 + 7), so all 375 bytes must be in the
    // buffer, whatever size the header states.
    if (header->version_minor >= 4 && header->header_size >= kLas14HeaderSize && length >= kLas14HeaderSize) {
        header->evlr_start = get_u64(bytes + 235);
        header->evlr_count = get_u32(bytes + 243);
        header->wide_point_count = get_u64(bytes + 247);
        for (int r = 0; r < 15; ++r) header->points_by_return[r] = get_u64(bytes + 255 + 8 * r);
    }
    header->point_count = header->wide_point_count != 0 ? header->wide_point_count : header->legacy_point_count;
}

int las_header_counts_conflict(const LasHeader* header) {
    return header->legacy_point_count != 0 && header->wide_point_count != 0 &&
           header->legacy_point_count != header->wide_point_count;
}

void las_vlr_list(const LasHeader* header, int64_t file_size, LasRecordList* list) {
    std::memset(list, 0, sizeof *list);
    list->next = header->header_size;
    list->end = header->point_data_offset;
    // In a file cut to 600 bytes whose points should start at 1000, the area ends at 600.
    if (file_size >= 0 && static_cast<uint64_t>(file_size) < list->end) list->end = static_cast<uint64_t>(file_size);
    list->left = header->vlr_count;
    list->header_bytes = kLasVlrHeaderSize;
    // Point data inside the header: there is no room for records at all.
    if (list->end < list->next) list->end = list->next;
}

// An early return leaves `left` at 0, so the first step reports kEnd.
void las_evlr_list(const LasHeader* header, uint64_t file_size, LasRecordList* list) {
    std::memset(list, 0, sizeof *list);
    list->header_bytes = kLasEvlrHeaderSize;
    if (header->evlr_start == 0 || header->evlr_count == 0) return;
    list->next = header->evlr_start;
    list->end = file_size;
    list->left = header->evlr_count;
    list->outside = header->evlr_start < header->point_data_offset || header->evlr_start > file_size;
}

LasRecordStep las_next_record(LasRecordList* list, const LasBytes* bytes, LasRecord* record) {
    if (list->left == 0) return LasRecordStep::kEnd;
    LasRecordStep stop = LasRecordStep::kRecord;
    uint8_t head[kLasEvlrHeaderSize];
    if (list->outside) {
        stop = LasRecordStep::kOutsideArea;
    } else if (list->next > list->end || list->end - list->next < list->header_bytes) {
        // The order of the tests matters: `next > end` must be ruled out before the unsigned
        // subtraction, which would otherwise wrap to a huge room.
        stop = LasRecordStep::kHeaderCut;
    } else if (!bytes->read(bytes->handle, list->next, head, list->header_bytes)) {
        stop = LasRecordStep::kUnreadable;
    }
    if (stop != LasRecordStep::kRecord) {
        // The reason is given once; later calls return kEnd.
        list->left = 0;
        return stop;
    }
    // Both header forms keep the user ID at 2 and the record ID at 18. An ID may fill all 16
    // bytes, so the terminator is added here.
    std::memcpy(record->user_id, head + 2, 16);
    record->user_id[16] = '\0';
    record->record_id = get_u16(head + 18);
    record->header_offset = list->next;
    record->body_offset = list->next + list->header_bytes;
    // The length field at 20 is 8 bytes wide in an EVLR and 2 in a VLR.
    record->length = list->header_bytes == kLasEvlrHeaderSize ? get_u64(head + 20) : get_u16(head + 20);
    record->index = list->index;
    // The header test above ensures body_offset <= end, so this cannot wrap. With the body at 281
    // and the end at 400, a length of 119 fits and 120 is cut.
    if (record->length > list->end - record->body_offset) {
        list->left = 0;
        return LasRecordStep::kBodyCut;
    }
    list->next = record->body_offset + record->length;
    list->left -= 1;
    list->index += 1;
    return LasRecordStep::kRecord;
}

// The search starts at the list's current position and consumes what it passes, so a second call
// after a hit looks for the next match.
LasRecordStep las_find_record(LasRecordList* list, const LasBytes* bytes, const char* user_id,
                              uint16_t record_id, LasRecord* record) {
    for (;;) {
        LasRecordStep step = las_next_record(list, bytes, record);
        if (step == LasRecordStep::kRecord &&
            (std::strcmp(record->user_id, user_id) != 0 || record->record_id != record_id))
            continue;
        return step;
    }
}

}  // namespace vork
