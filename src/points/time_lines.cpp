// Time segments of a survey. Joining is exact: two segments are one
// flightline when they overlap or lie at most `gap` apart, which is what
// sorting every single time and cutting at the long gaps would give.
#include "points/time_lines.h"

#include <algorithm>
#include <cstring>

#include "base/fault.h"

namespace vork {

namespace {

constexpr size_t kFirstSegments = 64;

// Differences first, then the comparison, as joining compares neighbours:
// a time joins a segment exactly when it would join it after sorting.
int near_segment(const TimeSegment* segment, double time, double gap) {
    return segment->first - time <= gap && time - segment->last <= gap;
}

// Sorts by start and joins neighbours that are not more than `gap` apart.
void join_segments(TimeLines* lines) {
    if (lines->count == 0) return;
    std::sort(lines->segments, lines->segments + lines->count,
              [](const TimeSegment& a, const TimeSegment& b) { return a.first < b.first; });
    size_t kept = 0;
    for (size_t i = 1; i < lines->count; ++i) {
        TimeSegment* last = &lines->segments[kept];
        const TimeSegment* next = &lines->segments[i];
        if (next->first - last->last <= lines->gap) {
            if (next->last > last->last) last->last = next->last;
        } else {
            lines->segments[++kept] = *next;
        }
    }
    lines->count = kept + 1;
}

// Room for one more segment: a full list is joined first, and grows only
// when joining freed less than half of it.
int reserve_segment(TimeLines* lines) {
    if (lines->count < lines->capacity) return 1;
    join_segments(lines);
    if (lines->count < lines->capacity / 2) return 1;
    size_t grown = lines->capacity ? lines->capacity * 2 : kFirstSegments;
    if (grown > SIZE_MAX / sizeof(TimeSegment)) return 0;
    void* block = vork_realloc(lines->segments, grown * sizeof(TimeSegment));
    if (!block) return 0;
    lines->segments = static_cast<TimeSegment*>(block);
    lines->capacity = grown;
    return 1;
}

int push_current(TimeLines* lines) {
    if (!lines->has_current) return 1;
    if (!reserve_segment(lines)) return 0;
    lines->segments[lines->count++] = lines->current;
    lines->has_current = 0;
    return 1;
}

}  // namespace

void time_lines_init(TimeLines* lines, double gap) {
    std::memset(lines, 0, sizeof *lines);
    lines->gap = gap;
}

void time_lines_free(TimeLines* lines) {
    vork_free(lines->segments);
    lines->segments = nullptr;
    lines->count = lines->capacity = 0;
}

int time_lines_add(TimeLines* lines, double time) {
    if (lines->has_current && near_segment(&lines->current, time, lines->gap)) {
        if (time < lines->current.first) lines->current.first = time;
        if (time > lines->current.last) lines->current.last = time;
        return 1;
    }
    if (!push_current(lines)) return 0;
    lines->current = {time, time};
    lines->has_current = 1;
    return 1;
}

int time_lines_finish(TimeLines* lines) {
    if (!push_current(lines)) return 0;
    join_segments(lines);
    lines->finished = 1;
    return 1;
}

size_t time_lines_number(const TimeLines* lines, double time) {
    const TimeSegment* begin = lines->segments;
    const TimeSegment* end = lines->segments + lines->count;
    // The last segment that starts at or before the time.
    const TimeSegment* at = std::upper_bound(begin, end, time, [](double t, const TimeSegment& s) {
        return t < s.first;
    });
    if (at == begin) return 0;
    --at;
    if (time > at->last) return 0;
    return static_cast<size_t>(at - begin) + 1;
}

}  // namespace vork
