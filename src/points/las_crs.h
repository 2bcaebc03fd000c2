// The coordinate system a LAS file declares: the OGC WKT record, or the
// EPSG code of its GeoTIFF keys (projected, else geographic).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/las_header.h"

namespace vork {

// A linear unit a coordinate system declares: its length in metres (0 when
// none is declared) and its name.
struct LinearUnit {
    double metres;
    char name[48];
};

struct LasCrs {
    int32_t epsg;     // > 0 when the GeoTIFF keys name an EPSG code and there is no WKT
    char* wkt;        // vork_malloc'ed WKT text, or null
    char note[160];   // why neither is known, "" when one is
    // From the WKT (the projected system's unit, the vertical system's) or
    // the GeoTIFF keys (ProjLinearUnitsGeoKey, VerticalUnitsGeoKey).
    LinearUnit horizontal;
    LinearUnit vertical;
};

// The units of an OGC WKT text (WKT 1 or 2): the linear unit of its
// projected system (not of the geographic system under it) and of its
// vertical system; a unit not declared is left at 0 metres.
void wkt_linear_units(const char* wkt, LinearUnit* horizontal, LinearUnit* vertical);

// The unit of an EPSG unit code of GeoTIFF keys (9001 metre, 9002 foot,
// 9003 US survey foot, ...); 0 when the code is not a known length.
int epsg_length_unit(int32_t code, LinearUnit* unit);

// 1 when a declared unit is not the metre (within a part in a million).
int unit_is_not_metre(const LinearUnit* unit);

// The coordinate system the records of a LAS file declare: the VLRs read
// through `vlr_bytes` (forward only is enough), then, where `evlr_bytes` is
// given and the file's size known (else -1), the EVLRs of LAS 1.4. A record
// that does not fit its area ends the search without failing. Returns 1
// (the result in *crs, to be released with free_las_crs), or 0 when memory
// for the WKT text is exhausted (nothing allocated).
int las_collect_crs(const LasHeader* header, int64_t file_size, const LasBytes* vlr_bytes,
                    const LasBytes* evlr_bytes, LasCrs* crs);

// las_collect_crs for the LAS file on `stream`, which must be able to seek:
// it is read from its start, and its position is left undefined. A file
// that is no LAS file declares nothing (a note says so).
int las_read_crs(FILE* stream, LasCrs* crs);

void free_las_crs(LasCrs* crs);

}  // namespace vork
