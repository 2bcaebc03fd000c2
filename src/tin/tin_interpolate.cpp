// Height interpolation: the plane through the corners of the kept triangle
// that contains a position, evaluated there and rounded half away from zero.
// The caller's hint follows the located triangle, excluded ones included.
#include <cmath>

#include "base/numeric.h"
#include "tin/tin_internal.h"

namespace vork {
namespace {

using tin_detail::diff;

int interpolate(TinCorner* p, int32_t* hint, const Tin* tin, TinStats* stats, double* normal_z) {
    if (!tin) return 0;
    int32_t I = *hint;
    if (I < 1 || I > tin->triangle_count) I = 1;
    TinPoint at{};
    at.u = p->u;
    at.v = p->v;
    if (tin_locate_near(&at, &I, nullptr, tin, stats, nullptr) != Located::kFound) return 0;
    *hint = I;
    const TinTriangle* tri = &tin->triangles[I];
    if (tri->state != kTriangleKept) return 0;
    double A, B, C, D;
    const TinPoint* points = tin->points;
    triangle_plane(&A, &B, &C, &D, &points[tri->vertex[0]], &points[tri->vertex[1]], &points[tri->vertex[2]]);
    if (normal_z) *normal_z = C;
    if (C == 0.0) return 1;  // a vertical plane gives no height; z stays
    double h = (D - static_cast<double>(p->u) * A - static_cast<double>(p->v) * B) / C;
    p->z = round_half_away(h);
    return 1;
}

}  // namespace

int tin_interpolate(TinCorner* p, int32_t* hint, const Tin* tin) {
    return interpolate(p, hint, tin, nullptr, nullptr);
}

int tin_interpolate_counted(TinContext* ctx, TinCorner* p, int32_t* hint, const Tin* tin) {
    return interpolate(p, hint, tin, &ctx->stats, nullptr);
}

int tin_interpolate_normal(TinCorner* p, int32_t* hint, const Tin* tin, double* normal_z) {
    return interpolate(p, hint, tin, nullptr, normal_z);
}

int32_t round_half_away(double x) {
    if (x < 0.0) return trunc_to_int32(x - 0.5);
    return trunc_to_int32(x + 0.5);
}

void triangle_plane(double* A, double* B, double* C, double* D, const TinPoint* p0,
                    const TinPoint* p1, const TinPoint* p2) {
    double e1u = diff(p0->u, p2->u), e1v = diff(p0->v, p2->v), e1z = diff(p0->z, p2->z);
    double e2u = diff(p0->u, p1->u), e2v = diff(p0->v, p1->v), e2z = diff(p0->z, p1->z);
    double nu = e1v * e2z - e1z * e2v;
    double nv = e1z * e2u - e1u * e2z;
    double nz = e1u * e2v - e1v * e2u;
    double len = std::sqrt(nu * nu + nv * nv + nz * nz);
    if (len == 0.0) {
        // Collinear or coincident corners: the horizontal plane through p1.
        *A = 0.0;
        *B = 0.0;
        *C = 1.0;
    } else {
        *A = nu / len;
        *B = nv / len;
        *C = nz / len;
    }
    *D = static_cast<double>(p1->u) * *A + static_cast<double>(p1->v) * *B + static_cast<double>(p1->z) * *C;
}

}  // namespace vork
