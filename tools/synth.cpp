// Synthetic survey generation: the world (terrain, lake, buildings, trees),
// the flightline geometry and the scan-order point stream of each line,
// written through the point writer. Memory use is one record buffer and the
// plane snapping table, whatever the survey size; features are derived from
// hashes of their grid cells, so no list of them is ever held.
#include "synth.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/fault.h"
#include "base/numeric.h"
#include "las_writer.h"
#include "point_writer.h"

namespace vork_tool {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kBuildingCell = 50.0;   // at most one building per cell, inside it
constexpr double kTreeCell = 10.0;       // trees reach at most one cell beyond their own
constexpr int kTreesPerCell = 2;
constexpr double kCanopyReturn = 0.7;    // share of canopy hits that return from the crown
constexpr double kMaxFeatureHeight = 25.0;
constexpr double kHillsAmplitude = 17.5;  // sum of the terrain wave amplitudes
constexpr int64_t kSnapMargin = 1002;     // bound of a plane snap displacement, in units
constexpr size_t kSinkCapacity = 16384;
constexpr uint8_t kClassGround = 2;
constexpr uint8_t kClassVegetation = 5;
constexpr uint8_t kClassBuilding = 6;
constexpr uint64_t kGolden = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kSaltWorld = 0x5EED0001ull;
constexpr uint64_t kSaltBuilding = 0xB0110002ull;
constexpr uint64_t kSaltTree = 0x7EE50003ull;
constexpr uint64_t kSaltLine = 0x11AE0004ull;

// ---- random numbers: splitmix64, identical on every platform ----

uint64_t mix64(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

struct SynthRng {
    uint64_t state;
};

uint64_t rng_next(SynthRng* r) {
    r->state += kGolden;
    return mix64(r->state);
}

// Uniform in [0, 1) with 53 random bits.
double rng_unit(SynthRng* r) { return static_cast<double>(rng_next(r) >> 11) * 0x1.0p-53; }

// Standard normal from two uniforms in [0, 1) (Box-Muller, cosine branch).
double gauss_from(double u1, double u2) {
    return std::sqrt(-2.0 * std::log(1.0 - u1)) * std::cos(2.0 * kPi * u2);
}

uint64_t cell_seed(uint64_t seed, uint64_t salt, int64_t cx, int64_t cy) {
    uint64_t key = static_cast<uint64_t>(cx) * kGolden ^ mix64(static_cast<uint64_t>(cy) + salt);
    return mix64(seed ^ mix64(key));
}

// ---- layout: the sizes every check and the generator share ----

struct SynthLayout {
    int32_t line_count;
    double width;          // area across the parallel lines (x), metres
    double length;         // area along the parallel lines (y), metres
    double pitch;          // distance between neighbouring line centres
    double spacing;        // nominal point spacing, 1/sqrt(density)
    int64_t scan_points;   // points per scan line
    int64_t scans_parallel;
    int64_t scans_cross;
    double y_min, y_max;   // extent of all swaths along y
};

int64_t scans_for(double track, double spacing) {
    int64_t k = std::llround(track / spacing);
    return k < 1 ? 1 : k;
}

void layout_compute(const SynthOptions* o, SynthLayout* l) {
    l->line_count = o->lines + (o->cross ? 1 : 0);
    l->pitch = o->swath * (1.0 - o->overlap);
    l->width = o->swath + static_cast<double>(o->lines - 1) * l->pitch;
    l->spacing = 1.0 / std::sqrt(o->density);
    l->length = o->length;
    if (o->points > 0) {
        double per_metre = o->density * o->swath;
        double cross_points = o->cross ? l->width : 0.0;
        l->length = (static_cast<double>(o->points) / per_metre - cross_points) / o->lines;
    }
    l->scan_points = std::llround(o->swath / l->spacing);
    if (l->scan_points < 1) l->scan_points = 1;
    l->scans_parallel = l->length > 0.0 ? scans_for(l->length, l->spacing) : 0;
    l->scans_cross = o->cross ? scans_for(l->width, l->spacing) : 0;
    l->y_min = 0.0;
    l->y_max = l->length;
    if (o->cross) {
        double lo = 0.5 * l->length - 0.5 * o->swath;
        double hi = 0.5 * l->length + 0.5 * o->swath;
        if (lo < l->y_min) l->y_min = lo;
        if (hi > l->y_max) l->y_max = hi;
    }
}

int fail(std::string* error, const std::string& reason) {
    *error = reason;
    return 0;
}

int in_range(double v, double lo, double hi) { return v >= lo && v <= hi; }  // NaN fails

int check_scalars(const SynthOptions* o, std::string* error) {
    if (o->lines < 1 || o->lines > kSynthMaxLines) return fail(error, "--lines must be 1 to 200");
    if (o->lines + (o->cross ? 1 : 0) > kSynthMaxLines)
        return fail(error, "at most 200 flightlines, cross line included");
    if (!(o->swath > 0.0) || o->swath > 10000.0) return fail(error, "--swath must be above 0 and at most 10000 m");
    if (!in_range(o->overlap, 0.0, 0.95)) return fail(error, "--overlap must be 0 to 0.95");
    if (!(o->density > 0.0) || o->density > 10000.0) return fail(error, "--density must be above 0 and at most 10000");
    if (o->points < 0) return fail(error, "--points must not be negative");
    if (o->points == 0 && (!(o->length > 0.0) || o->length > 1e6))
        return fail(error, "--length must be above 0 and at most 1000000 m");
    if (o->terrain < kTerrainHills || o->terrain > kTerrainFlat) return fail(error, "unknown terrain");
    if (!in_range(o->base, -1e6, 1e6)) return fail(error, "--base must be within 1000000 m");
    if (!in_range(o->noise, 0.0, 100.0)) return fail(error, "--noise must be 0 to 100 m");
    if (o->units_per_metre < 1 || o->units_per_metre > 100000) return fail(error, "--units must be 1 to 100000");
    if (!in_range(o->origin_x, -1e9, 1e9) || !in_range(o->origin_y, -1e9, 1e9) ||
        !in_range(o->origin_z, -1e9, 1e9))
        return fail(error, "--origin coordinates must be within 1000000000 m");
    for (int i = 0; i < kSynthMaxLines; ++i)
        if (!in_range(o->line_offset[i], -1000.0, 1000.0)) return fail(error, "line offsets must be within 1000 m");
    return 1;
}

// The plane slopes in thousandths; 0 when a slope is not such a multiple.
int plane_thousandths(double slope, int64_t* out) {
    if (!in_range(slope, -10.0, 10.0)) return 0;
    double scaled = slope * 1000.0;
    int64_t n = std::llround(scaled);
    if (std::fabs(scaled - static_cast<double>(n)) > 1e-6) return 0;
    *out = n;
    return 1;
}

int check_plane(const SynthOptions* o, std::string* error) {
    int64_t p, q;
    if (!plane_thousandths(o->plane_a, &p) || !plane_thousandths(o->plane_b, &q))
        return fail(error, "--plane slopes must be multiples of 0.001 within 10");
    return 1;
}

double max_abs_offset(const SynthOptions* o, int count) {
    double m = 0.0;
    for (int i = 0; i < count; ++i)
        if (std::fabs(o->line_offset[i]) > m) m = std::fabs(o->line_offset[i]);
    return m;
}

// Whether [lo, hi] metres, stored as metres*upm + shift units, fits int32.
int fits_int32(double lo, double hi, double upm, double shift) {
    double a = lo * upm - static_cast<double>(kSnapMargin) + shift;
    double b = hi * upm + static_cast<double>(kSnapMargin) + shift;
    return a > static_cast<double>(INT32_MIN) && b < static_cast<double>(INT32_MAX);
}

int check_ranges(const SynthOptions* o, const SynthLayout* l, std::string* error) {
    double upm = o->units_per_metre;
    if (!(l->length > 0.0)) return fail(error, "--points is too small for this swath, density and cross line");
    if (l->length > 1e6) return fail(error, "--points gives an area longer than 1000000 m");
    double sx = o->absolute ? o->origin_x * upm : 0.0;
    double sy = o->absolute ? o->origin_y * upm : 0.0;
    double sz = o->absolute ? o->origin_z * upm : 0.0;
    if (!fits_int32(0.0, l->width, upm, sx) || !fits_int32(l->y_min, l->y_max, upm, sy))
        return fail(error, "x or y coordinates do not fit 32-bit file units (lower --units, or drop --absolute)");
    double relief = kHillsAmplitude;
    if (o->terrain == kTerrainPlane)
        relief = std::fabs(o->plane_a) * (l->width + 1.0) +
                 std::fabs(o->plane_b) * (std::fabs(l->y_min) + std::fabs(l->y_max) + 1.0);
    if (o->terrain == kTerrainFlat) relief = 0.0;
    double spread = relief + kMaxFeatureHeight + max_abs_offset(o, l->line_count) + 9.0 * o->noise;
    double z_lo = o->base - o->origin_z - spread;
    double z_hi = o->base - o->origin_z + spread;
    if (!fits_int32(z_lo, z_hi, upm, sz))
        return fail(error, "heights do not fit 32-bit file units (check --base, --origin, --units)");
    return 1;
}

int check_counts(const SynthOptions* o, const SynthLayout* l, std::string* error) {
    if (o->first_line < 0 || o->first_line > 65535) return fail(error, "--first-line must be 0 to 65535");
    if (o->first_line + l->line_count - 1 > 65535) return fail(error, "flightline numbers must stay below 65536");
    uint64_t per_parallel, per_cross, total;
    if (!vork::mul_size(static_cast<uint64_t>(l->scans_parallel), static_cast<uint64_t>(l->scan_points), &per_parallel) ||
        !vork::mul_size(static_cast<uint64_t>(l->scans_cross), static_cast<uint64_t>(l->scan_points), &per_cross) ||
        !vork::mul_size(per_parallel, static_cast<uint64_t>(o->lines), &total) ||
        !vork::add_size(total, per_cross, &total))
        return fail(error, "too many points");
    uint64_t per_file = o->single ? total : (per_parallel > per_cross ? per_parallel : per_cross);
    if (per_file > static_cast<uint64_t>(INT32_MAX))
        return fail(error, o->single ? "too many points for one point file (at most 2147483647); use --split"
                                     : "too many points for one flightline file (at most 2147483647)");
    return 1;
}

// ---- the world ----

struct SynthWorld {
    const SynthOptions* o;
    SynthLayout layout;
    double upm;
    double lake_x, lake_y, lake_r2, lake_r;
    double phase[7];
    int64_t origin_u[3];   // origin in file units
    int64_t store_u[3];    // added to local units to give stored integers
    int64_t plane_p, plane_q, plane_d, plane_c_u;  // plane: z = c + (p*x + q*y)/d units
    int16_t* snap;         // per residue class: the nearest (dx, dy) that cancels it
};

int64_t gcd64(int64_t a, int64_t b) {
    if (a < 0) a = -a;
    if (b < 0) b = -b;
    while (b) {
        int64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

int64_t mod64(int64_t a, int64_t d) {
    int64_t r = a % d;
    return r < 0 ? r + d : r;
}

// For every residue t of p*dx + q*dy modulo d, the shortest (dx, dy) giving
// it. A window of d consecutive values of dx reaches every residue dx alone
// reaches, so the search box of half-width d/2 + 1 finds them all.
int build_snap_table(SynthWorld* w, std::string* error) {
    int64_t d = w->plane_d;
    w->snap = static_cast<int16_t*>(vork::vork_malloc(static_cast<size_t>(d) * 2 * sizeof(int16_t)));
    if (!w->snap) return fail(error, "out of memory");
    for (int64_t t = 0; t < 2 * d; ++t) w->snap[t] = INT16_MIN;
    int64_t r = d / 2 + 1;
    for (int64_t dy = -r; dy <= r; ++dy) {
        for (int64_t dx = -r; dx <= r; ++dx) {
            int64_t t = mod64(w->plane_p * dx + w->plane_q * dy, d);
            int16_t* e = w->snap + 2 * t;
            int64_t old = e[0] == INT16_MIN ? INT64_MAX : int64_t{e[0]} * e[0] + int64_t{e[1]} * e[1];
            if (dx * dx + dy * dy < old) {
                e[0] = static_cast<int16_t>(dx);
                e[1] = static_cast<int16_t>(dy);
            }
        }
    }
    for (int64_t t = 0; t < d; ++t)
        if (w->snap[2 * t] == INT16_MIN) return fail(error, "internal error: plane lattice incomplete");
    return 1;
}

int setup_plane(SynthWorld* w, std::string* error) {
    const SynthOptions* o = w->o;
    int64_t p = 0, q = 0;
    plane_thousandths(o->plane_a, &p);
    plane_thousandths(o->plane_b, &q);
    int64_t g = gcd64(gcd64(p, q), 1000);
    w->plane_p = p / g;
    w->plane_q = q / g;
    w->plane_d = 1000 / g;
    w->plane_c_u = std::llround((o->base - o->origin_z) * w->upm);
    return build_snap_table(w, error);
}

void world_close(SynthWorld* w) {
    vork::vork_free(w->snap);
    w->snap = nullptr;
}

int world_open(SynthWorld* w, const SynthOptions* o, std::string* error) {
    std::memset(w, 0, sizeof *w);
    w->o = o;
    layout_compute(o, &w->layout);
    w->upm = o->units_per_metre;
    SynthRng r{mix64(o->seed ^ kSaltWorld)};
    for (double& ph : w->phase) ph = 2.0 * kPi * rng_unit(&r);
    w->lake_x = 0.5 * w->layout.width;
    w->lake_y = 0.62 * w->layout.length;
    double small = w->layout.width < w->layout.length ? w->layout.width : w->layout.length;
    w->lake_r = 0.07 * small > 150.0 ? 150.0 : 0.07 * small;
    w->lake_r2 = w->lake_r * w->lake_r;
    double origin[3] = {o->origin_x, o->origin_y, o->origin_z};
    for (int i = 0; i < 3; ++i) {
        w->origin_u[i] = std::llround(origin[i] * w->upm);
        w->store_u[i] = o->absolute ? w->origin_u[i] : 0;
    }
    if (o->terrain == kTerrainPlane && !setup_plane(w, error)) {
        world_close(w);
        return 0;
    }
    return 1;
}

// Moves a point to the nearest position where the plane's height is a whole
// number of units, so that heights on it are exact and planar.
void snap_to_plane(const SynthWorld* w, int64_t* x, int64_t* y) {
    int64_t residue = mod64(w->plane_p * *x + w->plane_q * *y, w->plane_d);
    int64_t t = (w->plane_d - residue) % w->plane_d;
    *x += w->snap[2 * t];
    *y += w->snap[2 * t + 1];
}

double ground_metres(const SynthWorld* w, double x, double y) {
    const SynthOptions* o = w->o;
    if (o->terrain == kTerrainFlat) return o->base;
    if (o->terrain == kTerrainPlane) return o->base + o->plane_a * x + o->plane_b * y;
    const double* ph = w->phase;
    double z = o->base;
    z += 12.0 * std::sin(2.0 * kPi * x / 900.0 + ph[0]) * std::sin(2.0 * kPi * y / 1100.0 + ph[1]);
    z += 4.0 * std::sin(2.0 * kPi * (x + 0.6 * y) / 350.0 + ph[2]);
    z += 1.5 * std::sin(2.0 * kPi * x / 130.0 + ph[3]) * std::cos(2.0 * kPi * y / 170.0 + ph[4]);
    return z;
}

// Ground height in local units (relative to the origin height); exact
// integers on the plane terrain.
double ground_units(const SynthWorld* w, int64_t xl, int64_t yl, double x, double y) {
    if (w->o->terrain == kTerrainPlane)
        return static_cast<double>(w->plane_c_u + (w->plane_p * xl + w->plane_q * yl) / w->plane_d);
    return (ground_metres(w, x, y) - w->o->origin_z) * w->upm;
}

// Share of the ground covered by forest, 0 to 1: smooth patches.
double forest_share(const SynthWorld* w, double x, double y) {
    double f = 0.1 + 0.7 * std::sin(2.0 * kPi * x / 640.0 + w->phase[5]) *
                         std::sin(2.0 * kPi * y / 480.0 + w->phase[6]);
    return f < 0.0 ? 0.0 : (f > 1.0 ? 1.0 : f);
}

int in_lake(const SynthWorld* w, double x, double y, double margin) {
    if (!w->o->gap) return 0;
    double dx = x - w->lake_x, dy = y - w->lake_y;
    double r = w->lake_r + margin;
    return dx * dx + dy * dy < r * r;
}

// ---- buildings and trees, looked up through one-cell caches ----

struct BuildingCache {
    int valid;
    int64_t cx, cy;
    int present;
    double x0, y0, x1, y1;
    double roof_u;
};

void fill_building(const SynthWorld* w, BuildingCache* c) {
    SynthRng r{cell_seed(w->o->seed, kSaltBuilding, c->cx, c->cy)};
    double chance = rng_unit(&r);
    double sx = 8.0 + 17.0 * rng_unit(&r);
    double sy = 8.0 + 17.0 * rng_unit(&r);
    double px = rng_unit(&r), py = rng_unit(&r);
    double height = 4.0 + 11.0 * rng_unit(&r);
    double cell_x = static_cast<double>(c->cx) * kBuildingCell;
    double cell_y = static_cast<double>(c->cy) * kBuildingCell;
    c->x0 = cell_x + 5.0 + px * (kBuildingCell - 10.0 - sx);
    c->y0 = cell_y + 5.0 + py * (kBuildingCell - 10.0 - sy);
    c->x1 = c->x0 + sx;
    c->y1 = c->y0 + sy;
    double mx = 0.5 * (c->x0 + c->x1), my = 0.5 * (c->y0 + c->y1);
    double half_diagonal = 0.5 * std::sqrt(sx * sx + sy * sy);
    c->present = chance < 0.3 * (1.0 - forest_share(w, mx, my)) && !in_lake(w, mx, my, half_diagonal + 5.0);
    c->roof_u = (ground_metres(w, mx, my) + height - w->o->origin_z) * w->upm;
}

// 1 with the roof height in local units when (x, y) is on a roof.
int find_roof(const SynthWorld* w, BuildingCache* c, double x, double y, double* roof_u) {
    int64_t cx = static_cast<int64_t>(std::floor(x / kBuildingCell));
    int64_t cy = static_cast<int64_t>(std::floor(y / kBuildingCell));
    if (!c->valid || c->cx != cx || c->cy != cy) {
        c->valid = 1;
        c->cx = cx;
        c->cy = cy;
        fill_building(w, c);
    }
    if (!c->present || x < c->x0 || x >= c->x1 || y < c->y0 || y >= c->y1) return 0;
    *roof_u = c->roof_u;
    return 1;
}

struct Tree {
    double x, y, r2, height;
};

struct TreeCache {
    int valid;
    int64_t cx, cy;
    int count;
    Tree trees[9 * kTreesPerCell];
};

void add_cell_trees(const SynthWorld* w, int64_t cx, int64_t cy, TreeCache* c) {
    SynthRng r{cell_seed(w->o->seed, kSaltTree, cx, cy)};
    double cell_x = static_cast<double>(cx) * kTreeCell, cell_y = static_cast<double>(cy) * kTreeCell;
    double chance = 0.02 + 0.6 * forest_share(w, cell_x + 0.5 * kTreeCell, cell_y + 0.5 * kTreeCell);
    for (int k = 0; k < kTreesPerCell; ++k) {
        double u = rng_unit(&r);
        Tree t;
        t.x = cell_x + kTreeCell * rng_unit(&r);
        t.y = cell_y + kTreeCell * rng_unit(&r);
        double radius = 1.5 + 3.0 * rng_unit(&r);
        t.r2 = radius * radius;
        t.height = 5.0 + 15.0 * rng_unit(&r);
        if (u < chance && !in_lake(w, t.x, t.y, radius)) c->trees[c->count++] = t;
    }
}

// The first tree whose crown covers (x, y), or null.
const Tree* find_tree(const SynthWorld* w, TreeCache* c, double x, double y, double* d2_out) {
    int64_t cx = static_cast<int64_t>(std::floor(x / kTreeCell));
    int64_t cy = static_cast<int64_t>(std::floor(y / kTreeCell));
    if (!c->valid || c->cx != cx || c->cy != cy) {
        c->valid = 1;
        c->cx = cx;
        c->cy = cy;
        c->count = 0;
        for (int64_t ny = cy - 1; ny <= cy + 1; ++ny)
            for (int64_t nx = cx - 1; nx <= cx + 1; ++nx) add_cell_trees(w, nx, ny, c);
    }
    for (int i = 0; i < c->count; ++i) {
        double dx = x - c->trees[i].x, dy = y - c->trees[i].y;
        double d2 = dx * dx + dy * dy;
        if (d2 < c->trees[i].r2) {
            *d2_out = d2;
            return &c->trees[i];
        }
    }
    return nullptr;
}

// ---- the output sink: a record buffer in front of the point writer ----

struct SynthSink {
    PointWriter* writer;      // a point file, or
    LasWriter* las;           // a LAS file, which also takes the times
    vork::PointRecord* buffer;
    double* times;
    size_t fill;
    int64_t written;
};

int sink_flush(SynthSink* s, std::string* error) {
    if (s->fill == 0) return 1;
    int ok = s->las ? las_writer_append(s->las, s->buffer, s->times, s->fill, error)
                    : point_writer_append(s->writer, s->buffer, s->fill, error);
    if (!ok) return 0;
    s->written += static_cast<int64_t>(s->fill);
    s->fill = 0;
    return 1;
}

// ---- one flightline ----

struct SynthLine {
    int32_t index;        // position in flight order
    int32_t number;       // flightline number written to the records
    double start_x, start_y;
    double dir_x, dir_y;      // unit vector along track
    double right_x, right_y;  // unit vector across track, to the right
    int64_t scans;
    double along_step;    // track advance per scan line
    double across_step;   // spacing of the points of a scan line
    int64_t offset_u;     // vertical offset in units
    double start_time;    // GPS time of the line's first pulse
    SynthRng rng;         // per-point randomness of this line
    BuildingCache building;
    TreeCache trees;
};

// Parallel lines fly north and south in turn, west to east; the cross line
// flies east through the middle of the area.
void line_setup(const SynthWorld* w, int32_t index, SynthLine* line) {
    const SynthOptions* o = w->o;
    const SynthLayout* l = &w->layout;
    std::memset(line, 0, sizeof *line);
    line->index = index;
    line->number = o->first_line + index;
    double track;
    if (index < o->lines) {
        int north = index % 2 == 0;
        line->start_x = 0.5 * o->swath + static_cast<double>(index) * l->pitch;
        line->start_y = north ? 0.0 : l->length;
        line->dir_x = 0.0;
        line->dir_y = north ? 1.0 : -1.0;
        line->scans = l->scans_parallel;
        track = l->length;
    } else {
        line->start_x = 0.0;
        line->start_y = 0.5 * l->length;
        line->dir_x = 1.0;
        line->dir_y = 0.0;
        line->scans = l->scans_cross;
        track = l->width;
    }
    line->right_x = line->dir_y;
    line->right_y = -line->dir_x;
    line->along_step = track / static_cast<double>(line->scans);
    line->across_step = o->swath / static_cast<double>(l->scan_points);
    line->offset_u = std::llround(o->line_offset[index] * w->upm);
    // Each earlier line took its pulses and a turn.
    double parallel_seconds = static_cast<double>(l->scans_parallel * l->scan_points) * kSynthPulseSeconds;
    line->start_time = kSynthFirstSecond + static_cast<double>(index) * (parallel_seconds + kSynthTurnSeconds);
    line->rng.state = mix64(o->seed ^ mix64(kSaltLine + static_cast<uint64_t>(index)));
}

// Height and class of a return at local position (xl, yl) units; 0 when the
// position returns nothing (the lake). Draws four uniforms whatever happens,
// so that a line's stream does not depend on what the point hits.
int point_return(const SynthWorld* w, SynthLine* line, int64_t xl, int64_t yl, int64_t* z_out,
                 uint8_t* class_out) {
    double u1 = rng_unit(&line->rng), u2 = rng_unit(&line->rng);
    double u3 = rng_unit(&line->rng), u4 = rng_unit(&line->rng);
    double x = static_cast<double>(xl) / w->upm, y = static_cast<double>(yl) / w->upm;
    if (in_lake(w, x, y, 0.0)) return 0;
    uint8_t point_class = kClassGround;
    double z_u;
    double d2 = 0.0;
    const Tree* tree;
    if (w->o->buildings && find_roof(w, &line->building, x, y, &z_u)) {
        point_class = kClassBuilding;
    } else if (w->o->vegetation && (tree = find_tree(w, &line->trees, x, y, &d2)) && u3 < kCanopyReturn) {
        point_class = kClassVegetation;
        double crown = tree->height * (1.0 - 0.3 * d2 / tree->r2) * (0.92 + 0.08 * u4);
        z_u = ground_units(w, xl, yl, x, y) + crown * w->upm;
    } else {
        z_u = ground_units(w, xl, yl, x, y);
    }
    if (w->o->noise > 0.0) z_u += w->o->noise * w->upm * gauss_from(u1, u2);
    *z_out = std::llround(z_u) + line->offset_u;
    *class_out = point_class;
    return 1;
}

int emit_point(const SynthWorld* w, SynthLine* line, SynthSink* sink, double x_m, double y_m,
               double time, std::string* error) {
    int64_t xl = std::llround(x_m * w->upm), yl = std::llround(y_m * w->upm);
    if (w->o->terrain == kTerrainPlane) snap_to_plane(w, &xl, &yl);
    int64_t zl;
    uint8_t point_class;
    if (!point_return(w, line, xl, yl, &zl, &point_class)) return 1;
    vork::PointRecord* rec = &sink->buffer[sink->fill++];
    std::memset(rec, 0, sizeof *rec);
    rec->x = static_cast<int32_t>(xl + w->store_u[0]);
    rec->y = static_cast<int32_t>(yl + w->store_u[1]);
    rec->z = static_cast<int32_t>(zl + w->store_u[2]);
    rec->point_class = point_class;
    rec->line = static_cast<uint16_t>(line->number);
    sink->times[sink->fill - 1] = time;
    if (sink->fill == kSinkCapacity) return sink_flush(sink, error);
    return 1;
}

// Scan lines sweep across the swath, left to right and back (a zig-zag
// mirror), while the aircraft advances one along-track step per scan line.
int generate_line(const SynthWorld* w, int32_t index, SynthSink* sink, std::string* error) {
    SynthLine line;
    line_setup(w, index, &line);
    int64_t n = w->layout.scan_points;
    double half = 0.5 * w->o->swath;
    for (int64_t k = 0; k < line.scans; ++k) {
        for (int64_t jj = 0; jj < n; ++jj) {
            int64_t j = k % 2 == 0 ? jj : n - 1 - jj;
            double s = (static_cast<double>(j) + 0.5) * line.across_step - half;
            double t = (static_cast<double>(k) + (static_cast<double>(jj) + 0.5) / static_cast<double>(n)) *
                       line.along_step;
            double x = line.start_x + line.dir_x * t + line.right_x * s;
            double y = line.start_y + line.dir_y * t + line.right_y * s;
            double time = line.start_time + static_cast<double>(k * n + jj) * kSynthPulseSeconds;
            if (!emit_point(w, &line, sink, x, y, time, error)) return 0;
        }
    }
    return sink_flush(sink, error);
}

// ---- files ----

std::string join_path(const char* dir, const std::string& name) {
    std::string path = dir;
    if (!path.empty() && path.back() != '/') path += '/';
    return path + name;
}

// stored = metres*upm + offset, so the offset is -origin*upm; a zero origin
// gives +0.0 (never -0.0) in the header.
double header_offset(const SynthWorld* w, int axis) {
    if (w->o->absolute || w->origin_u[axis] == 0) return 0.0;
    return -static_cast<double>(w->origin_u[axis]);
}

void fill_header(const SynthWorld* w, vork::PointFileHeader* h) {
    std::memset(h, 0, sizeof *h);
    h->units_per_metre = w->o->units_per_metre;
    h->x_offset = header_offset(w, 0);
    h->y_offset = header_offset(w, 1);
    h->z_offset = header_offset(w, 2);
    h->tag_flag = 1;
}

// Writes lines [first, last] to one point file (or LAS file) at `path`.
int write_point_file(const SynthWorld* w, const std::string& path, int32_t first, int32_t last,
                     SynthSink* sink, int64_t* total, std::string* error) {
    vork::PointFileHeader header;
    fill_header(w, &header);
    PointWriter writer;
    LasWriter las;
    sink->writer = w->o->las ? nullptr : &writer;
    sink->las = w->o->las ? &las : nullptr;
    sink->fill = 0;
    sink->written = 0;
    int opened = w->o->las ? las_writer_open(&las, path.c_str(), &header, error)
                           : point_writer_open(&writer, path.c_str(), &header, error);
    if (!opened) return 0;
    for (int32_t i = first; i <= last; ++i) {
        if (!generate_line(w, i, sink, error)) {
            if (w->o->las) las_writer_abort(&las);
            else point_writer_abort(&writer);
            return 0;
        }
    }
    if (!(w->o->las ? las_writer_finish(&las, error) : point_writer_finish(&writer, error))) return 0;
    *total += sink->written;
    return 1;
}

int write_joblist(const char* out_dir, const std::vector<std::string>& files, std::string* error) {
    std::string path = join_path(out_dir, "joblist");
    std::string temp;
    FILE* f = nullptr;
    if (!create_temp_beside(path, &temp, &f, error)) return 0;
    int ok = 1;
    for (const std::string& file : files)
        if (std::fprintf(f, "B %s\n", file.c_str()) < 0) ok = 0;
    return finish_temp_beside(f, ok, temp, path, error);
}

int make_out_dir(const char* out_dir, std::string* error) {
    std::error_code ec;
    std::filesystem::create_directories(out_dir, ec);
    if (ec) return fail(error, std::string("cannot create directory ") + out_dir + ": " + ec.message());
    if (!std::filesystem::is_directory(out_dir, ec))
        return fail(error, std::string("not a directory: ") + out_dir);
    return 1;
}

std::string file_name_for(const SynthOptions* o, int32_t index) {
    const char* extension = o->las ? ".las" : ".bin";
    if (o->single) return std::string("survey") + extension;
    return "line_" + std::to_string(o->first_line + index) + extension;
}

int write_all_files(const SynthWorld* w, const char* out_dir, std::vector<std::string>* done,
                    int64_t* total, std::string* error) {
    SynthSink sink{nullptr, nullptr, nullptr, nullptr, 0, 0};
    sink.buffer = static_cast<vork::PointRecord*>(vork::vork_malloc(kSinkCapacity * sizeof(vork::PointRecord)));
    sink.times = static_cast<double*>(vork::vork_malloc(kSinkCapacity * sizeof(double)));
    int ok = sink.buffer && sink.times;
    if (!ok) fail(error, "out of memory");
    int32_t count = w->layout.line_count;
    if (ok && w->o->single) {
        std::string path = join_path(out_dir, file_name_for(w->o, 0));
        ok = write_point_file(w, path, 0, count - 1, &sink, total, error);
        if (ok) done->push_back(path);
    } else {
        for (int32_t i = 0; ok && i < count; ++i) {
            std::string path = join_path(out_dir, file_name_for(w->o, i));
            ok = write_point_file(w, path, i, i, &sink, total, error);
            if (ok) done->push_back(path);
        }
    }
    vork::vork_free(sink.buffer);
    vork::vork_free(sink.times);
    return ok;
}

constexpr uint64_t kSaltCheckpoints = 0xC4EC0005ull;

// Checkpoints where a surveyor would set them: on open ground or under the
// trees, 10 m inside the area, off the lake's shore and the roofs.
int write_checkpoints(const SynthWorld* w, const char* out_dir, std::string* path, std::string* error) {
    const SynthOptions* o = w->o;
    *path = join_path(out_dir, "checkpoints.csv");
    std::string temp;
    FILE* f = nullptr;
    if (!create_temp_beside(*path, &temp, &f, error)) return 0;
    SynthRng r{mix64(o->seed ^ kSaltCheckpoints)};
    BuildingCache building{};
    TreeCache trees{};
    int ok = std::fprintf(f, "id,easting,northing,elevation,group\n") > 0;
    double width = w->layout.width - 20.0, length = w->layout.length - 20.0;
    for (int32_t k = 0, tries = 0; ok && k < o->checkpoints && tries < 1000 * o->checkpoints; ++tries) {
        double x = 10.0 + width * rng_unit(&r), y = 10.0 + length * rng_unit(&r);
        double u1 = rng_unit(&r), u2 = rng_unit(&r), roof, d2;
        if (in_lake(w, x, y, 10.0) || (o->buildings && find_roof(w, &building, x, y, &roof))) continue;
        int wooded = o->vegetation && (forest_share(w, x, y) > 0.5 || find_tree(w, &trees, x, y, &d2));
        const char* group = wooded ? "forest" : "open";
        double z = ground_metres(w, x, y) + o->checkpoint_noise * gauss_from(u1, u2);
        ++k;
        ok = std::fprintf(f, "CP%03d,%.3f,%.3f,%.3f,%s\n", k, x + o->origin_x, y + o->origin_y, z, group) > 0;
    }
    return finish_temp_beside(f, ok, temp, *path, error);
}

}  // namespace

void synth_default_options(SynthOptions* o) {
    std::memset(o, 0, sizeof *o);
    o->lines = 4;
    o->swath = 300.0;
    o->overlap = 0.3;
    o->cross = 0;
    o->density = 2.0;
    o->length = 1000.0;
    o->points = 0;
    o->terrain = kTerrainHills;
    o->plane_a = 0.1;
    o->plane_b = 0.05;
    o->base = 100.0;
    o->buildings = 1;
    o->vegetation = 1;
    o->gap = 1;
    o->line_offset[1] = 0.03;
    o->noise = 0.01;
    o->seed = 1;
    o->units_per_metre = 100;
    o->first_line = 1;
    o->single = 1;
    o->checkpoint_noise = 0.02;
}

int synth_line_count(const SynthOptions* o) { return o->lines + (o->cross ? 1 : 0); }

int synth_check_options(const SynthOptions* o, std::string* error) {
    if (!check_scalars(o, error) || !check_plane(o, error)) return 0;
    SynthLayout layout;
    layout_compute(o, &layout);
    return check_ranges(o, &layout, error) && check_counts(o, &layout, error);
}

int synth_write_survey(const SynthOptions* o, const char* out_dir, std::string* error,
                       int64_t* points_written) {
    if (points_written) *points_written = 0;
    if (!out_dir || !*out_dir) return fail(error, "no output directory");
    if (std::strpbrk(out_dir, " \t\n\r\v\f"))
        return fail(error, std::string("a job list cannot name files under a path with white space: ") + out_dir);
    if (!synth_check_options(o, error)) return 0;
    SynthWorld world;
    if (!world_open(&world, o, error)) return 0;
    std::vector<std::string> done;
    int64_t total = 0;
    int ok = make_out_dir(out_dir, error) && write_all_files(&world, out_dir, &done, &total, error) &&
             write_joblist(out_dir, done, error);
    std::string checkpoints;
    if (ok && o->checkpoints > 0) {
        ok = write_checkpoints(&world, out_dir, &checkpoints, error);
        if (!ok) std::remove(join_path(out_dir, "joblist").c_str());
    }
    world_close(&world);
    if (!ok) {
        for (const std::string& path : done) std::remove(path.c_str());
        return 0;
    }
    if (points_written) *points_written = total;
    return 1;
}

}  // namespace vork_tool
