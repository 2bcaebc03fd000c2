// The library's triangulation against a plain reference that follows the
// algorithm one step at a time: framing, location, insertion, the flip checks,
// optimisation, trimming and interpolation. Both must give the same triangle
// array slot by slot (vertices, neighbours, states), the same flip counts and
// the same heights and hints, on layouts that reach every branch: random,
// clustered, lattice (co-circular and collinear points), near-duplicates,
// scanner lines, and spans too wide for squared lengths to be exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "base/fault.h"
#include "tin_test_util.h"

// ---- Reference -----------------------------------------------------------
// Deliberately simple: no inlining tricks, no side arrays, no early outs that
// the algorithm does not have. Memory is a std::vector, so nothing here can fail.
namespace reference {

using vork::TinCorner;
using vork::TinPoint;
using vork::TinTriangle;

// stack_push drops a triangle without notice once this many are waiting, so the value can decide
// which flips happen: another value may give another mesh on input that fills the stack.
constexpr int kStackSlots = 200;

// Plain counterpart of a Tin and its context together. Until frame runs, triangles is empty and
// triangle_count gives -1; afterwards slot 0 exists, and index 0 in a neighbour field means that
// nothing lies across that edge.
struct Mesh {
    std::vector<TinPoint> points;        // real points, then the four frame corners
    // Leaves out the four corners that frame appends, so an index of point_count or more marks a
    // frame corner; exclude_long_edges relies on this.
    int32_t point_count = 0;
    std::vector<TinTriangle> triangles;  // slot 0 is the outside
    // A last-in, first-out stack of triangles waiting for a flip check: entries 0 to depth - 1 are
    // in use and the top is at depth - 1.
    int32_t slots[kStackSlots] = {};
    int32_t depth = 0;
    // Set by erode_boundary, in squared units: a limit of 5 m at 100 units per metre becomes 500 *
    // 500 = 250000.
    double edge_limit_sq = 0.0;
    // Must equal the factor that tin_context_init sets, or margins and edge limits given in metres
    // would differ between the two sides.
    double units = 100.0;
    int64_t flips = 0;                   // flips of all checks
};

// Slot 0 is not a triangle, so the result is also the highest valid index.
int32_t triangle_count(const Mesh& m) { return static_cast<int32_t>(m.triangles.size()) - 1; }

// 32-bit subtraction modulo 2^32, then double.
int32_t sub32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
// Goes through unsigned because signed overflow is undefined: 2147483647 + 1 wraps to -2147483648,
// as the store's own wrapping helpers do.
int32_t add32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
// Wraps like add32. In frame the product 40 * mm passes the int32 range once mm exceeds 53687091,
// and both sides must then wrap alike.
int32_t mul32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }
// The subtraction wraps before it is widened, so a true difference of 2^31 or more comes out with
// the wrong sign. The double itself holds the wrapped value exactly.
double diff(int32_t a, int32_t b) { return static_cast<double>(sub32(a, b)); }

const TinPoint& P(const Mesh& m, int32_t i) { return m.points[static_cast<size_t>(i)]; }
// The reference points into the vector, and push may reallocate that. Do not hold one across a
// push; the splits copy what they need first.
TinTriangle& T(Mesh& m, int32_t t) { return m.triangles[static_cast<size_t>(t)]; }
const TinTriangle& T(const Mesh& m, int32_t t) { return m.triangles[static_cast<size_t>(t)]; }

// -- Store

int32_t to_units(const Mesh& m, double metres) {
    // Adding one half before the truncation rounds values from zero up to the nearest unit: 55 m
    // gives 5500.5 and then 5500. Negative values are shifted towards zero instead: -1 m gives
    // -99.5 and then -99.
    double x = metres * m.units;
    x = x + 0.5;
    // The cast truncates towards zero and is defined only while the value fits int32, so callers
    // must pass lengths within that range.
    return static_cast<int32_t>(x);
}

// Appends a triangle and returns its index. Throughout the reference, edge i runs from vertex i to
// vertex (i + 1) % 3 and neighbour i is the triangle across it, so nab belongs to edge a-b, nbc to
// b-c and nca to c-a.
int32_t push(Mesh& m, int32_t a, int32_t b, int32_t c, int32_t nab, int32_t nbc, int32_t nca) {
    TinTriangle t{};
    t.vertex[0] = a;
    t.vertex[1] = b;
    t.vertex[2] = c;
    t.neighbour[0] = nab;
    t.neighbour[1] = nbc;
    t.neighbour[2] = nca;
    // These five values repeat what tin_push_triangle stores; same_triangles compares each of
    // them, so a change there has to be made here too.
    t.state = 0;
    t.modified = 1;
    t.checked = 0;
    t.spare_flag = 0;
    t.spare_word = -1;
    m.triangles.push_back(t);
    return triangle_count(m);
}

// Widens the bounds in place, appends the four corner points and starts the mesh with two
// triangles over the box. With a 55 m margin and bounds 0 to 10000 the margin is 5500 units, and
// the extent stays under 40 * 5500 = 220000, so the box becomes -5500 to 15500.
void frame(Mesh& m, TinCorner* Rmn, TinCorner* Rmx, double margin_m) {
    int32_t mm = to_units(m, margin_m);
    if (mm < 1000) mm = 1000;
    int32_t eu = sub32(Rmx->u, Rmn->u), ev = sub32(Rmx->v, Rmn->v);
    int32_t extent = eu > ev ? eu : ev;
    // The second test uses the margin as the first left it. At 5500, an extent of 300000 exceeds
    // 220000 and doubles once to 11000, whose limit of 440000 it does not reach; an extent of
    // 500000 exceeds both limits and ends at 22000.
    if (extent > mul32(40, mm)) mm = mul32(mm, 2);
    if (extent > mul32(40, mm)) mm = mul32(mm, 2);
    Rmn->u = sub32(Rmn->u, mm);
    Rmn->v = sub32(Rmn->v, mm);
    Rmx->u = add32(Rmx->u, mm);
    Rmx->v = add32(Rmx->v, mm);
    int32_t n = m.point_count;
    // May move the points, so no reference from P may be held across this call. After it the point
    // array keeps its size, which is why the later steps can hold such references.
    m.points.resize(static_cast<size_t>(n) + 4);
    for (int i = 0; i < 4; ++i) m.points[static_cast<size_t>(n + i)] = TinPoint{};
    // The corners go round the box: n is the low corner on both axes, n + 1 has high u, n + 2 is
    // high on both and n + 3 has high v.
    m.points[static_cast<size_t>(n)].u = Rmn->u;
    m.points[static_cast<size_t>(n)].v = Rmn->v;
    m.points[static_cast<size_t>(n + 1)].u = Rmx->u;
    m.points[static_cast<size_t>(n + 1)].v = Rmn->v;
    m.points[static_cast<size_t>(n + 2)].u = Rmx->u;
    m.points[static_cast<size_t>(n + 2)].v = Rmx->v;
    m.points[static_cast<size_t>(n + 3)].u = Rmn->u;
    m.points[static_cast<size_t>(n + 3)].v = Rmx->v;
    // Creates slot 0 zeroed, so its state reads as 0 until erode_boundary sets it. It must be
    // there before the first push, which then gets index 1.
    m.triangles.assign(1, TinTriangle{});
    // Names triangle 2 as its neighbour before that triangle exists; the next push must therefore
    // be the one that takes index 2.
    push(m, n, n + 2, n + 1, 2, 0, 0);
    push(m, n, n + 3, n + 2, 0, 0, 1);
}

// -- Location

int32_t edge_side(const TinPoint& a, const TinPoint& b, const TinPoint& p) {
    // Cross product of a - b and p - b. For a = (0,0), b = (10,10) and p = (10,0), the inner side
    // of a clockwise triangle, it is (-10)(-10) - (-10)(0) = 100 and the answer is -1. An answer
    // of 1 puts p outside that edge. The inputs are whole numbers, so the answer 0 means that the
    // computed product is exactly zero.
    double s = diff(a.u, b.u) * diff(p.v, b.v) - diff(a.v, b.v) * diff(p.u, b.u);
    if (s <= -1.0) return 1;
    if (s >= 1.0) return -1;
    return 0;
}

// One step of the walk. A result of 1 to 3 is the edge to cross, counted from 1; 0 means p is
// inside; -1 to -3 means p is also on the line of that edge. The edge leading back to `from` is
// not tested. With `from` 0, as on the first step, this skips edges on the outer border, so a
// start triangle can accept a point beyond its border edge.
int32_t walk_step(const Mesh& m, const TinPoint& p, int32_t t, int32_t from) {
    const TinTriangle& tri = T(m, t);
    const TinPoint& a = P(m, tri.vertex[0]);
    const TinPoint& b = P(m, tri.vertex[1]);
    const TinPoint& c = P(m, tri.vertex[2]);
    int32_t result = 0;
    if (tri.neighbour[0] != from) {
        int32_t s = edge_side(a, b, p);
        if (s == 1) return 1;
        // Only remembered, because p may still be outside a later edge. If p is on two lines the
        // later one wins: at vertex b edges 1 and 2 both give 0 and the result is -2.
        if (s == 0) result = -1;
    }
    if (tri.neighbour[1] != from) {
        int32_t s = edge_side(b, c, p);
        if (s == 1) return 2;
        if (s == 0) result = -2;
    }
    if (tri.neighbour[2] != from) {
        int32_t s = edge_side(c, a, p);
        if (s == 1) return 3;
        if (s == 0) result = -3;
    }
    return result;
}

