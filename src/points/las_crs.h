// The coordinate system a LAS file declares: the OGC WKT record, or the
// EPSG code of its GeoTIFF keys (projected, else geographic).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace vork {

struct LasCrs {
    int32_t epsg;     // > 0 when the GeoTIFF keys name an EPSG code and there is no WKT
    char* wkt;        // vork_malloc'ed WKT text, or null
    char note[160];   // why neither is known, "" when one is
};

// Reads the variable-length records (and the extended ones of LAS 1.4) of
// the LAS file on `stream`, which must be able to seek; the stream position
// is left undefined. A file that is no LAS file declares nothing (a note
// says so); a record that runs past the end of the file ends the search
// without failing.
// Returns 1 (the result in *crs, to be released with free_las_crs), or 0
// when memory for the WKT text is exhausted (nothing allocated).
int las_read_crs(FILE* stream, LasCrs* crs);

void free_las_crs(LasCrs* crs);

}  // namespace vork
