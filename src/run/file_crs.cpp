// The coordinate system of a point file and the check of its units. Every
// length of a run is in metres, so a file declaring feet is refused with
// the way out rather than measured in feet and labelled metres.
#include "run/file_crs.h"

#include <cstring>

#include "base/file_io.h"
#include "points/las_crs.h"
#include "run/partial.h"
#include "run/run_state.h"

namespace vork {

namespace {

// Notes a file's coordinate system for the rasters and, in a partial run,
// for the file's record in the partial. 0 when out of memory.
int note_crs(RunState* state, int32_t epsg, const char* wkt, const char* note) {
    if (state->extras.want_raster && !note_file_crs(&state->extras.crs, epsg, wkt, note)) return 0;
    return !state->partial_out || partial_note_file_crs(state->partial_out, epsg, wkt, note);
}

// "in US survey feet horizontally and vertically" and the like, for the
// units of `crs` that are not the metre.
void describe_units(const LasCrs* crs, char* text, size_t size) {
    const LinearUnit* h = &crs->horizontal;
    const LinearUnit* v = &crs->vertical;
    int odd_h = unit_is_not_metre(h), odd_v = unit_is_not_metre(v);
    if (odd_h && odd_v && std::strcmp(h->name, v->name) == 0)
        std::snprintf(text, size, "in %s (%.10g m) horizontally and vertically", h->name, h->metres);
    else if (odd_h && odd_v)
        std::snprintf(text, size, "in %s (%.10g m) horizontally and %s (%.10g m) vertically", h->name, h->metres,
                      v->name, v->metres);
    else if (odd_h)
        std::snprintf(text, size, "horizontally in %s (%.10g m)", h->name, h->metres);
    else
        std::snprintf(text, size, "vertically in %s (%.10g m)", v->name, v->metres);
}

// Every length of a run (the 100 m square, the 5 m edge limit, the cell
// size, the dz limit, the quality levels) and every figure of the report is
// in metres, read off coordinates taken as metres: a survey in feet would be
// measured in feet and labelled metres. It is refused with the way out.
int check_units_are_metres(RunState* state, const LasCrs* crs, const char* path) {
    if (!unit_is_not_metre(&crs->horizontal) && !unit_is_not_metre(&crs->vertical)) return 1;
    char units[200];
    describe_units(crs, units, sizeof units);
    return set_run_error(&state->error, VORK_ERROR_POINT_FILE,
                         "%s declares its coordinates %s; vork measures in metres (100 m squares, the 5 m "
                         "edge limit, the cell size, the dz limit and the quality levels) and would take them "
                         "as metres: reproject the file to a coordinate system in metres first",
                         path, units);
}

}  // namespace

int is_piped(FILE* stream) { return file_tell(stream) != 0; }

int note_point_file_crs(RunState* state, FILE* stream, const char* path) {
    // A file read once has its system noted from its header as it loads.
    if (is_piped(stream)) return 1;
    int wanted = state->extras.want_raster || state->partial_out;
    LasCrs crs;
    int read = las_read_crs(stream, &crs);
    int metres = !read || check_units_are_metres(state, &crs, path);
    int ok = read && metres && (!wanted || note_crs(state, crs.epsg, crs.wkt, crs.note));
    if (read) free_las_crs(&crs);
    if (!metres) return 0;
    if (file_seek(stream, 0, SEEK_SET) != 0)
        return set_run_errno(&state->error, VORK_ERROR_POINT_FILE, "cannot read", "the point file");
    if (!ok) return set_run_error(&state->error, VORK_ERROR_MEMORY, "out of memory for a coordinate system");
    return 1;
}

int note_piped_crs(RunState* state, const LasCrs* crs, const char* path) {
    int known = crs->epsg > 0 || crs->wkt || crs->note[0];
    if (known && !check_units_are_metres(state, crs, path)) return 0;
    if (!(state->extras.want_raster || state->partial_out)) return 1;
    int noted = known ? note_crs(state, crs->epsg, crs->wkt, crs->note)
                      : note_crs(state, 0, nullptr, "a file read from a pipe declares no coordinate system");
    return noted ? 1 : set_run_error(&state->error, VORK_ERROR_MEMORY, "out of memory for a coordinate system");
}

}  // namespace vork