// Solves p - a = s (b - a) + w (c - a) and accepts s >= 0, w >= 0 and s + w <= 1, so border points
// count as inside. Dividing by det cancels its sign, so either orientation works. For a = (0,0), b
// = (0,4), c = (4,0) and p = (1,1), det is -16 and s = w = -4 / -16 = 0.25: inside.
int point_in_triangle(const Mesh& m, int32_t t, int32_t u, int32_t v) {
    const TinPoint& a = P(m, T(m, t).vertex[0]);
    const TinPoint& b = P(m, T(m, t).vertex[1]);
    const TinPoint& c = P(m, T(m, t).vertex[2]);
    double dbu = diff(b.u, a.u), dbv = diff(b.v, a.v);
    double dcu = diff(c.u, a.u), dcv = diff(c.v, a.v);
    double dpu = diff(u, a.u), dpv = diff(v, a.v);
    double det = dbu * dcv - dbv * dcu;
    // The corners lie on one line, so s and w are undefined; a flat triangle is taken to contain
    // nothing.
    if (det == 0.0) return 0;
    double s = (dpu * dcv - dpv * dcu) / det;
    if (s < 0.0) return 0;
    double w = (dbu * dpv - dbv * dpu) / det;
    if (w < 0.0) return 0;
    return s + w <= 1.0 ? 1 : 0;
}

// Squared distance from p to the endless line through a and b, not to the segment. For a = (0,0),
// b = (10,0) and p = (5,3), c is -30 and L is 100, giving 900 / 100 = 9. The points a and b must
// differ, or L is zero; the scan calls this only after point_in_triangle found a non-zero
// determinant.
double line_dist2(const TinPoint& a, const TinPoint& b, const TinPoint& p) {
    double du = diff(b.u, a.u), dv = diff(b.v, a.v);
    double qu = diff(p.u, a.u), qv = diff(p.v, a.v);
    double c = dv * qu - du * qv;
    double L = dv * dv + du * du;
    return c * c / L;
}

// Returns the edge p is on, counted from 1, or 0. An exact zero wins in edge order; otherwise the
// closest line wins if it is less than one unit away. This is wider than walk_step, which reports
// only points exactly on a line: half a unit from an edge, the scan names that edge and the walk
// says inside.
int32_t nearest_edge(const Mesh& m, const TinPoint& p, int32_t t) {
    const TinPoint& a = P(m, T(m, t).vertex[0]);
    const TinPoint& b = P(m, T(m, t).vertex[1]);
    const TinPoint& c = P(m, T(m, t).vertex[2]);
    double d0 = line_dist2(a, b, p);
    if (d0 == 0.0) return 1;
    double d1 = line_dist2(b, c, p);
    if (d1 == 0.0) return 2;
    double d2 = line_dist2(c, a, p);
    if (d2 == 0.0) return 3;
    if (d0 <= d1 && d0 <= d2 && d0 < 1.0) return 1;
    if (d1 <= d0 && d1 <= d2 && d1 < 1.0) return 2;
    if (d2 <= d0 && d2 <= d1 && d2 < 1.0) return 3;
    return 0;
}

// Takes the first containing triangle in array order, so on a shared edge the lower index wins. On
// failure it leaves the outputs untouched.
int locate_exhaustive(const Mesh& m, const TinPoint& p, int32_t* triangle, int32_t* edge) {
    for (int32_t t = 1; t <= triangle_count(m); ++t) {
        const TinTriangle& tri = T(m, t);
        // Nothing in the reference sets state 3; the test mirrors the one in locate, where a walk
        // stops on reaching such a triangle. States 1 and 0 are both searched.
        if (tri.state == 3) continue;
        const TinPoint& a = P(m, tri.vertex[0]);
        const TinPoint& b = P(m, tri.vertex[1]);
        const TinPoint& c = P(m, tri.vertex[2]);
        // The box tests compare the raw coordinates, which cannot wrap as diff can, and are
        // strict, so a point on the border of the box goes on to the full test.
        if (p.u < a.u && p.u < b.u && p.u < c.u) continue;
        if (p.u > a.u && p.u > b.u && p.u > c.u) continue;
        if (p.v < a.v && p.v < b.v && p.v < c.v) continue;
        if (p.v > a.v && p.v > b.v && p.v > c.v) continue;
        if (!point_in_triangle(m, t, p.u, p.v)) continue;
        *triangle = t;
        if (edge) *edge = nearest_edge(m, p, t);
        return 1;
    }
    return 0;
}

// Finds the triangle holding p. On entry *triangle is the hint where the walk starts, on success
// it is the answer; a hint of 0 goes straight to the scan. Walk and scan may pick different
// triangles or edges for a point on or near an edge, so the hint is part of the result and callers
// must pass the same one on both sides.
int locate(const Mesh& m, const TinPoint& p, int32_t* triangle, int32_t* edge) {
    int32_t count = triangle_count(m);
    if (count <= 0) return 0;
    int32_t t = *triangle;
    if (t < 0 || t > count) t = 0;  // not a triangle: no hint
    // Bounds a walk that circles: with the two frame triangles it is 21 steps. At the limit the
    // scan decides.
    int32_t from = 0, steps = 0, limit = count / 2 + 20;
    while (t != 0 && steps < limit) {
        int32_t r = walk_step(m, p, t, from);
        if (r <= 0) {
            *triangle = t;
            // Turns -1 to -3 into the edge number 1 to 3 and keeps 0 for inside. interpolate
            // passes null because it does not need the edge.
            if (edge) *edge = -r;
            return 1;
        }
        steps = steps + 1;
        from = t;
        // r counts edges from 1, the array from 0. Remembering the old triangle in `from` keeps
        // the next step from testing the edge just crossed.
        t = T(m, t).neighbour[r - 1];
        // Leaving the mesh does not prove that p is outside it, so the loop ends here and the scan
        // has the last word.
        if (t == 0 || T(m, t).state == 3) break;
    }
    return locate_exhaustive(m, p, triangle, edge);
}

// -- Insertion

int coincident(const TinPoint& p, const TinPoint& q) {
    // True when p is within one unit of q on both axes: for q.u = 100, p.u may be 99 to 101. The
    // 64-bit sums keep q.u + 1 from overflowing at the end of the range.
    return int64_t(q.u) - 1 <= p.u && p.u <= int64_t(q.u) + 1 && int64_t(q.v) - 1 <= p.v &&
           p.v <= int64_t(q.v) + 1;
}

// Repoints the back link of a triangle whose neighbour has changed index. Index 0 is ignored, so
// slot 0 never collects links.
void replace_neighbour(Mesh& m, int32_t t, int32_t old_index, int32_t new_index) {
    if (t == 0) return;
    for (int i = 0; i < 3; ++i)
        if (T(m, t).neighbour[i] == old_index) T(m, t).neighbour[i] = new_index;
}

// Reads the quadrilateral formed by t and its neighbour N across edge e. Neli[1] and Neli[3] are
// the ends of the shared edge, Neli[0] is the far corner of t and Neli[2] that of N; Sivu[i] is
// the triangle outside the side from Neli[i] to Neli[(i + 1) % 3 if that were a triangle, else 4].
// N must not be 0.
void gather_quad(const Mesh& m, int32_t Neli[4], int32_t Sivu[4], int32_t t, int32_t e) {
    const TinTriangle& tt = T(m, t);
    int32_t N = tt.neighbour[e];
    const TinTriangle& nn = T(m, N);
    Neli[0] = tt.vertex[(e + 2) % 3];
    Neli[1] = tt.vertex[e];
    Neli[3] = tt.vertex[(e + 1) % 3];
    Sivu[0] = tt.neighbour[(e + 2) % 3];
    Sivu[3] = tt.neighbour[(e + 1) % 3];
    // Finds which edge of N faces t. For the two frame triangles with t = 1 and e = 0, N is 2 and
    // k is 2, giving the corners n + 1, n, n + 3, n + 2.
    int32_t k;
    if (nn.neighbour[0] == t) k = 0;
    else if (nn.neighbour[1] == t) k = 1;
    else k = 2;
    Neli[2] = nn.vertex[(k + 2) % 3];
    Sivu[1] = nn.neighbour[(k + 1) % 3];
    Sivu[2] = nn.neighbour[(k + 2) % 3];
}

