// The LAS point source. The header is decoded from the file's first bytes
// and validated in full (size fields, point count against the file's size
// where it is known, scales, offsets) before the first allocation; the file
// is then read forward to its points, which are read in blocks of about
// 1 MiB and converted record by record. Integer coordinates stay exact: a
// scale of 1/n m becomes n units per metre and a coarser axis scale a whole
// multiple of that unit.
#include "points/las_read.h"

#include <cmath>
#include <cstring>
#include <cinttypes>

#include "base/fault.h"
#include "base/file_io.h"
#include "base/file_read_at.h"
#include "base/le_bytes.h"
#include "base/numeric.h"
#include "points/point_source_frame.h"

namespace vork {

namespace {

constexpr size_t kReadBlockBytes = 1u << 20;

// Smallest record length of each point format 0 to 10.
constexpr uint32_t kFormatRecordLength[kLasMaxFormat + 1] = {20, 28, 26, 34, 57, 63,
                                                             30, 36, 38, 59, 67};

// What an opened LAS source keeps between fills.
struct LasState {
    LasHeader las;
    LasConversion conversion;
    uint8_t* block;          // read buffer of block_records records
    size_t block_records;
};

// The size of the file where it is known: measured, or the whole file
// already read because it is shorter than the head. -1 otherwise.
int64_t known_size(const SourceFile* file) {
    if (file->size >= 0) return file->size;
    return file->at_end ? static_cast<int64_t>(file->head_length) : -1;
}

// LAS 1.4 keeps the count in 64 bits and the legacy 32-bit field may be 0
// (formats 6-10 must leave it so); a writer that fills both with different
// numbers has left one stale, and neither can be trusted.
int check_las14_count(const LasHeader* las, RunError* error) {
    if (!las_header_counts_conflict(las)) return 1;
    return point_file_fail(error,
                           "inconsistent LAS header: the legacy point count %llu differs from the "
                           "64-bit point count %llu",
                           static_cast<unsigned long long>(las->legacy_point_count),
                           static_cast<unsigned long long>(las->wide_point_count));
}

// The size fields: header, point data offset, and the 1.4 count.
int check_layout(int64_t file_size, const LasHeader* las, RunError* error) {
    if (las->version_major != 1 || las->version_minor > 4)
        return point_file_fail(error, "unsupported LAS version %d.%d (1.0 to 1.4 are read)",
                               las->version_major, las->version_minor);
    if (las->header_size < kLasMinHeaderSize)
        return point_file_fail(error, "LAS header size %u is below the minimum of %u bytes",
                               las->header_size, kLasMinHeaderSize);
    if (file_size >= 0 && static_cast<int64_t>(las->header_size) > file_size)
        return point_file_fail(error,
                               "LAS header is truncated: its header size is %u bytes but the file has %lld",
                               las->header_size, static_cast<long long>(file_size));
    if (las->version_minor >= 4 && las->header_size < kLas14HeaderSize)
        return point_file_fail(error, "LAS 1.4 header size %u is below the %u bytes of LAS 1.4",
                               las->header_size, kLas14HeaderSize);
    if (las->version_minor >= 4 && !check_las14_count(las, error)) return 0;
    if (las->point_data_offset < las->header_size)
        return point_file_fail(error, "LAS point data offset %u lies inside the %u-byte header",
                               las->point_data_offset, las->header_size);
    if (file_size >= 0 && static_cast<int64_t>(las->point_data_offset) > file_size)
        return point_file_fail(error,
                               "LAS point data offset %u lies beyond the end of the file (%lld bytes)",
                               las->point_data_offset, static_cast<long long>(file_size));
    return 1;
}

// 1 when the VLRs hold the LASzip record (its payload may run into the
// points: the record alone marks the file).
int has_laszip_record(SourceFile* file, const LasHeader* las) {
    LasRecordList list;
    las_vlr_list(las, known_size(file), &list);
    LasBytes bytes = {file, source_file_read_forward};
    LasRecord record;
    LasRecordStep step = las_find_record(&list, &bytes, kLaszipUserId, kLaszipRecordId, &record);
    return step == LasRecordStep::kRecord ||
           (step == LasRecordStep::kBodyCut && std::strcmp(record.user_id, kLaszipUserId) == 0 &&
            record.record_id == kLaszipRecordId);
}

// The point format and record length, and the count against the file's size
// where it is known (*count_checked then 1).
int check_points(SourceFile* file, int64_t file_size, LasRecords records, LasHeader* las,
                 int* count_checked, RunError* error) {
    *count_checked = 0;
    if (records == LasRecords::kPlain && (las->point_format_byte & 0xc0))
        return point_file_fail(error,
                               "LAS point format %d is compressed (LAZ); decompress the file first",
                               las->point_format_byte);
    if (las->point_format > kLasMaxFormat)
        return point_file_fail(error, "unknown LAS point format %d", las->point_format);
    uint32_t least = kFormatRecordLength[las->point_format];
    if (las->record_length < least)
        return point_file_fail(error,
                               "LAS record length %u is below the %u bytes of point format %d",
                               las->record_length, least, las->point_format);
    if (las->point_count > static_cast<uint64_t>(INT32_MAX))
        return point_file_fail(error,
                               "LAS file holds %llu points, more than a point file can hold (%d)",
                               static_cast<unsigned long long>(las->point_count), INT32_MAX);
    // A pipe: a short file shows when its points are read. Compressed
    // points have no fixed size to check.
    if (file_size < 0 || records == LasRecords::kCompressed) return 1;
    uint64_t needed = 0;
    uint64_t available = static_cast<uint64_t>(file_size) - las->point_data_offset;
    int fits = mul_size(las->point_count, las->record_length, &needed) && needed <= available;
    // Decompressing tools keep the compression record, so it marks a
    // compressed file only when the points do not fit as plain records.
    if (!fits && has_laszip_record(file, las))
        return point_file_fail(error,
                               "LAS file is compressed (LAZ compression record); decompress the file first");
    if (!fits)
        return point_file_fail(error,
                               "LAS file is truncated: %llu points of %u bytes need %llu bytes after "
                               "offset %u, the file has %llu",
                               static_cast<unsigned long long>(las->point_count), las->record_length,
                               static_cast<unsigned long long>(needed), las->point_data_offset,
                               static_cast<unsigned long long>(available));
    *count_checked = 1;
    return 1;
}

// Units per metre from the finest axis scale, and each axis' whole-number
// factor from raw integers to those units.
int derive_units(const LasHeader* las, int32_t* units_per_metre, int64_t axis_factor[3],
                 RunError* error) {
    static const char axis_name[3] = {'x', 'y', 'z'};
    double finest = 0.0;
    for (int axis = 0; axis < 3; ++axis) {
        double scale = las->scale[axis];
        if (!(scale > 0.0) || !std::isfinite(scale))
            return point_file_fail(error, "LAS %c scale factor %g is not a positive number",
                                   axis_name[axis], scale);
        if (axis == 0 || scale < finest) finest = scale;
    }
    double inverse = 1.0 / finest;
    double units = std::round(inverse);
    if (!(units >= 1.0 && units <= static_cast<double>(INT32_MAX)) ||
        std::fabs(inverse - units) > 1e-6)
        return point_file_fail(error,
                               "LAS scale factor %g is not 1/n metre for a whole number n", finest);
    for (int axis = 0; axis < 3; ++axis) {
        double product = las->scale[axis] * units;
        double factor = std::round(product);
        if (!(factor >= 1.0 && factor <= static_cast<double>(INT32_MAX)) ||
            std::fabs(product - factor) > 1e-6)
            return point_file_fail(error,
                                   "LAS %c scale factor %g is not a whole multiple of 1/%.0f metre",
                                   axis_name[axis], las->scale[axis], units);
        // Through int32 (the range is checked above): a double to int64
        // conversion would take x87 instructions on 32-bit x86.
        axis_factor[axis] = static_cast<int32_t>(factor);
    }
    *units_per_metre = static_cast<int32_t>(units);
    return 1;
}

// Geographic coordinates: x and y scales of a small fraction of a degree and
// a header extent of longitudes and latitudes. Only a reason for a refusal
// says so: a projected survey of fine units near its origin looks the same.
constexpr double kDegreeScaleAtMost = 1e-5;

bool looks_geographic(const LasHeader* las) {
    if (!(las->scale[0] <= kDegreeScaleAtMost && las->scale[1] <= kDegreeScaleAtMost)) return false;
    return las->extent_min[0] >= -180.0 && las->extent_max[0] <= 360.0 &&
           las->extent_min[1] >= -90.0 && las->extent_max[1] <= 90.0 &&
           las->extent_min[0] <= las->extent_max[0] && las->extent_min[1] <= las->extent_max[1];
}

// A non-finite offset, or one whose value in file units overflows, would
// put "nan" or "inf" into every coordinate written from it.
int check_offsets(const LasHeader* las, int32_t units_per_metre, RunError* error) {
    static const char axis_name[3] = {'x', 'y', 'z'};
    for (int axis = 0; axis < 3; ++axis) {
        double offset = las->offset[axis];
        if (!std::isfinite(offset))
            return point_file_fail(error, "LAS %c offset %g is not a finite number",
                                   axis_name[axis], offset);
        if (!std::isfinite(offset * static_cast<double>(units_per_metre)))
            return point_file_fail(error,
                                   "LAS %c offset %g does not fit a double at %d units per metre",
                                   axis_name[axis], offset, units_per_metre);
    }
    return 1;
}

// Appends to the refusal of a file whose x/y scales are `degree_scale` (0:
// not degrees) what the cause is and what to do. Returns 0.
int add_degree_hint(const double degree_scale[2], RunError* error) {
    if (!(degree_scale[0] > 0.0)) return 0;
    size_t used = std::strlen(error->text);
    std::snprintf(error->text + used, sizeof error->text - used,
                  " (the x/y scale factors %g and %g are fractions of a degree: the coordinates "
                  "are geographic, longitude and latitude, and a run measures in metres; "
                  "reproject the file to a projected coordinate system, UTM say)",
                  degree_scale[0], degree_scale[1]);
    return 0;
}

// Whether the extent the header records lies in 32-bit coordinates at the
// run's units (the points themselves are checked as they are converted). An
// extent left at zero by its writer says nothing.
int check_extent(const LasHeader* las, const LasConversion* conversion, RunError* error) {
    static const char axis_name[3] = {'x', 'y', 'z'};
    double units = static_cast<double>(conversion->units_per_metre);
    for (int axis = 0; axis < 3; ++axis) {
        if (las->extent_min[axis] == 0.0 && las->extent_max[axis] == 0.0) continue;
        double low = (las->extent_min[axis] - las->offset[axis]) * units;
        double high = (las->extent_max[axis] - las->offset[axis]) * units;
        if (!(low >= -2147483648.0 && low <= 2147483647.0 && high >= -2147483648.0 &&
              high <= 2147483647.0))
            return point_file_fail(error,
                                   "the LAS header's %c extent %g to %g does not fit 32 bits at "
                                   "%d units per metre",
                                   axis_name[axis], las->extent_min[axis], las->extent_max[axis],
                                   conversion->units_per_metre);
    }
    return 1;
}

// The checks that make the file's coordinates a run's: units per metre and
// offsets; for a caller that describes the file, also the header's extent,
// so that a file whose points would not fit is described, not refused.
int check_run_units(const LasHeader* las, LasConversion* conversion, int with_extent,
                    RunError* error) {
    if (derive_units(las, &conversion->units_per_metre, conversion->axis_factor, error) &&
        check_offsets(las, conversion->units_per_metre, error) &&
        (!with_extent || check_extent(las, conversion, error)))
        return 1;
    return add_degree_hint(conversion->degree_scale, error);
}

void fill_point_header(const LasHeader* las, int32_t units_per_metre, PointFileHeader* header) {
    std::memset(header, 0, sizeof *header);
    header->record_count = static_cast<int32_t>(las->point_count);
    header->units_per_metre = units_per_metre;
    double units = static_cast<double>(units_per_metre);
    header->x_offset = -las->offset[0] * units;
    header->y_offset = -las->offset[1] * units;
    header->z_offset = -las->offset[2] * units;
    header->tag_flag = 1;
}


int las_matches(const uint8_t* head, size_t length) {
    return length >= 4 && std::memcmp(head, "LASF", 4) == 0;
}

int las_open(PointSource* source) {
    LasHeader las;
    LasConversion conversion;
    int count_checked = 0;
    if (!las_check_header(source, LasRecords::kPlain, &las, &conversion, &count_checked) ||
        !las_skip_to_points(source, &las))
        return 0;
    LasState* state = static_cast<LasState*>(vork_malloc(sizeof(LasState)));
    if (!state) return point_source_fail(source, VORK_ERROR_MEMORY, "out of memory for the LAS reader");
    std::memset(state, 0, sizeof *state);
    state->las = las;
    state->conversion = conversion;
    state->block_records = kReadBlockBytes / las.record_length;
    if (las.point_count > 0) {
        state->block = static_cast<uint8_t*>(vork_malloc(state->block_records * las.record_length));
        if (!state->block) {
            vork_free(state);
            return point_source_fail(source, VORK_ERROR_MEMORY,
                                     "out of memory for the LAS read buffer");
        }
    }
    source->state = state;
    las_describe(&las, &conversion, count_checked, kLasSourceOps.format_name, &source->header);
    source->header.record_bytes = las.record_length;
    return 1;
}

// Fills records and, when `extras` is not null, their extras.
int las_fill_into(PointSource* source, PointRecord* records, PointExtras* extras, size_t capacity,
                  size_t* count) {
    *count = 0;
    LasState* state = static_cast<LasState*>(source->state);
    const LasHeader* las = &state->las;
    while (*count < capacity && source->points_done < las->point_count) {
        uint64_t want = las->point_count - source->points_done;
        if (want > capacity - *count) want = capacity - *count;
        if (want > state->block_records) want = state->block_records;
        size_t bytes = source_file_read(&source->file, state->block,
                                        static_cast<size_t>(want) * las->record_length);
        size_t got = bytes / las->record_length;
        if (got < want)
            return point_source_fail(source, VORK_ERROR_POINT_FILE,
                                     "LAS file ends after %llu of its %llu points",
                                     static_cast<unsigned long long>(source->points_done + got),
                                     static_cast<unsigned long long>(las->point_count));
        for (size_t i = 0; i < got; ++i) {
            const uint8_t* bytes = state->block + i * las->record_length;
            if (!las_convert_record(&state->conversion, bytes, source->points_done + i, &records[*count + i],
                                    source->error))
                return 0;
            if (extras) las_convert_extras(&state->conversion, bytes, &extras[*count + i]);
        }
        source->points_done += got;
        *count += got;
    }
    return 1;
}

int las_fill(PointSource* source, PointRecord* records, size_t capacity, size_t* count) {
    return las_fill_into(source, records, nullptr, capacity, count);
}

int las_read_at(const PointSource* source, uint64_t first, size_t n, uint8_t* scratch, PointRecord* records,
                RunError* error) {
    const LasState* state = static_cast<const LasState*>(source->state);
    const LasHeader* las = &state->las;
    int64_t at = source->file.start + static_cast<int64_t>(las->point_data_offset) +
                 static_cast<int64_t>(first) * static_cast<int64_t>(las->record_length);
    size_t got = file_read_at(source->file.stream, at, scratch, n * las->record_length) / las->record_length;
    if (got < n)
        return point_file_fail(error, "LAS file ends after %llu of its %llu points",
                               static_cast<unsigned long long>(first + got),
                               static_cast<unsigned long long>(las->point_count));
    for (size_t i = 0; i < n; ++i)
        if (!las_convert_record(&state->conversion, scratch + i * las->record_length, first + i, &records[i], error))
            return 0;
    return 1;
}

int las_set_frame(PointSource* source, int32_t units_per_metre, const double offset[3], int64_t factor,
                  const int64_t shift[3]) {
    LasState* state = static_cast<LasState*>(source->state);
    return las_conversion_set_frame(source, &state->conversion, units_per_metre, offset, factor, shift);
}

void las_close(PointSource* source) {
    LasState* state = static_cast<LasState*>(source->state);
    if (state) vork_free(state->block);
    vork_free(state);
    source->state = nullptr;
}

}  // namespace

const PointSourceOps kLasSourceOps = {"LAS",         las_matches,   las_open,  las_fill,
                                      nullptr,       las_set_frame, las_close, las_fill_into,
                                      las_read_at};

int las_check_header(PointSource* source, LasRecords records, LasHeader* las,
                     LasConversion* conversion, int* count_checked) {
    SourceFile* file = &source->file;
    RunError* error = source->error;
    const uint8_t* bytes = file->head;
    int64_t file_size = known_size(file);
    std::memset(conversion, 0, sizeof *conversion);
    *count_checked = 0;
    if (file->head_length < 4 || std::memcmp(bytes, "LASF", 4) != 0)
        return point_source_fail(source, VORK_ERROR_POINT_FILE, "not a LAS file (no LASF signature)");
    if (file->head_length < kLasMinHeaderSize)
        return point_source_fail(source, VORK_ERROR_POINT_FILE,
                                 "LAS header is truncated: the file has %lld bytes, a header needs %u",
                                 static_cast<long long>(file->head_length), kLasMinHeaderSize);
    // A head shorter than a LAS 1.4 header is the whole file, so file_size is
    // known and check_layout refuses a 1.4 header beyond it.
    las_header_decode(bytes, file->head_length, las);
    if (!check_layout(file_size, las, error) ||
        !check_points(file, file_size, records, las, count_checked, error))
        return 0;
    if (looks_geographic(las)) {
        conversion->degree_scale[0] = las->scale[0];
        conversion->degree_scale[1] = las->scale[1];
    }
    if (!check_run_units(las, conversion, source->any_units, error)) {
        if (!source->any_units) return 0;
        // Kept for the caller that only describes or copies the file.
        source->header.run_refusal = *error;
        clear_run_error(error);
        std::memset(conversion->axis_factor, 0, sizeof conversion->axis_factor);
        conversion->units_per_metre = 0;
    }
    int extended = las->point_format >= 6;
    conversion->class_offset = extended ? 16 : 15;
    conversion->class_mask = extended ? 0xff : 0x1f;
    conversion->source_offset = extended ? 20 : 18;
    conversion->return_bits = extended ? 4 : 3;
    int has_gps = extended || las->point_format == 1 || las->point_format >= 3;
    conversion->gps_offset = !has_gps ? -1 : extended ? 22 : 20;
    conversion->scan_offset = extended ? 18 : 16;
    conversion->scan_wide = extended;
    return 1;
}

int las_skip_to_points(PointSource* source, const LasHeader* las) {
    SourceFile* file = &source->file;
    LasBytes forward = {file, source_file_read_forward};
    LasBytes at_place = {file, source_file_read_in_place};
    if (!las_collect_crs(las, known_size(file), &forward, file->seekable ? &at_place : nullptr,
                         &source->header.crs))
        return point_source_fail(source, VORK_ERROR_MEMORY, "out of memory for a coordinate system");
    if (source_file_skip_to(file, las->point_data_offset)) return 1;
    long long ended = static_cast<long long>(file->offset);
    if (file->offset < static_cast<int64_t>(las->header_size))
        return point_source_fail(
            source, VORK_ERROR_POINT_FILE,
            "LAS header is truncated: its header size is %u bytes but the file has %lld",
            las->header_size, ended);
    return point_source_fail(source, VORK_ERROR_POINT_FILE,
                             "LAS point data offset %u lies beyond the end of the file (%lld bytes)",
                             las->point_data_offset, ended);
}

int las_convert_record(const LasConversion* conversion, const uint8_t* bytes, uint64_t index,
                       PointRecord* record, RunError* error) {
    static const char axis_name[3] = {'x', 'y', 'z'};
    std::memset(record, 0, sizeof *record);
    int32_t* coordinate[3] = {&record->x, &record->y, &record->z};
    for (int axis = 0; axis < 3; ++axis) {
        int32_t raw = get_i32(bytes + 4 * axis);
        int64_t factor = conversion->axis_factor[axis], shift = conversion->axis_shift[axis];
        if (frame_coordinate(raw, factor, shift, coordinate[axis])) continue;
        if (shift == 0)
            point_file_fail(error, "LAS point %llu: %c coordinate %d × %lld does not fit 32 bits",
                            static_cast<unsigned long long>(index), axis_name[axis], raw,
                            static_cast<long long>(factor));
        else
            point_file_fail(error, "LAS point %llu: %c coordinate %d × %lld + %lld does not fit 32 bits",
                            static_cast<unsigned long long>(index), axis_name[axis], raw,
                            static_cast<long long>(factor), static_cast<long long>(shift));
        return add_degree_hint(conversion->degree_scale, error);
    }
    record->point_class = bytes[conversion->class_offset] & conversion->class_mask;
    record->line = get_u16(bytes + conversion->source_offset);
    return 1;
}

int las_conversion_set_frame(PointSource* source, LasConversion* conversion, int32_t units_per_metre,
                             const double offset[3], int64_t factor, const int64_t shift[3]) {
    // raw × f + s in the old frame becomes raw × (f·k) + (s·k + shift).
    int64_t combined[3], moved[3];
    for (int axis = 0; axis < 3; ++axis) {
        if (__builtin_mul_overflow(conversion->axis_factor[axis], factor, &combined[axis]) ||
            __builtin_mul_overflow(conversion->axis_shift[axis], factor, &moved[axis]) ||
            __builtin_add_overflow(moved[axis], shift[axis], &moved[axis]))
            return point_source_fail(source, VORK_ERROR_POINT_FILE,
                                     "LAS scale factors do not fit the frame of %d units per metre",
                                     units_per_metre);
    }
    for (int axis = 0; axis < 3; ++axis) {
        conversion->axis_factor[axis] = combined[axis];
        conversion->axis_shift[axis] = moved[axis];
    }
    conversion->units_per_metre = units_per_metre;
    point_source_describe_frame(source, units_per_metre, offset);
    return 1;
}

void las_convert_extras(const LasConversion* conversion, const uint8_t* bytes, PointExtras* extras) {
    uint8_t returns = bytes[14];
    int bits = conversion->return_bits;
    uint8_t mask = static_cast<uint8_t>((1u << bits) - 1u);
    extras->return_number = returns & mask;
    extras->return_count = static_cast<uint8_t>((returns >> bits) & mask);
    extras->gps_time = conversion->gps_offset >= 0 ? get_f64(bytes + conversion->gps_offset) : 0.0;
    // Both forms into hundredths of a degree: 0.006° steps are 0.6 of one,
    // rounded half away from zero in integers.
    const uint8_t* scan = bytes + conversion->scan_offset;
    if (conversion->scan_wide) {
        int32_t raw = static_cast<int16_t>(static_cast<uint16_t>(scan[0] | (scan[1] << 8)));
        int32_t tenths = raw * 6;
        extras->scan_angle = static_cast<int16_t>(tenths >= 0 ? (tenths + 5) / 10 : -((-tenths + 5) / 10));
    } else {
        extras->scan_angle = static_cast<int16_t>(static_cast<int8_t>(scan[0]) * 100);
    }
}

int las_extra_flags(const LasConversion* conversion) {
    return kPointExtraReturns | kPointExtraScanAngle | (conversion->gps_offset >= 0 ? kPointExtraGpsTime : 0);
}

void las_describe(const LasHeader* las, const LasConversion* conversion, int count_checked,
                  const char* format_name, PointSourceHeader* header) {
    header->format_name = format_name;
    std::snprintf(header->description, sizeof header->description,
                  "LAS %d.%d, point format %d (%u-byte records)", las->version_major,
                  las->version_minor, las->point_format, las->record_length);
    header->point_count = las->point_count;
    header->count_checked = count_checked;
    fill_point_header(las, conversion->units_per_metre, &header->point_header);
    header->has_extent = 1;
    header->extras = las_extra_flags(conversion);
    for (int axis = 0; axis < 3; ++axis) {
        header->extent_min[axis] = las->extent_min[axis];
        header->extent_max[axis] = las->extent_max[axis];
    }
}

const LasHeader* las_source_header(const PointSource* source) {
    return &static_cast<const LasState*>(source->state)->las;
}

int las_read_file(FILE* stream, PointFileHeader* header, PointRecord** records, RunError* error) {
    *records = nullptr;
    file_seek(stream, 0, SEEK_SET);  // a pipe stays where it is: at its start
    PointSource source;
    int ok = point_source_open_format(&source, stream, &kLasSourceOps, error) &&
             point_source_read_all(&source, records, 1);
    point_source_close(&source);
    if (ok) *header = source.header.point_header;
    return ok;
}

}  // namespace vork
