// The reason given for a run that completed without a single accepted
// height difference. The report stays as any run writes it; the reason goes
// to the host beside it.
#include "run/empty_run.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace vork {

namespace {

// Class c is bit c & 63 of word c >> 6, so class 70 is bit 6 of word 1. The range test comes first
// because the selected classes arrive as plain int32_t values, and one outside 0 to 255 would
// index past the four words.
int has_class(const EmptyRunNotes* notes, int32_t c) {
    return c >= 0 && c <= 255 && (notes->classes[c >> 6] >> (c & 63) & 1u) != 0;
}

// An empty selection gives 0, as does one whose classes are all absent.
int any_selected_class_present(const EmptyRunNotes* notes, int32_t class_count, const int32_t* classes) {
    for (int32_t i = 0; i < class_count; ++i)
        if (has_class(notes, classes[i])) return 1;
    return 0;
}

// "2, 6" of a list of classes; "none" for an empty one.
std::string class_list_text(int32_t count, const int32_t* classes) {
    std::string text;
    for (int32_t i = 0; i < count; ++i) text += (i ? ", " : "") + std::to_string(classes[i]);
    return text.empty() ? "none" : text;
}

std::string present_classes_text(const EmptyRunNotes* notes) {
    std::string text;
    for (int32_t c = 0; c <= 255; ++c)
        if (has_class(notes, c)) text += (text.empty() ? "" : ", ") + std::to_string(c);
    return text;
}

// Reasons accumulate, so a run with one flightline and no selected class reports both, joined by
// "; ".
void add_reason(std::string* all, const std::string& one) {
    if (!all->empty()) *all += "; ";
    *all += one;
}

}  // namespace

void note_set_for_empty_run(EmptyRunNotes* notes, const SquareGrid* grid, int32_t flightlines,
                            int64_t observations) {
    notes->point_sets += 1;
    if (flightlines > notes->most_flightlines) notes->most_flightlines = flightlines;
    // The two updates above run for every set; the scan below stops once the run has an
    // observation, so points and classes are complete only for a run that stayed empty.
    if (observations > 0) return;
    for (int32_t s = 0; s < grid->square_count; ++s) {
        const Square* square = &grid->squares[s];
        for (int32_t i = 0; i < square->count; ++i) {
            uint8_t c = square->points[i].point_class;
            // A uint8_t class is at most 255, so the word index stays within 0 to 3.
            notes->classes[c >> 6] |= uint64_t{1} << (c & 63);
        }
        notes->points += square->count;
    }
}

void explain_empty_run(const EmptyRunNotes* notes, int one_point_set, int32_t files_read, int32_t class_count,
                       const int32_t* classes, int64_t differences, char* reason, size_t reason_size) {
    std::string why;
    // The causes are tried from the most basic on: without files or points, the flightline and
    // class tests below would say nothing useful.
    if (files_read == 0) why = "no point file was read";
    else if (notes->points == 0) why = "the point files hold no points";
    else {
        // Three files of one flightline each, not merged, get the --merge hint; a single such
        // file, or a merged set, gets the next reason.
        if (notes->most_flightlines <= 1 && files_read > 1 && !one_point_set)
            add_reason(&why, "every point file holds one flightline, and the files are compared one by one: "
                             "use --merge to compare the flightlines of different files");
        else if (notes->most_flightlines <= 1)
            add_reason(&why, "the survey holds one flightline only, there is none to compare it with");
        if (!any_selected_class_present(notes, class_count, classes))
            add_reason(&why, "no point is of the classes selected (" + class_list_text(class_count, classes) +
                                 "): the files hold classes " + present_classes_text(notes) +
                                 " (choose with --classes)");
        // The dz limit is named only when neither reason above applied, and the overlap reason
        // below only when no difference was interpolated at all.
        if (why.empty() && differences > 0)
            why = "every height difference measured (" + std::to_string(differences) +
                  ") is above the dz limit";
        if (why.empty())
            why = "no 100 m square holds two flightlines of more than 10 points of the selected classes each "
                  "(the flightlines do not overlap, or their points are too sparse)";
    }
    // Text longer than the host's buffer is cut to reason_size - 1 characters and still
    // terminated.
    std::snprintf(reason, reason_size, "%s", why.c_str());
}

}  // namespace vork