// The product of edge_side with c as the point. Zero counts as clockwise, so fix_orientation
// leaves flat triangles as they are.
int is_clockwise(const Mesh& m, const TinTriangle& t) {
    const TinPoint& a = P(m, t.vertex[0]);
    const TinPoint& b = P(m, t.vertex[1]);
    const TinPoint& c = P(m, t.vertex[2]);
    return diff(a.u, b.u) * diff(c.v, b.v) - diff(a.v, b.v) * diff(c.u, b.u) >= 0.0;
}

void fix_orientation(Mesh& m, int32_t t) {
    TinTriangle& tri = T(m, t);
    if (is_clockwise(m, tri)) return;
    // Exchanging vertices 1 and 2 turns edge a-b into edge a-c, so neighbours 0 and 2 must change
    // places as well; edge 1 still joins the same two vertices and keeps its neighbour.
    std::swap(tri.vertex[1], tri.vertex[2]);
    std::swap(tri.neighbour[0], tri.neighbour[2]);
}

// Rewrites vertices and neighbours only. State, modified and checked stay, so a triangle reused by
// a split or a flip keeps its flags.
void set(Mesh& m, int32_t t, int32_t a, int32_t b, int32_t c, int32_t na, int32_t nb, int32_t nc) {
    TinTriangle& tri = T(m, t);
    tri.vertex[0] = a;
    tri.vertex[1] = b;
    tri.vertex[2] = c;
    tri.neighbour[0] = na;
    tri.neighbour[1] = nb;
    tri.neighbour[2] = nc;
}

// Replaces t by three triangles around p: t keeps its slot and edge a-b, Uusi1 takes b-c and Uusi2
// takes c-a. The slot numbers are compared with the library's, so the order of the pushes is part
// of the result.
void split_in_three(Mesh& m, int32_t* Uusi1, int32_t* Uusi2, int32_t t, int32_t p) {
    // A copy, not a reference, because the pushes below may move the array.
    TinTriangle old = T(m, t);
    int32_t a = old.vertex[0], b = old.vertex[1], c = old.vertex[2];
    int32_t nab = old.neighbour[0], nbc = old.neighbour[1], nca = old.neighbour[2];
    *Uusi1 = push(m, p, b, c, t, nbc, 0);
    *Uusi2 = push(m, a, p, c, t, *Uusi1, nca);
    // Uusi1 was pushed with 0 here, since the index of Uusi2 was not known yet.
    T(m, *Uusi1).neighbour[2] = *Uusi2;
    // The triangles outside b-c and c-a still point at t and must follow their edges to the new
    // owners. The one outside a-b needs no change.
    replace_neighbour(m, nbc, t, *Uusi1);
    replace_neighbour(m, nca, t, *Uusi2);
    set(m, t, a, b, p, nab, *Uusi1, *Uusi2);
}

// Splits the triangles on both sides of edge e, counted from 0, at p: two become four inside the
// mesh, one becomes two on its border. On the border Uusi2 is not written, so the caller must set
// it to 0 beforehand.
void split_edge(Mesh& m, int32_t* Uusi1, int32_t* Uusi2, int32_t t, int32_t p, int32_t e) {
    int32_t N = T(m, t).neighbour[e];
    int32_t Neli[4], Sivu[4];
    if (N != 0) {
        // Has to come before the first push or set, which overwrite the links that it reads.
        gather_quad(m, Neli, Sivu, t, e);
    } else {
        // On the border there is only the half on the side of t. The same layout is filled in by
        // hand, with zeros for what would come from N.
        const TinTriangle& tt = T(m, t);
        Neli[0] = tt.vertex[(e + 2) % 3];
        Neli[1] = tt.vertex[e];
        Neli[3] = tt.vertex[(e + 1) % 3];
        Sivu[0] = tt.neighbour[(e + 2) % 3];
        Sivu[3] = tt.neighbour[(e + 1) % 3];
        Neli[2] = Sivu[1] = Sivu[2] = 0;
    }
    *Uusi1 = push(m, p, Neli[0], Neli[1], t, Sivu[0], N);
    // The side from Neli[0] to Neli[1] now belongs to Uusi1, so the triangle beyond it must point
    // there.
    replace_neighbour(m, Sivu[0], t, *Uusi1);
    set(m, t, p, Neli[3], Neli[0], N, Sivu[3], *Uusi1);
    // On the border N is 0, so the links to N written above already say that nothing lies across.
    if (N == 0) return;
    *Uusi2 = push(m, p, Neli[1], Neli[2], *Uusi1, Sivu[1], N);
    // The side from Neli[1] to Neli[2] moves from N to Uusi2.
    replace_neighbour(m, Sivu[1], N, *Uusi2);
    replace_neighbour(m, *Uusi1, N, *Uusi2);
    set(m, N, Neli[3], p, Neli[2], t, *Uusi2, Sivu[2]);
    // The scan reports an edge for a point up to one unit off its line, so one of the four
    // triangles can come out turned over; each is put back in clockwise order.
    fix_orientation(m, t);
    fix_orientation(m, N);
    fix_orientation(m, *Uusi1);
    fix_orientation(m, *Uusi2);
}

// -- Flips

void stack_push(Mesh& m, int32_t t) {
    // The zero is an edge on the border, where there is nothing to check.
    if (t == 0) return;
    // A full stack drops the triangle instead of growing, which is part of the behaviour being
    // compared.
    if (m.depth >= kStackSlots) return;
    // A triangle already waiting is not added again and keeps its old, deeper place.
    for (int32_t i = m.depth - 1; i >= 0; --i)
        if (m.slots[i] == t) return;
    m.slots[m.depth] = t;
    m.depth = m.depth + 1;
}

// Squared length in double. While both differences stay within 2^26 the sum is at most 2^53 and
// exact; beyond that it is rounded, and the order of operations begins to matter.
double dist2(const TinPoint& a, const TinPoint& b) {
    double du = diff(a.u, b.u), dv = diff(a.v, b.v);
    return du * du + dv * dv;
}

// Returns the index e of the longest edge and its squared length in Cs. As is the side from the
// opposite corner to vertex e, Bs the side to vertex (e + 1) % 3. The strict comparisons settle
// ties: if edges 0 and 1 are equal and longest the answer is 1, and with three equal sides it is
// 2.
int32_t longest_edge(double* As, double* Bs, double* Cs, const TinPoint& a, const TinPoint& b, const TinPoint& c) {
    double L0 = dist2(b, a), L1 = dist2(c, b), L2 = dist2(a, c);
    if (L0 > L1 && L0 > L2) {
        *As = L2;
        *Bs = L1;
        *Cs = L0;
        return 0;
    }
    if (L1 > L2) {
        *As = L0;
        *Bs = L2;
        *Cs = L1;
        return 1;
    }
    *As = L1;
    *Bs = L0;
    *Cs = L2;
    return 2;
}

// Decides whether the angles facing the chord p1-p2 add up to more than 180 degrees, without roots
// or trigonometry. By the law of cosines d * d / (a * b) is four times the squared cosine of the
// angle at the first corner, and the sign of d tells whether it is obtuse; y is the same for q.
// The arguments a and b are the squared sides at the first corner, c the squared chord.
int needs_flip(const TinPoint& p1, const TinPoint& q, const TinPoint& p2, double a, double b, double c) {
    double g = dist2(p2, q);
    double k = dist2(p1, q);
    double d = c - a - b;
    double h = c - g - k;
    // Neither angle is obtuse, so their sum cannot exceed 180 degrees.
    if (d <= 0.0 && h <= 0.0) return 0;
    double x = a * b;
    // A zero product means a side of no length; the term then stays 0 and the division is skipped.
    if (x != 0.0) x = d * d / x;
    if (d < 0.0) x = -x;
    double y = g * k;
    if (y != 0.0) y = h * h / y;
    if (h < 0.0) y = -y;
    // Take the chord (0,-2) to (0,2) with a corner at (-1,0): x is 36 / 25 = 1.44. With q at
    // (3,0), y is -100 / 169, the sum is about 0.85 and the edge flips. With q at (4,0), on the
    // same circle, y is -1.44, the sum is 0 and it stays: co-circular corners fall below the
    // threshold and are not flipped back and forth.
    return x + y >= 1e-05 ? 1 : 0;
}

// Replaces the diagonal Neli[1]-Neli[3] by Neli[0]-Neli[2], reusing both slots, so the triangle
// count does not change. Edge e must have a neighbour.
void flip(Mesh& m, int32_t t, int32_t e) {
    int32_t N = T(m, t).neighbour[e];
    int32_t Neli[4], Sivu[4];
    gather_quad(m, Neli, Sivu, t, e);
    set(m, t, Neli[0], Neli[1], Neli[2], Sivu[0], Sivu[1], N);
    set(m, N, Neli[0], Neli[2], Neli[3], t, Sivu[2], Sivu[3]);
    // Two of the four outer sides change owner: Sivu[1] now borders t instead of N and Sivu[3]
    // borders N instead of t. The other two keep their links.
    replace_neighbour(m, Sivu[1], N, t);
    replace_neighbour(m, Sivu[3], t, N);
}

