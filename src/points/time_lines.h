// Flightlines told apart by GPS time: every point time of a survey goes into
// a list of time segments, where a gap longer than the limit between two
// consecutive times starts a new segment. The segments are numbered 1, 2, ...
// in time order, and a point's flightline is the number of its segment.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vork {

struct TimeSegment {
    double first;
    double last;
};

// Times are taken in any order: consecutive times of one pass extend the
// current segment, and the list is sorted and joined whenever it fills, so
// it holds about as many segments as the survey has passes, whatever the
// number of points.
struct TimeLines {
    double gap;            // seconds; a longer gap starts a new flightline
    TimeSegment current;
    int has_current;
    TimeSegment* segments;
    size_t count;
    size_t capacity;
    int finished;          // sorted and joined: numbers may be asked
};

void time_lines_init(TimeLines* lines, double gap);
void time_lines_free(TimeLines* lines);

// Adds one point's time (finite). Returns 1, or 0 when memory is exhausted.
int time_lines_add(TimeLines* lines, double time);

// Sorts and joins the segments; afterwards the list is the survey's
// flightlines in time order. Returns 1, or 0 when memory is exhausted.
int time_lines_finish(TimeLines* lines);

// The flightline number (1 for the earliest) of a time that was added;
// 0 for a time outside every segment.
size_t time_lines_number(const TimeLines* lines, double time);

}  // namespace vork
