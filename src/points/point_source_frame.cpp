// Common frames of several point files. Unit ratios and shifts are whole
// numbers in 64 bits, so moving a point to a finer frame is exact; what does
// not fit is refused, never rounded.
#include "points/point_source_frame.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <numeric>

namespace vork {

namespace {

constexpr char kAxisName[3] = {'x', 'y', 'z'};
constexpr double kLargestShift = 9007199254740992.0;  // 2^53: doubles hold every integer below

int fail(RunError* error, const char* format, ...) __attribute__((format(printf, 2, 3)));
int fail(RunError* error, const char* format, ...) {
    char text[kRunErrorSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return set_run_error(error, VORK_ERROR_POINT_FILE, "%s", text);
}

// A whole double below 2^53 in magnitude as int64, in two int32 halves of
// 30 bits: conversions between double and int64 take x87 instructions on
// 32-bit x86, those with int32 SSE2 ones.
int64_t whole_to_int64(double whole) {
    double magnitude = std::fabs(whole);
    double high = std::floor(magnitude / 1073741824.0);   // < 2^23, exact
    double low = magnitude - high * 1073741824.0;          // < 2^30, exact
    int64_t value = (static_cast<int64_t>(static_cast<int32_t>(high)) << 30) | static_cast<int32_t>(low);
    return whole < 0 ? -value : value;
}

}  // namespace

PointFrame point_source_frame(const PointSource* source) {
    const PointFileHeader* header = &source->header.point_header;
    return PointFrame{header->units_per_metre, {header->x_offset, header->y_offset, header->z_offset}};
}

int point_frame_common(const PointFrame* frames, size_t count, PointFrame* common, RunError* error) {
    if (count == 0) return fail(error, "no frames to join");
    int64_t units = 1;
    for (size_t i = 0; i < count; ++i) {
        int64_t own = frames[i].units_per_metre;
        if (own <= 0)
            return fail(error, "file %llu has %lld units per metre",
                        static_cast<unsigned long long>(i + 1), static_cast<long long>(own));
        units = std::lcm(units, own);
        if (units > INT32_MAX)
            return fail(error,
                        "the files' units per metre have no common unit within 32 bits "
                        "(file %llu has %lld)",
                        static_cast<unsigned long long>(i + 1), static_cast<long long>(own));
    }
    common->units_per_metre = static_cast<int32_t>(units);
    int64_t k = units / frames[0].units_per_metre;   // at most INT32_MAX, like every factor here
    for (int axis = 0; axis < 3; ++axis)
        common->offset[axis] = frames[0].offset[axis] * static_cast<double>(static_cast<int32_t>(k));
    int64_t factor = 0, shift[3];
    for (size_t i = 0; i < count; ++i)
        if (!point_frame_shift(&frames[i], common, &factor, shift, error)) return 0;
    return 1;
}

int point_frame_shift(const PointFrame* from, const PointFrame* to, int64_t* factor, int64_t shift[3],
                      RunError* error) {
    if (from->units_per_metre <= 0 || to->units_per_metre <= 0 ||
        to->units_per_metre % from->units_per_metre != 0)
        return fail(error, "%d units per metre are not a whole multiple of %d",
                    to->units_per_metre, from->units_per_metre);
    *factor = to->units_per_metre / from->units_per_metre;
    for (int axis = 0; axis < 3; ++axis) {
        // metres = (s - from) / u_from = (t - to) / u_to, so t = s·k + (to - from·k).
        double exact =
            to->offset[axis] - from->offset[axis] * static_cast<double>(static_cast<int32_t>(*factor));
        double whole = std::round(exact);
        if (!std::isfinite(exact) || std::fabs(whole) >= kLargestShift || std::fabs(exact - whole) > 1e-6)
            return fail(error,
                        "the %c offsets of the files are not a whole number of 1/%d metre apart "
                        "(they differ by %.17g units)",
                        kAxisName[axis], to->units_per_metre, exact);
        shift[axis] = whole_to_int64(whole);
    }
    return 1;
}

int point_source_set_frame(PointSource* source, const PointFrame* frame) {
    if (source->points_done > 0)
        return point_source_fail(source, VORK_ERROR_POINT_FILE,
                                 "the frame is set before the first point is read");
    PointFrame own = point_source_frame(source);
    int64_t factor = 0, shift[3];
    if (!point_frame_shift(&own, frame, &factor, shift, source->error)) return 0;
    if (!source->ops->set_frame)
        return point_source_fail(source, VORK_ERROR_POINT_FILE,
                                 "%s files cannot be read in another frame", source->ops->format_name);
    return source->ops->set_frame(source, frame->units_per_metre, frame->offset, factor, shift);
}

int frame_coordinate(int64_t stored, int64_t factor, int64_t shift, int32_t* out) {
    int64_t value = 0;
    if (__builtin_mul_overflow(stored, factor, &value) || __builtin_add_overflow(value, shift, &value) ||
        value < INT32_MIN || value > INT32_MAX)
        return 0;
    *out = static_cast<int32_t>(value);
    return 1;
}

}  // namespace vork
