// Heights at surveyed positions: the triangle that holds a checkpoint, how
// it lies there (corner, edge, inside) and the plane's height at the exact
// position, computed from whole-unit differences so that it is exact
// wherever the plane's true height is a double.
#include <cmath>

#include "base/numeric.h"
#include "tin/tin_internal.h"

namespace vork {

namespace {

double unit_diff(int32_t a, int32_t b) { return static_cast<double>(a) - static_cast<double>(b); }

int32_t nearest_unit(double x) {
    if (!(x > -2147483648.5 && x < 2147483647.5)) return INT32_MIN;
    return static_cast<int32_t>(std::floor(x + 0.5));
}

double squared_length(const TinPoint* a, const TinPoint* b) {
    double du = unit_diff(a->u, b->u), dv = unit_diff(a->v, b->v);
    return du * du + dv * dv;
}

// The plane through a, b, c at (u, v): z = a.z - (nu·du + nv·dv) / nz with
// the normal n = (b - a) × (c - a), whose components are exact products of
// whole differences for triangles of a square's size.
int plane_height(const TinPoint* a, const TinPoint* b, const TinPoint* c, double u, double v, double* z) {
    double e1u = unit_diff(b->u, a->u), e1v = unit_diff(b->v, a->v), e1z = unit_diff(b->z, a->z);
    double e2u = unit_diff(c->u, a->u), e2v = unit_diff(c->v, a->v), e2z = unit_diff(c->z, a->z);
    double nu = e1v * e2z - e1z * e2v;
    double nv = e1z * e2u - e1u * e2z;
    double nz = e1u * e2v - e1v * e2u;
    if (nz == 0.0) return 0;
    double du = u - static_cast<double>(a->u), dv = v - static_cast<double>(a->v);
    *z = static_cast<double>(a->z) - (nu * du + nv * dv) / nz;
    return 1;
}

}  // namespace

int tin_height_at(const Tin* tin, double u, double v, int32_t* hint, TinHeight* out) {
    *out = TinHeight{TinPlace::none, 0, 0, 0, 0.0, 0.0};
    TinPoint p{};
    p.u = nearest_unit(u);
    p.v = nearest_unit(v);
    if (p.u == INT32_MIN || p.v == INT32_MIN || !tin || tin->triangle_count <= 0) return 0;
    int32_t t = *hint, edge = 0;
    if (t < 1 || t > tin->triangle_count) t = 1;
    if (!tin_locate(&p, &t, &edge, tin, nullptr)) return 0;
    *hint = t;
    const TinTriangle* tri = &tin->triangles[t];
    const TinPoint* corner[3];
    for (int k = 0; k < 3; ++k) {
        corner[k] = &tin->points[tri->vertex[k]];
        if (tri->vertex[k] >= tin->point_count) out->frame_corner = 1;
        double e = squared_length(corner[k], &tin->points[tri->vertex[(k + 1) % 3]]);
        if (e > out->longest_edge_sq) out->longest_edge_sq = e;
    }
    out->triangle = t;
    out->place = edge ? TinPlace::on_edge : TinPlace::inside;
    for (int k = 0; k < 3; ++k) {
        if (corner[k]->u == p.u && corner[k]->v == p.v) {
            out->place = TinPlace::on_vertex;
            out->z = static_cast<double>(corner[k]->z);
            return 1;
        }
    }
    if (!plane_height(corner[0], corner[1], corner[2], u, v, &out->z)) out->flat = 1;
    return 1;
}

}  // namespace vork