// Tests only the longest edge of t and flips it if needs_flip says so. Returns the neighbour that
// took part, which is never 0, or 0 when nothing changed.
int32_t flip_longest(Mesh& m, int32_t t) {
    if (t == 0 || T(m, t).state != 0) return 0;
    const TinTriangle& tri = T(m, t);
    double As, Bs, Cs;
    int32_t e = longest_edge(&As, &Bs, &Cs, P(m, tri.vertex[0]), P(m, tri.vertex[1]), P(m, tri.vertex[2]));
    int32_t N = tri.neighbour[e];
    // Both triangles must be kept ones: an edge on the border or against an excluded triangle is
    // not flipped.
    if (N == 0 || T(m, N).state != 0) return 0;
    int32_t p1 = tri.vertex[e], p2 = tri.vertex[(e + 1) % 3];
    int32_t q = 0;
    // The fourth corner is the vertex of N that is not an end of the shared edge.
    for (int i = 0; i < 3; ++i) {
        int32_t w = T(m, N).vertex[i];
        if (w != p1 && w != p2) {
            q = w;
            break;
        }
    }
    if (!needs_flip(P(m, p1), P(m, q), P(m, p2), As, Bs, Cs)) return 0;
    flip(m, t, e);
    return N;
}

// Checks waiting triangles until the stack is empty and returns the number of flips. Order matters
// here: the last one pushed is checked first, and a different order can end in a different mesh.
int32_t drain(Mesh& m) {
    int32_t flips = 0;
    while (m.depth > 0) {
        // Taken off before the check, so that a later flip can put the same triangle back on the
        // stack.
        m.depth = m.depth - 1;
        int32_t t = m.slots[m.depth];
        if (flip_longest(m, t) != 0) {
            flips = flips + 1;
            // From the 500th flip on nothing more is pushed, so the loop ends once the waiting
            // triangles are used up. Below that, the new neighbours of t are pushed; neighbour 2
            // is the flip partner, which goes on last and is therefore checked next unless it was
            // already waiting.
            if (flips < 500) {
                stack_push(m, T(m, t).neighbour[0]);
                stack_push(m, T(m, t).neighbour[1]);
                stack_push(m, T(m, t).neighbour[2]);
            }
        }
    }
    m.flips += flips;
    return flips;
}

// Overwrites the stack, which is empty at this point because drain returns only at depth 0.
int32_t check_one(Mesh& m, int32_t t) {
    m.slots[0] = t;
    m.depth = 1;
    return drain(m);
}

// Fills the stack directly, without the tests of stack_push, so a zero may go in; flip_longest
// turns it away. c is on top and is checked first.
int32_t check_three(Mesh& m, int32_t a, int32_t b, int32_t c) {
    m.slots[0] = a;
    m.slots[1] = b;
    m.slots[2] = c;
    m.depth = 3;
    return drain(m);
}

// Returns 1 when p was inserted or dropped as coincident, and 0 only when no triangle holds it.
int insert_point(Mesh& m, int32_t p, int32_t hint) {
    int32_t t = hint, Edge = 0;
    if (!locate(m, P(m, p), &t, &Edge)) return 0;
    const TinTriangle& tri = T(m, t);
    // Only the corners of the triangle found are compared, not the whole point set. The test must
    // come before the split, whose pushes may invalidate tri.
    if (coincident(P(m, p), P(m, tri.vertex[0])) || coincident(P(m, p), P(m, tri.vertex[1])) ||
        coincident(P(m, p), P(m, tri.vertex[2])))
        return 1;
    // The scan can return an excluded triangle; it becomes a kept one again when a point goes into
    // it.
    T(m, t).state = 0;
    // Zeros matter for a split on the border, which writes only Uusi1; check_three then receives 0
    // for the other.
    int32_t Uusi1 = 0, Uusi2 = 0;
    // locate counts edges from 1 and split_edge from 0.
    if (Edge >= 1) split_edge(m, &Uusi1, &Uusi2, t, p, Edge - 1);
    else split_in_three(m, &Uusi1, &Uusi2, t, p);
    check_three(m, t, Uusi1, Uusi2);
    return 1;
}

// Inserts in array order and passes over points that cannot be located. The hint is worked out
// afresh for each point as the last triangle but one, so the walk starts near the previous
// insertion; just after framing it is triangle 1.
void insert_flagged(Mesh& m, int32_t flag) {
    for (int32_t i = 0; i < m.point_count; ++i)
        if (P(m, i).insert_flag == flag) insert_point(m, i, triangle_count(m) - 1);
}

// Makes up to four passes and stops early after one without a flip. Flips add no triangles, so the
// count taken at the start stays right.
void optimise(Mesh& m) {
    int32_t count = triangle_count(m);
    // Excluded triangles start as already checked and are skipped in each pass.
    for (int32_t t = 1; t <= count; ++t) T(m, t).checked = T(m, t).state != 0 ? 1 : 0;
    int changed = 1;
    for (int pass = 0; pass < 4 && changed; ++pass) {
        changed = 0;
        for (int32_t t = 1; t <= count; ++t) {
            if (T(m, t).checked != 0) continue;
            // A triangle whose check flips nothing is marked and not visited again as a starting
            // point, even if a later flip changes it. One that did flip stays unmarked for the
            // next pass.
            if (check_one(m, t) != 0) changed = 1;
            else T(m, t).checked = 1;
        }
    }
}

// -- Trimming

int exclude_if_long(Mesh& m, int32_t t, int32_t e) {
    const TinTriangle& tri = T(m, t);
    double d = dist2(P(m, tri.vertex[e]), P(m, tri.vertex[(e + 1) % 3]));
    // An edge exactly at the limit counts as long here, unlike in exclude_long_edges: at 500
    // units, 250000 excludes the triangle.
    if (d < m.edge_limit_sq) return 0;
    T(m, t).state = 1;
    return 1;
}

// Excludes t if one of its edges is long and faces an excluded triangle or the outside, then goes
// on into its other two neighbours. Each call that recurses has first changed a state from 0 to 1,
// so the recursion ends.
void erode_from(Mesh& m, int32_t t, int32_t start) {
    if (t == 0 || T(m, t).state != 0) return;
    for (int32_t e = 0; e < 3; ++e) {
        if (T(m, T(m, t).neighbour[e]).state == 0) continue;
        if (!exclude_if_long(m, t, e)) continue;
        // Column e lists the two edges other than e: 1 and 2 for edge 0, 0 and 2 for edge 1, 0 and
        // 1 for edge 2.
        int32_t others[2][3] = {{1, 0, 0}, {2, 2, 1}};
        for (int i = 0; i < 2; ++i) {
            int32_t n = T(m, t).neighbour[others[i][e]];
            // Only triangles that the loop in erode_boundary has already passed need revisiting;
            // those with a higher index get their turn there.
            if (n != 0 && n < start) erode_from(m, n, start);
        }
        return;
    }
}

// Eats inwards from the border through long edges, in ascending index order. A long edge between
// two kept triangles is left alone until one of them is excluded.
void erode_boundary(Mesh& m, double max_edge_m) {
    int32_t L = to_units(m, max_edge_m);
    m.edge_limit_sq = static_cast<double>(L) * static_cast<double>(L);
    // Makes border edges face an excluded triangle. Without it, set before the loop, a mesh with
    // no excluded triangle would have nowhere to start.
    T(m, 0).state = 1;
    for (int32_t t = 1; t <= triangle_count(m); ++t) {
        if (T(m, t).state != 0) continue;
        const TinTriangle& tri = T(m, t);
        if (T(m, tri.neighbour[0]).state != 0 || T(m, tri.neighbour[1]).state != 0 ||
            T(m, tri.neighbour[2]).state != 0)
            erode_from(m, t, t);
    }
}

// Excludes triangles by edge length wherever they lie, border or not. The limit is in squared
// units, not metres, and an edge exactly at it is kept.
void exclude_long_edges(Mesh& m, double limit_sq) {
    int32_t n = m.point_count;
    for (int32_t t = 1; t <= triangle_count(m); ++t) {
        TinTriangle& tri = T(m, t);
        if (tri.state != 0) continue;
        int32_t a = tri.vertex[0], b = tri.vertex[1], c = tri.vertex[2];
        // An edge is measured only if both ends are real points; edges to a frame corner are
        // ignored here, however long.
        bool too_long = (a < n && b < n && dist2(P(m, a), P(m, b)) > limit_sq) ||
                        (b < n && c < n && dist2(P(m, b), P(m, c)) > limit_sq) ||
                        (c < n && a < n && dist2(P(m, c), P(m, a)) > limit_sq);
        if (too_long) tri.state = 1;
    }
}

// -- Interpolation

