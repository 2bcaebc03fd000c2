// The coordinate system a point file declares: a file in other units than
// the metre is refused before it is loaded; the system is noted for the
// rasters and, in a partial run, for the partial.
#pragma once
#include <cstdio>

namespace vork {

struct RunState;

struct LasCrs;

// 1 when the point file arrives through a pipe: it is read once, so its
// coordinate system comes with its load.
int is_piped(FILE* stream);

// Reads the coordinate system of the point file open on `stream` and puts
// the stream back at its start for the loader. A file arriving through a
// pipe cannot be read twice: nothing is read here, its system is noted from
// its header after the load (note_piped_crs). 0 with the reason.
int note_point_file_crs(RunState* state, FILE* stream, const char* path);

// The coordinate system a piped file's load took from its header: refused
// in other units than the metre, else noted as note_point_file_crs notes it.
// A load that brought none (the read-ahead's) leaves it unknown.
int note_piped_crs(RunState* state, const LasCrs* crs, const char* path);

}  // namespace vork
