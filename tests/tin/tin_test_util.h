// Helpers for the triangulation tests: a Tin over a vector of points, exact
// integer checks of the mesh invariants, and a plain flood fill to compare
// the erosion against.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tin/tin_internal.h"

namespace vork::test {

inline TinPoint make_point(int32_t u, int32_t v, int32_t z = 0, uint8_t flag = 1) {
    TinPoint p{};
    p.u = u;
    p.v = v;
    p.z = z;
    p.insert_flag = flag;
    return p;
}

// Exact (a - b) x (c - b) in 64 bits; >= 0 for a clockwise triangle.
inline int64_t cross64(const TinPoint& a, const TinPoint& b, const TinPoint& c) {
    int64_t au = int64_t(a.u) - b.u, av = int64_t(a.v) - b.v;
    int64_t cu = int64_t(c.u) - b.u, cv = int64_t(c.v) - b.v;
    return au * cv - av * cu;
}

// A Tin over its own point vector (room for the frame corners included).
struct TinFixture {
    TinContext ctx{};
    Tin tin{};
    std::vector<TinPoint> points;
    TinCorner Rmn{}, Rmx{};

    TinFixture() {
        tin_context_init(&ctx);
        tin_reset(&tin);
    }
    ~TinFixture() { tin_free(&tin); }
    TinFixture(const TinFixture&) = delete;
    TinFixture& operator=(const TinFixture&) = delete;

    // Frames the points (extent from the points themselves) with the margin.
    int frame(const std::vector<TinPoint>& pts, double margin_m = 55.0, int32_t hint = 0) {
        tin_free(&tin);
        tin_reset(&tin);
        points = pts;
        points.resize(pts.size() + 4);
        tin.points = points.data();
        tin.point_count = static_cast<int32_t>(pts.size());
        tin.capacity_hint = hint;
        Rmn = TinCorner{0, 0, 0};
        Rmx = TinCorner{0, 0, 0};
        for (size_t i = 0; i < pts.size(); ++i) {
            if (i == 0 || pts[i].u < Rmn.u) Rmn.u = pts[i].u;
            if (i == 0 || pts[i].v < Rmn.v) Rmn.v = pts[i].v;
            if (i == 0 || pts[i].u > Rmx.u) Rmx.u = pts[i].u;
            if (i == 0 || pts[i].v > Rmx.v) Rmx.v = pts[i].v;
        }
        return tin_frame(&ctx, &tin, &Rmn, &Rmx, margin_m);
    }

    int build(const std::vector<TinPoint>& pts, double margin_m = 55.0) {
        if (!frame(pts, margin_m)) return 0;
        return tin_insert_flagged(&ctx, &tin, 1);
    }

    const TinTriangle& tri(int32_t t) const { return tin.triangles[t]; }
    const TinPoint& corner(const TinTriangle& t, int i) const { return points[t.vertex[i]]; }
};

// Every neighbour reference symmetric and on the same two points, every
// triangle clockwise.
inline ::testing::AssertionResult mesh_is_valid(const Tin& tin) {
    for (int32_t t = 1; t <= tin.triangle_count; ++t) {
        const TinTriangle& T = tin.triangles[t];
        if (cross64(tin.points[T.vertex[0]], tin.points[T.vertex[1]], tin.points[T.vertex[2]]) < 0)
            return ::testing::AssertionFailure() << "triangle " << t << " runs anticlockwise";
        for (int e = 0; e < 3; ++e) {
            int32_t n = T.neighbour[e];
            if (n == 0) continue;
            if (n < 0 || n > tin.triangle_count)
                return ::testing::AssertionFailure() << "triangle " << t << " names " << n;
            const TinTriangle& N = tin.triangles[n];
            int back = 0, k = -1;
            for (int i = 0; i < 3; ++i)
                if (N.neighbour[i] == t) {
                    ++back;
                    k = i;
                }
            if (back != 1)
                return ::testing::AssertionFailure() << "triangle " << n << " refers " << back
                                                     << " times back to " << t;
            if (N.vertex[k] != T.vertex[(e + 1) % 3] || N.vertex[(k + 1) % 3] != T.vertex[e])
                return ::testing::AssertionFailure() << "triangles " << t << " and " << n
                                                     << " do not share the edge they name";
        }
    }
    return ::testing::AssertionSuccess();
}

// 1 when (u, v) lies in the closed clockwise triangle t, exactly.
inline bool triangle_contains(const Tin& tin, int32_t t, int32_t u, int32_t v) {
    const TinTriangle& T = tin.triangles[t];
    TinPoint p = make_point(u, v);
    const TinPoint& a = tin.points[T.vertex[0]];
    const TinPoint& b = tin.points[T.vertex[1]];
    const TinPoint& c = tin.points[T.vertex[2]];
    return cross64(a, b, p) >= 0 && cross64(b, c, p) >= 0 && cross64(c, a, p) >= 0;
}

// The set the erosion must exclude, by a plain flood fill from the outside
// (and from triangles already excluded) across edges of at least limit_sq.
inline std::vector<uint8_t> flood_excluded(const Tin& tin, double limit_sq) {
    std::vector<uint8_t> out(tin.triangle_count + 1, 0);
    std::vector<int32_t> queue;
    auto long_edge = [&](int32_t t, int e) {
        const TinTriangle& T = tin.triangles[t];
        const TinPoint& a = tin.points[T.vertex[e]];
        const TinPoint& b = tin.points[T.vertex[(e + 1) % 3]];
        double du = double(int64_t(a.u) - b.u), dv = double(int64_t(a.v) - b.v);
        return du * du + dv * dv >= limit_sq;
    };
    for (int32_t t = 1; t <= tin.triangle_count; ++t) {
        if (tin.triangles[t].state != 0) {
            out[t] = 1;
            queue.push_back(t);
            continue;
        }
        for (int e = 0; e < 3; ++e)
            if (tin.triangles[t].neighbour[e] == 0 && long_edge(t, e)) {
                out[t] = 1;
                queue.push_back(t);
                break;
            }
    }
    while (!queue.empty()) {
        int32_t t = queue.back();
        queue.pop_back();
        for (int e = 0; e < 3; ++e) {
            int32_t n = tin.triangles[t].neighbour[e];
            if (n == 0 || out[n]) continue;
            const TinTriangle& N = tin.triangles[n];
            for (int k = 0; k < 3; ++k)
                if (N.neighbour[k] == t && long_edge(n, k)) {
                    out[n] = 1;
                    queue.push_back(n);
                    break;
                }
        }
    }
    return out;
}

}  // namespace vork::test
