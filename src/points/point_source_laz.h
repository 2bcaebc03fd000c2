// The LAZ point source: LAS files whose point records are compressed (the
// compression bits of the point format set, a LASzip record). Its signature
// is the LAS one, so it is tried before the plain LAS source.
#pragma once
#include <cstdio>

#include "points/laz/laz_reader.h"
#include "points/point_source.h"

namespace vork {

extern const PointSourceOps kLazSourceOps;

// The LAZ reader of an opened LAZ source (its header, chunks and items).
const laz::LazReader* laz_source_reader(const PointSource* source);

// Before the first fill: every field of every point decoded, where the run's
// fields alone would leave layers of a layered file undecoded. The records
// handed out are the same. Returns 1, or 0 with the reason in source->error.
int laz_source_decode_every_field(PointSource* source);

}  // namespace vork
