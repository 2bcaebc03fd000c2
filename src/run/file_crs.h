// The coordinate system a point file declares: a file in other units than
// the metre is refused before it is loaded; the system is noted for the
// rasters and, in a partial run, for the partial.
#pragma once
#include <cstdio>

namespace vork {

struct RunState;

// Reads the coordinate system of the point file open on `stream` and puts
// the stream back at its start for the loader. A file that arrives through
// a pipe cannot be read twice: its system stays unknown. 0 with the reason.
int note_point_file_crs(RunState* state, FILE* stream, const char* path);

}  // namespace vork
