// Switches from a run's speed paths to the straightforward paths they
// replace. Every speed path must give the bytes of its straightforward
// path; a run with a bit set takes the straightforward path, so that tests
// can compare both on any input. Runs started by a host set none.
#pragma once
#include <cstdint>

namespace vork {

enum PlainPath : uint32_t {
    kPlainFlipTests = 1u << 0,    // every flip test made afresh: no settled triangles
    kPlainFlipCache = 1u << 1,    // no squared lengths kept beside the triangles
    kPlainLocation = 1u << 2,     // walks from the hint only: no location grid, no fetching ahead
    kPlainFailedWalks = 1u << 3,  // a failed walk always scans, also beyond the box of all vertices
    kPlainTargets = 1u << 4,      // a point is tried on every other strip, also those without triangles
    kPlainSubAreas = 1u << 5,     // dense sub-area matrices whatever the square's size
    kPlainLoad = 1u << 6,         // point files read whole on one thread, no read-ahead
    kPlainPairs = 1u << 7,        // every pair of a square's strips reserved, not only those measured
    kPlainClaims = 1u << 9,       // squares claimed in visit order to the end, not the last ones largest first
    kPlainLayers = 1u << 10,      // LAZ points decoded in every field, no layer left undecoded
};
constexpr uint32_t kAllPlainPaths = ((1u << 8) - 1) | kPlainClaims | kPlainLayers;

// Not a straightforward path but the other of two fast ones: every square
// keeps its sub-areas in the sparse form, which otherwise only squares of
// more than a million sub-areas take.
constexpr uint32_t kSparseSubAreas = 1u << 8;

}  // namespace vork