int32_t round_half_away(double x) {
    // The sign decides the direction, so halves go away from zero on both sides: 2.5 gives 3 and
    // -2.5 gives -3. to_units would turn the latter into -2.
    if (x < 0.0) return static_cast<int32_t>(x - 0.5);
    return static_cast<int32_t>(x + 0.5);
}

// Puts the height of the triangle's plane at p into p->z. Returns 0 with z untouched if p cannot
// be located or its triangle is excluded; in the second case *hint has already moved to that
// triangle.
int interpolate(const Mesh& m, TinCorner* p, int32_t* hint) {
    int32_t I = *hint;
    // Unlike locate, which scans at once for a useless hint, this starts the walk at triangle 1.
    if (I < 1 || I > triangle_count(m)) I = 1;
    TinPoint at{};
    at.u = p->u;
    at.v = p->v;
    if (!locate(m, at, &I, nullptr)) return 0;
    *hint = I;
    const TinTriangle& tri = T(m, I);
    if (tri.state != 0) return 0;
    const TinPoint& p0 = P(m, tri.vertex[0]);
    const TinPoint& p1 = P(m, tri.vertex[1]);
    const TinPoint& p2 = P(m, tri.vertex[2]);
    double e1u = diff(p0.u, p2.u), e1v = diff(p0.v, p2.v), e1z = diff(p0.z, p2.z);
    double e2u = diff(p0.u, p1.u), e2v = diff(p0.v, p1.v), e2z = diff(p0.z, p1.z);
    // Cross product of two edge vectors, the normal of the plane. For (0,0,0), (0,10,0) and
    // (10,0,20) it is (-200, 0, 100), the plane z = 2u, so a position with u = 3 gets the height
    // 6.
    double nu = e1v * e2z - e1z * e2v;
    double nv = e1z * e2u - e1u * e2z;
    double nz = e1u * e2v - e1v * e2u;
    double len = std::sqrt(nu * nu + nv * nv + nz * nz);
    // The values for a normal of no length: a level plane through the height of p1, which also
    // avoids dividing by zero.
    double A = 0.0, B = 0.0, C = 1.0;
    if (len != 0.0) {
        A = nu / len;
        B = nv / len;
        C = nz / len;
    }
    double D = static_cast<double>(p1.u) * A + static_cast<double>(p1.v) * B + static_cast<double>(p1.z) * C;
    // A vertical plane has no single height; the call still reports success but leaves p->z as it
    // was.
    if (C == 0.0) return 1;
    double h = (D - static_cast<double>(p->u) * A - static_cast<double>(p->v) * B) / C;
    p->z = round_half_away(h);
    return 1;
}

}  // namespace reference

// ---- Comparison ------------------------------------------------------------

namespace vork {
namespace {

using test::make_point;

enum class Layout { kRandom, kClustered, kLattice, kDuplicates, kScanner, kWide };

std::vector<TinPoint> make_points(Layout layout, int n, uint32_t seed) {
    std::mt19937 rng(seed);
    // Bounds are inclusive. Where several calls are arguments of one make_point their order is up
    // to the compiler, so a seed may give other points elsewhere; both sides still receive the
    // same ones.
    auto uni = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
    std::vector<TinPoint> pts;
    switch (layout) {
        case Layout::kRandom:
            // One point in ten is not flagged and must be passed over.
            for (int i = 0; i < n; ++i)
                pts.push_back(make_point(uni(0, 10000), uni(-10000, 0), uni(0, 900), uni(0, 9) == 0 ? 0 : 1));
            break;
        case Layout::kClustered: {
            std::normal_distribution<double> g(0.0, 80.0);
            for (int i = 0; i < n; ++i) {
                // Twelve cluster centres, four along u and three along v: c = 7 gives (7500,
                // 3000).
                int c = uni(0, 11);
                int32_t cu = 2500 * (c % 4), cv = 3000 * (c / 4);
                pts.push_back(make_point(cu + int32_t(g(rng)), cv + int32_t(g(rng)), uni(0, 50)));
            }
            break;
        }
        case Layout::kLattice: {
            // Exact lattice in random order: co-circular quadrilaterals and
            // points on existing edges everywhere.
            int side = 1;
            while (side * side < n) ++side;
            std::vector<std::pair<int, int>> cells;
            for (int i = 0; i < side; ++i)
                for (int j = 0; j < side; ++j) cells.push_back({i, j});
            // The side is the smallest whose square reaches n, so 600 points use a 25 by 25
            // lattice and leave 25 random cells empty, while 2500 fill 50 by 50.
            std::shuffle(cells.begin(), cells.end(), rng);
            // Each seed gets its own spacing: 40 units for seed 1, 70 for seed 4.
            int32_t step = 30 + static_cast<int32_t>(seed) * 10;
            for (int k = 0; k < n; ++k)
                pts.push_back(make_point(step * cells[k].first, step * cells[k].second, k % 17));
            break;
        }
        case Layout::kDuplicates:
            for (int i = 0; i < n; ++i) {
                // About one point in three repeats an earlier one, moved by up to two units on
                // each axis. Shifts of at most one on both axes fall within coincident; a shift of
                // two does not, and gives very small triangles.
                if (i > 0 && uni(0, 2) == 0) {
                    TinPoint p = pts[static_cast<size_t>(uni(0, i - 1))];
                    p.u += uni(-2, 2);
                    p.v += uni(-2, 2);
                    pts.push_back(p);
                } else {
                    pts.push_back(make_point(uni(0, 4000), uni(0, 4000), uni(0, 100)));
                }
            }
            break;
        case Layout::kScanner: {
            // Zig-zag scan lines about 35 units apart with a slight skew and jitter.
            const int per_line = 60;
            for (int i = 0; i < n; ++i) {
                int line = i / per_line, k = i % per_line;
                if (line % 2 == 1) k = per_line - 1 - k;
                double across = k * 35.355, along = line * 35.355 + 0.3 * k * 35.355 / per_line;
                pts.push_back(make_point(int32_t(across) + uni(-4, 4), int32_t(along) + uni(-4, 4), uni(0, 30)));
            }
            break;
        }
        case Layout::kWide:
            // Spans of 10^9 units: squared lengths and their products are far
            // beyond 2^53, so no exact-integer shortcut may apply.
            for (int i = 0; i < n; ++i)
                pts.push_back(make_point(uni(-500000000, 500000000), uni(-500000000, 500000000), uni(0, 900)));
            break;
    }
    return pts;
}

// One point set loaded into the library and the reference. The Tin points into the vector
// `points`, so that vector must not be resized once the constructor is done.
struct Pair {
    std::vector<TinPoint> points;
    TinContext ctx{};
    Tin tin{};
    reference::Mesh ref;
    TinCorner Rmn{}, Rmx{};

    explicit Pair(const std::vector<TinPoint>& pts) {
        tin_context_init(&ctx);
        tin_reset(&tin);
        points = pts;
        // tin_frame writes its corners into the four places behind the real points, so the room
        // must exist beforehand.
        points.resize(pts.size() + 4);
        tin.points = points.data();
        tin.point_count = static_cast<int32_t>(pts.size());
        // Fewer slots than a full insertion needs, about two triangles a point, so large cases
        // also go through a growth of the triangle array.
        tin.capacity_hint = static_cast<int32_t>(pts.size());
        ref.points = pts;
        ref.point_count = static_cast<int32_t>(pts.size());
        // Needs at least one point. The bounds are those of the points until frame widens them;
        // tests may replace them before that.
        Rmn = TinCorner{pts[0].u, pts[0].v, 0};
        Rmx = Rmn;
        for (const TinPoint& p : pts) {
            Rmn.u = std::min(Rmn.u, p.u);
            Rmn.v = std::min(Rmn.v, p.v);
            Rmx.u = std::max(Rmx.u, p.u);
            Rmx.v = std::max(Rmx.v, p.v);
        }
    }
    ~Pair() { tin_free(&tin); }
    // A copy would share the Tin's arrays, and both destructors would free them.
    Pair(const Pair&) = delete;
    Pair& operator=(const Pair&) = delete;

