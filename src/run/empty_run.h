// Why a completed run measured nothing: what the run saw of its point sets
// while it had no observation (their flightlines, the classes of their
// points), turned into a reason a user can act on.
#pragma once
#include <cstddef>
#include <cstdint>

#include "points/square_grid.h"

namespace vork {

struct EmptyRunNotes {
    int32_t point_sets;        // point sets compared: files, or all of them as one set
    int32_t most_flightlines;  // the most flightlines a point set held
    int64_t points;            // points of the sets scanned for their classes
    uint64_t classes[4];       // classes present among those points, one bit each
};

// Notes a compared point set. Its points' classes are scanned only while the
// run has measured nothing, so a run that measures pays nothing for it.
void note_set_for_empty_run(EmptyRunNotes* notes, const SquareGrid* grid, int32_t flightlines,
                            int64_t observations);

// Writes into `reason` why the run measured nothing: one file per
// flightline not read as one point set, no point of the selected classes (naming the
// classes present), one flightline only, every difference above the dz
// limit, or flightlines that do not overlap.
// `differences` counts every height difference interpolated, accepted or not.
void explain_empty_run(const EmptyRunNotes* notes, int one_point_set, int32_t files_read, int32_t class_count,
                       const int32_t* classes, int64_t differences, char* reason, size_t reason_size);

}  // namespace vork