    // Frames both sides; call it once, before inserting. The reference widens copies and tin_frame
    // the members, so that Rmn and Rmx hold the framed box afterwards and are not widened twice.
    int frame() {
        TinCorner rn = Rmn, rx = Rmx;
        reference::frame(ref, &rn, &rx, 55.0);
        return tin_frame(&ctx, &tin, &Rmn, &Rmx, 55.0);
    }
};

::testing::AssertionResult same_triangles(const Pair& p) {
    const reference::Mesh& m = p.ref;
    // Compared first, because the loop below uses the Tin's count to index both arrays.
    if (p.tin.triangle_count != reference::triangle_count(m))
        return ::testing::AssertionFailure() << "triangle_count " << p.tin.triangle_count << " against "
                                             << reference::triangle_count(m);
    // Only the state of slot 0 is compared; its other fields are not.
    if (p.tin.triangles[0].state != m.triangles[0].state)
        return ::testing::AssertionFailure() << "state of the outside differs";
    for (int32_t t = 1; t <= p.tin.triangle_count; ++t) {
        const TinTriangle& a = p.tin.triangles[t];
        const TinTriangle& b = m.triangles[static_cast<size_t>(t)];
        for (int i = 0; i < 3; ++i)
            if (a.vertex[i] != b.vertex[i] || a.neighbour[i] != b.neighbour[i])
                return ::testing::AssertionFailure()
                       << "triangle " << t << ": (" << a.vertex[0] << " " << a.vertex[1] << " " << a.vertex[2]
                       << " | " << a.neighbour[0] << " " << a.neighbour[1] << " " << a.neighbour[2] << ") against ("
                       << b.vertex[0] << " " << b.vertex[1] << " " << b.vertex[2] << " | " << b.neighbour[0] << " "
                       << b.neighbour[1] << " " << b.neighbour[2] << ")";
        if (a.state != b.state || a.modified != b.modified || a.checked != b.checked ||
            a.spare_flag != b.spare_flag || a.spare_word != b.spare_word)
            return ::testing::AssertionFailure() << "triangle " << t << ": flags differ (state "
                                                 << int(a.state) << " against " << int(b.state) << ")";
    }
    // Includes the four frame corners, so a wrong margin shows up here.
    for (int32_t i = 0; i < p.tin.point_count + 4; ++i)
        if (p.points[static_cast<size_t>(i)].u != m.points[static_cast<size_t>(i)].u ||
            p.points[static_cast<size_t>(i)].v != m.points[static_cast<size_t>(i)].v)
            return ::testing::AssertionFailure() << "point " << i << " differs";
    return ::testing::AssertionSuccess();
}

// Positions over the frame and well beyond it, in a raster and at random, so
// that interpolation walks, leaves the mesh and falls back to the scan.
std::vector<TinCorner> probes_for(const Pair& p, uint32_t seed) {
    std::mt19937 rng(seed);
    // In 64 bits because the wide layout's spans times three no longer fit int32. The positions
    // cover the framed box and a quarter of its size beyond each side: a box from -5500 to 15500
    // is probed from -10750 to 20750.
    int64_t w = int64_t(p.Rmx.u) - p.Rmn.u, h = int64_t(p.Rmx.v) - p.Rmn.v;
    int64_t lo_u = p.Rmn.u - w / 4, lo_v = p.Rmn.v - h / 4;
    std::uniform_int_distribution<int64_t> du(lo_u, lo_u + w * 3 / 2), dv(lo_v, lo_v + h * 3 / 2);
    std::vector<TinCorner> probes;
    for (int i = 0; i < 40; ++i)
        for (int j = 0; j < 40; ++j)
            probes.push_back(TinCorner{int32_t(lo_u + w * 3 / 2 * i / 39), int32_t(lo_v + h * 3 / 2 * j / 39), -7});
    // The height -7 is a marker: if one side writes z where the other leaves it alone, the
    // comparison sees it.
    for (int i = 0; i < 800; ++i) probes.push_back(TinCorner{int32_t(du(rng)), int32_t(dv(rng)), -7});
    // Every fifth point itself, so that positions fall exactly on vertices and the choice between
    // the triangles around them is compared.
    for (int32_t i = 0; i < p.tin.point_count; i += 5) {
        const TinPoint& q = p.points[static_cast<size_t>(i)];
        probes.push_back(TinCorner{q.u, q.v, -7});
    }
    return probes;
}

::testing::AssertionResult same_interpolation(Pair& p, const std::vector<TinCorner>& probes) {
    // Both hints carry over from probe to probe, so a difference in one location would also affect
    // the walks after it. They are compared after failed probes too.
    int32_t hint = 1, ref_hint = 1;
    for (size_t i = 0; i < probes.size(); ++i) {
        TinCorner a = probes[i], b = probes[i];
        int ra = tin_interpolate_counted(&p.ctx, &a, &hint, &p.tin);
        int rb = reference::interpolate(p.ref, &b, &ref_hint);
        if (ra != rb || a.z != b.z || hint != ref_hint)
            return ::testing::AssertionFailure() << "probe " << i << " at " << probes[i].u << "," << probes[i].v
                                                 << ": result " << ra << " z " << a.z << " hint " << hint
                                                 << " against " << rb << " " << b.z << " " << ref_hint;
    }
    return ::testing::AssertionSuccess();
}

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct EquivalenceCase {
    Layout layout;
    int n;
    const char* name;
};

class TinEquivalence : public ::testing::TestWithParam<EquivalenceCase> {};

// Build, optimise, trim and interpolate on both; compare after every stage.
// The last seed runs without the triangle cache, as a Tin that was not
// framed by tin_frame would, so that both drains are compared.
TEST_P(TinEquivalence, WholeBuildMatchesTheReferenceSlotBySlot) {
    const EquivalenceCase& c = GetParam();
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        bool cached = seed <= 3;
        SCOPED_TRACE("seed " + std::to_string(seed) + (cached ? "" : ", without the cache"));
        Pair p(make_points(c.layout, c.n, seed));
        ASSERT_EQ(p.frame(), 1);
        ASSERT_TRUE(same_triangles(p));
        // Checked for the last seed as well: the cache must have been made before it can be taken
        // away.
        ASSERT_NE(p.tin.cache, nullptr);
        if (!cached) {
            // tin_reset left the Tin without kept blocks, so the memory is the heap's. Pointer and
            // capacity are cleared together; with a null cache grow_for no longer grows one.
            vork_free(p.tin.cache);
            p.tin.cache = nullptr;
            p.tin.cache_capacity = 0;
        }

        ASSERT_EQ(tin_insert_flagged(&p.ctx, &p.tin, 1), 1);
        reference::insert_flagged(p.ref, 1);
        ASSERT_TRUE(same_triangles(p)) << "after insertion";
        EXPECT_EQ(p.ctx.stats.flips, p.ref.flips) << "flips of the insertions";
        // Without flips the equal counts above would prove nothing.
        EXPECT_GT(p.ref.flips, 0);

        // Both counters run on from the insertion, so the optimisation is measured by difference.
        int64_t before = p.ctx.stats.flips, ref_before = p.ref.flips;
        tin_optimise(&p.ctx, &p.tin);
        reference::optimise(p.ref);
        ASSERT_TRUE(same_triangles(p)) << "after optimisation";
        EXPECT_EQ(p.ctx.stats.flips - before, p.ref.flips - ref_before) << "flips of the optimisation";

        ASSERT_EQ(tin_erode_boundary(&p.ctx, &p.tin, 5.0), 1);
        reference::erode_boundary(p.ref, 5.0);
        // The limit 250000 is in squared units, the same 500 units as the 5 m given to the
        // erosion. The erosion comes first on both sides.
        tin_exclude_long_edges(&p.tin, 250000.0);
        reference::exclude_long_edges(p.ref, 250000.0);
        ASSERT_TRUE(same_triangles(p)) << "after trimming";

        EXPECT_TRUE(same_interpolation(p, probes_for(p, seed)));
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, TinEquivalence,
                         ::testing::Values(EquivalenceCase{Layout::kRandom, 3000, "random"},
                                           EquivalenceCase{Layout::kClustered, 3000, "clustered"},
                                           EquivalenceCase{Layout::kLattice, 2500, "lattice"},
                                           EquivalenceCase{Layout::kDuplicates, 3000, "duplicates"},
                                           EquivalenceCase{Layout::kScanner, 4000, "scanner"},
                                           EquivalenceCase{Layout::kWide, 2000, "wide"}),
                         [](const ::testing::TestParamInfo<EquivalenceCase>& info) { return info.param.name; });

// The same points in the orders point files come in: as scanned, shuffled,
// sorted along either axis, and in Morton (octree) order. Location starts
// long walks from a grid of recent triangles; every triangle, flip count,
// height and hint must still be the reference's, whose walks all start at
// the hint. Two densities: scanner spacing (35 units), and points about 6
// units apart, where most points lie within a unit of an edge's line or of
// a corner and the walk from the hint must often decide.
enum class Order { kScan, kShuffled, kByU, kByV, kMorton };

// Flipping the sign bit makes negative coordinates sort before positive ones: -1 becomes
// 0x7FFFFFFF and 0 becomes 0x80000000. The bits are then interleaved from the top with v above u,
// so the low bits of u = 3 and v = 1 give 0111.
uint64_t morton_key(const TinPoint& p) {
    uint64_t key = 0;
    uint32_t u = static_cast<uint32_t>(p.u) ^ 0x80000000u, v = static_cast<uint32_t>(p.v) ^ 0x80000000u;
    for (int b = 31; b >= 0; --b) key = (key << 2) | (((v >> b) & 1u) << 1) | ((u >> b) & 1u);
    return key;
}

// The sorts are stable, so points with equal keys stay in scan order and the result depends only
// on the input.
void put_in_order(std::vector<TinPoint>& pts, Order order, uint32_t seed) {
    std::mt19937 rng(seed);
    switch (order) {
        case Order::kScan:
            break;
        case Order::kShuffled:
            std::shuffle(pts.begin(), pts.end(), rng);
            break;
        case Order::kByU:
            std::stable_sort(pts.begin(), pts.end(), [](const TinPoint& a, const TinPoint& b) { return a.u < b.u; });
            break;
        case Order::kByV:
            std::stable_sort(pts.begin(), pts.end(), [](const TinPoint& a, const TinPoint& b) { return a.v < b.v; });
            break;
        case Order::kMorton:
            std::stable_sort(pts.begin(), pts.end(),
                             [](const TinPoint& a, const TinPoint& b) { return morton_key(a) < morton_key(b); });
            break;
    }
}

// Scanner lines `spacing` units apart, in scan order.
std::vector<TinPoint> scan_lines(int n, double spacing, uint32_t seed) {
    std::mt19937 rng(seed);
    auto uni = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
    const int per_line = 80;
    std::vector<TinPoint> pts;
    for (int i = 0; i < n; ++i) {
        int line = i / per_line, k = i % per_line;
        if (line % 2 == 1) k = per_line - 1 - k;
        double across = k * spacing, along = line * spacing + 0.3 * k * spacing / per_line;
        // Jitter grows with the spacing: 35 / 8 truncates to 4 and gives 5 units, 6 / 8 truncates
        // to 0 and gives 1.
        int32_t j = static_cast<int32_t>(spacing / 8.0) + 1;
        pts.push_back(make_point(int32_t(across) + uni(-j, j), int32_t(along) + uni(-j, j), uni(0, 300)));
    }
    return pts;
}

struct OrderCase {
    Order order;
    double spacing;
    const char* name;
};

class TinOrderEquivalence : public ::testing::TestWithParam<OrderCase> {};

TEST_P(TinOrderEquivalence, AnyPointOrderBuildsTheReferenceTin) {
    const OrderCase& c = GetParam();
    for (uint32_t seed = 1; seed <= 2; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::vector<TinPoint> pts = scan_lines(6000, c.spacing, seed);
        put_in_order(pts, c.order, seed + 10);
        Pair p(pts);
        ASSERT_EQ(p.frame(), 1);
        // 6000 points are well over the grid's minimum. Without a grid the test would pass while
        // comparing plain walks only.
        ASSERT_NE(p.tin.locate_grid, nullptr);
        ASSERT_EQ(tin_insert_flagged(&p.ctx, &p.tin, 1), 1);
        reference::insert_flagged(p.ref, 1);
        ASSERT_TRUE(same_triangles(p)) << "after insertion";
        EXPECT_EQ(p.ctx.stats.flips, p.ref.flips);
        // No use of the grid is demanded in scan order, where consecutive points are neighbours.
        if (c.order != Order::kScan) {
            EXPECT_GT(p.ctx.stats.grid_answers, 0) << "no walk started from the grid";
        }
        tin_optimise(&p.ctx, &p.tin);
        reference::optimise(p.ref);
        ASSERT_TRUE(same_triangles(p)) << "after optimisation";
        ASSERT_EQ(tin_erode_boundary(&p.ctx, &p.tin, 5.0), 1);
        reference::erode_boundary(p.ref, 5.0);
        tin_exclude_long_edges(&p.tin, 250000.0);
        reference::exclude_long_edges(p.ref, 250000.0);
        ASSERT_TRUE(same_triangles(p)) << "after trimming";

        // Another strip's points in the same order, then the usual probes.
        std::vector<TinPoint> other = scan_lines(6000, c.spacing, seed + 100);
        put_in_order(other, c.order, seed + 20);
        std::vector<TinCorner> probes;
        // The small shift keeps the positions off the whole pattern of points that the same
        // generator produces.
        for (const TinPoint& q : other) probes.push_back(TinCorner{q.u + 3, q.v - 2, -7});
        std::vector<TinCorner> more = probes_for(p, seed);
        probes.insert(probes.end(), more.begin(), more.end());
        // Clears the counts of the insertion, so that the grid answers checked below come from the
        // probes alone.
        p.ctx.stats = TinStats{};
        EXPECT_TRUE(same_interpolation(p, probes));
        if (c.order != Order::kScan) {
            EXPECT_GT(p.ctx.stats.grid_answers, 0) << "no probe located from the grid";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, TinOrderEquivalence,
                         ::testing::Values(OrderCase{Order::kScan, 35.0, "scan"},
                                           OrderCase{Order::kShuffled, 35.0, "shuffled"},
                                           OrderCase{Order::kByU, 35.0, "by_u"},
                                           OrderCase{Order::kByV, 35.0, "by_v"},
                                           OrderCase{Order::kMorton, 35.0, "morton"},
                                           OrderCase{Order::kScan, 6.0, "dense_scan"},
                                           OrderCase{Order::kShuffled, 6.0, "dense_shuffled"},
                                           OrderCase{Order::kByU, 6.0, "dense_by_u"},
                                           OrderCase{Order::kMorton, 6.0, "dense_morton"}),
                         [](const ::testing::TestParamInfo<OrderCase>& info) { return info.param.name; });

// Point by point through the public single insertion: the same triangles and
// the same number of flips after every point.
TEST(TinEquivalence, EveryInsertionMatchesTheReference) {
    for (Layout layout : {Layout::kLattice, Layout::kScanner, Layout::kDuplicates}) {
        SCOPED_TRACE(static_cast<int>(layout));
        // Kept small because the whole mesh is compared after each point, which makes the work
        // grow with the square of the number of points.
        Pair p(make_points(layout, 600, 5));
        ASSERT_EQ(p.frame(), 1);
        for (int32_t i = 0; i < p.tin.point_count; ++i) {
            // Flips are counted per insertion, so a failure names the first point at which the two
            // sides part.
            int64_t before = p.ctx.stats.flips, ref_before = p.ref.flips;
            TinInsertion insertion = tin_insert_point(&p.ctx, &p.tin, i, p.tin.triangle_count - 1, 1);
            // The reference says 1 for a point inserted or dropped as coincident.
            int r = insertion == TinInsertion::kInserted || insertion == TinInsertion::kCoincident;
            int rr = reference::insert_point(p.ref, i, reference::triangle_count(p.ref) - 1);
            ASSERT_EQ(r, rr) << "point " << i;
            ASSERT_EQ(p.ctx.stats.flips - before, p.ref.flips - ref_before) << "point " << i;
            ASSERT_TRUE(same_triangles(p)) << "after point " << i;
        }
    }
}

// The flip criterion at the threshold: for a chord p1-p2 and a corner p0 on
// one side, the fourth corner q walks away from the chord on the other side
// until the angle sum falls below the threshold; the integer positions on
// both sides of the switch, at every scale from a few units to spans whose
// squared lengths are no longer exact, must be decided as the plain formula
// decides them.
TEST(TinEquivalence, FlipCriterionAtTheThresholdMatchesTheReference) {
    std::mt19937_64 rng(3);
    int switches = 0;
    for (int32_t L : {3, 20, 150, 1200, 9000, 70000, 500000, 4000000, 30000000, 250000000}) {
        // Sizes follow the chord, which is 2L long: p0 lies up to 2L to its left and q between
        // -L/2 and L/2 along it.
        std::uniform_int_distribution<int32_t> across(1, 2 * L), along(-L, L), slant(-L, L);
        for (int i = 0; i < 300; ++i) {
            TinPoint p1 = make_point(0, -L), p2 = make_point(0, L);
            TinPoint p0 = make_point(-across(rng), along(rng));
            int32_t v = slant(rng) / 2;
            // Always the plain lengths, passed to both criteria, so that only the decision itself
            // is compared.
            double a = reference::dist2(p0, p1), b = reference::dist2(p0, p2), c = reference::dist2(p1, p2);
            auto decide = [&](int32_t t) {
                TinPoint q = make_point(t, v);
                return reference::needs_flip(p1, q, p2, a, b, c);
            };
            int32_t lo = 1, hi = 1 << 30;
            // The answer is the same next to the chord and far away, so this p0 has no switch to
            // look for.
            if (decide(lo) == decide(hi)) continue;
            // Halves the interval while keeping different answers at its two ends, and so ends
            // with lo and hi side by side across a switch.
            while (hi - lo > 1) {
                int32_t mid = lo + (hi - lo) / 2;
                (decide(mid) == decide(lo) ? lo : hi) = mid;
            }
            ++switches;
            // Looks at two further positions on either side of the switch but stays right of the
            // chord, where t is at least 1.
            for (int32_t t = std::max(1, lo - 2); t <= hi + 2; ++t) {
                TinPoint q = make_point(t, v);
                // The unqualified name is the library's criterion, which also takes p0.
                ASSERT_EQ(needs_flip(&p0, &p1, &q, &p2, a, b, c), decide(t))
                    << "L " << L << " p0 " << p0.u << "," << p0.v << " q " << t << "," << v;
                // The chord's ends are exchanged while a and b stay in place; both sides get the
                // same arguments, so the answers must still agree.
                ASSERT_EQ(needs_flip(&p0, &p2, &q, &p1, a, b, c), reference::needs_flip(p2, q, p1, a, b, c));
            }
        }
    }
    // Out of 10 * 300 = 3000 attempts, so that skipped ones cannot quietly empty the test.
    EXPECT_GT(switches, 2000);
}

// A frame made from bounds that miss some points: points beyond the frame
// are inserted wherever the walk puts them (or passed over), the mesh then
// reaches past the frame, and every location must still match the
// reference, whose scans know nothing of frames.
TEST(TinEquivalence, PointsBeyondTheFrameMatchTheReference) {
    // The frame will be [-5500, 15500] x [-15500, 5500]. The first two points
    // lie beyond its sides where frame triangle 1, the first start, has its
    // untested outer edges, so they are inserted outside; the last forty are
    // beyond it too and mostly cannot be located.
    std::vector<TinPoint> pts = {make_point(20000, -14000, 5), make_point(16000, -16500, 9)};
    std::vector<TinPoint> inside = make_points(Layout::kRandom, 1500, 21);
    pts.insert(pts.end(), inside.begin(), inside.end());
    for (int i = 0; i < 40; ++i) pts.push_back(make_point(-9000 + 450 * i, 17000 - 300 * i, i));
    Pair p(pts);
    // Replaces the bounds that Pair took from the points, so that the frame is made for the inner
    // square only.
    p.Rmn = TinCorner{0, -10000, 0};
    p.Rmx = TinCorner{10000, 0, 0};
    ASSERT_EQ(p.frame(), 1);
    ASSERT_EQ(tin_insert_flagged(&p.ctx, &p.tin, 1), 1);
    reference::insert_flagged(p.ref, 1);
    ASSERT_TRUE(same_triangles(p));
    // Rmx is the framed bound by now, 15500; a vertex box reaching past it shows that an outer
    // point really became a vertex.
    EXPECT_GT(p.tin.vertex_box_max_u, p.Rmx.u) << "no point was inserted beyond the frame";
    tin_optimise(&p.ctx, &p.tin);
    reference::optimise(p.ref);
    ASSERT_TRUE(same_triangles(p));
    std::mt19937 rng(5);
    std::uniform_int_distribution<int32_t> wide(-40000, 40000);
    std::vector<TinCorner> probes;
    for (int i = 0; i < 3000; ++i) probes.push_back(TinCorner{wide(rng), wide(rng), -7});
    EXPECT_TRUE(same_interpolation(p, probes));
}

#ifdef VORK_FAULT_INJECTION
// The cache is made at framing with room for every triangle the insertion of
// the points can make, so a growing insertion allocates for the triangle
// array only; when that fails, insertion stops with a valid Tin and a later
// insertion goes on from there.
TEST(TinEquivalence, FailedGrowthDuringInsertionLeavesAUsableTin) {
    Pair p(make_points(Layout::kScanner, 1000, 3));
    // Slots 0 to 300, enough for 300 triangles; the 301st needs a growth.
    p.tin.capacity_hint = 301;  // the insertion must grow the triangle array
    ASSERT_EQ(p.frame(), 1);
    EXPECT_EQ(p.tin.cache_capacity, 2 * 1000 + 3);
    // Armed only after framing, whose allocations must succeed, so the next allocation, that of
    // the triangle array, is the one that fails.
    fault_arm(1);
    EXPECT_EQ(tin_insert_flagged(&p.ctx, &p.tin, 1), 0);
    EXPECT_TRUE(fault_fired());
    fault_arm(0);
    EXPECT_EQ(p.tin.triangle_count, 300);
    EXPECT_EQ(p.tin.triangle_capacity, 301);
    ASSERT_TRUE(test::mesh_is_valid(p.tin));
    // Start again: the points already in are dropped as coincident.
    long calls_before = fault_calls();
    ASSERT_EQ(tin_insert_flagged(&p.ctx, &p.tin, 1), 1);
    // One step takes the array to 300 + 200000 slots, far more than 1000 points can fill, so no
    // second growth follows.
    EXPECT_EQ(fault_calls() - calls_before, 1) << "only the triangle array grows";
    tin_optimise(&p.ctx, &p.tin);
    ASSERT_TRUE(test::mesh_is_valid(p.tin));
    EXPECT_EQ(p.tin.cache_capacity, 2 * 1000 + 3);
}

// Pushes beyond the cache's room (only hand-made triangles get there) grow
// the cache first; when that fails the push fails and the Tin is unchanged.
TEST(TinEquivalence, PushBeyondTheCacheGrowsItFirst) {
    Pair p({make_point(0, 0)});
    ASSERT_EQ(p.frame(), 1);
    ASSERT_EQ(p.tin.cache_capacity, 2000);  // the triangle array's default size
    while (p.tin.triangle_count < 1999) ASSERT_NE(tin_push_triangle(&p.tin, 0, 1, 2, 0, 0, 0), 0);
    // Slots 1 to 1999 are now used, so the next push needs slot 2000 in both arrays. The addresses
    // are kept to show that a failed push moves neither.
    TinTriangleCache* cache = p.tin.cache;
    TinTriangle* triangles = p.tin.triangles;
    fault_arm(1);
    EXPECT_EQ(tin_push_triangle(&p.tin, 0, 1, 2, 0, 0, 0), 0);
    EXPECT_TRUE(fault_fired());
    fault_arm(0);
    EXPECT_EQ(p.tin.triangle_count, 1999);
    EXPECT_EQ(p.tin.cache, cache);
    EXPECT_EQ(p.tin.cache_capacity, 2000);
    EXPECT_EQ(p.tin.triangles, triangles);
    EXPECT_EQ(p.tin.triangle_capacity, 2000);
    fault_arm(2);  // the cache grows, the triangle array does not
    EXPECT_EQ(tin_push_triangle(&p.tin, 0, 1, 2, 0, 0, 0), 0);
    EXPECT_TRUE(fault_fired());
    fault_arm(0);
    EXPECT_EQ(p.tin.triangle_count, 1999);
    EXPECT_EQ(p.tin.triangle_capacity, 2000);
    // 1999 triangles plus a step of 200000. The larger cache is kept although the push failed: it
    // may have more slots than the triangle array, but not fewer.
    EXPECT_GE(p.tin.cache_capacity, 201999);
    // The cache has room already, so this push only has to grow the triangle array.
    EXPECT_EQ(tin_push_triangle(&p.tin, 0, 1, 2, 0, 0, 0), 2000);
    EXPECT_EQ(p.tin.triangle_capacity, 201999);
    EXPECT_GE(p.tin.cache_capacity, p.tin.triangle_capacity);
}
#endif

// A strip over one corner of a square measured with points over the whole
// square: most positions lie beyond the strip's frame, where the walk leaves
// the mesh; results and hints must still match the reference.
TEST(TinEquivalence, PositionsBeyondTheFrameMatchTheReference) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int32_t> corner(0, 2000), square(0, 10000);
    std::vector<TinPoint> pts;
    // The points span about 2000 units, so the frame ends near 7500 on both axes, while the
    // positions below go up to 10000.
    for (int i = 0; i < 1500; ++i) pts.push_back(make_point(corner(rng), corner(rng), corner(rng) / 10));
    Pair p(pts);
    ASSERT_EQ(p.frame(), 1);
    ASSERT_EQ(tin_insert_flagged(&p.ctx, &p.tin, 1), 1);
    reference::insert_flagged(p.ref, 1);
    tin_optimise(&p.ctx, &p.tin);
    reference::optimise(p.ref);
    ASSERT_EQ(tin_erode_boundary(&p.ctx, &p.tin, 5.0), 1);
    reference::erode_boundary(p.ref, 5.0);
    tin_exclude_long_edges(&p.tin, 250000.0);
    reference::exclude_long_edges(p.ref, 250000.0);
    ASSERT_TRUE(same_triangles(p));
    std::vector<TinCorner> probes;
    for (int i = 0; i < 3000; ++i) probes.push_back(TinCorner{square(rng), square(rng), -7});
    // The three exact cases at the limit: on a frame corner, one unit past the high u side and one
    // unit past the high v side.
    probes.push_back(TinCorner{p.Rmx.u, p.Rmx.v, -7});          // frame corner
    probes.push_back(TinCorner{p.Rmx.u + 1, p.Rmn.v + 5, -7});  // just beyond a side
    probes.push_back(TinCorner{p.Rmn.u, p.Rmx.v + 1, -7});
    // Reset so that the skipped scans checked below belong to these positions and not to the
    // insertion.
    p.ctx.stats = TinStats{};
    EXPECT_TRUE(same_interpolation(p, probes));
    EXPECT_GT(p.ctx.stats.scans_skipped, 0) << "no position left the mesh beyond the frame";
}

}  // namespace
}  // namespace vork
