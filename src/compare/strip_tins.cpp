// Strip TINs of a square: every strip of more than 10 points is framed,
// triangulated from its points of the selected classes, optimised and
// trimmed to the triangles between selected points with edges of at most
// max_edge_m.
#include "compare/strips.h"

namespace vork {

namespace {

constexpr int32_t kMinTinPoints = 11;

void mark_selected_points(Tin* tin, int32_t class_count, const int32_t* classes) {
    for (int32_t j = 0; j < tin->point_count; ++j) {
        TinPoint* p = &tin->points[j];
        p->insert_flag = 0;
        for (int32_t c = 0; c < class_count; ++c) {
            if (static_cast<int32_t>(p->point_class) == classes[c]) {
                p->insert_flag = 1;
                break;
            }
        }
    }
}

int build_one_tin(CompareEnv* env, Tin* tin, TinCorner* Rmn, TinCorner* Rmx, int32_t class_count,
                  const int32_t* classes) {
    const FileSettings* s = env->settings;
    double upm = s->header.units_per_metre;
    double max_edge = s->max_edge_m;
    mark_selected_points(tin, class_count, classes);
    if (!tin_frame(env->tin, tin, Rmn, Rmx, 50.0 + max_edge)) return 0;
    if (!tin_insert_flagged(env->tin, tin, 1)) return 0;
    tin_optimise(env->tin, tin);
    // The trimming reads edge lengths from the cache, which is released
    // before the next strip's TIN is built.
    int ok = tin_erode_boundary(env->tin, tin, max_edge);
    if (ok) tin_exclude_long_edges(tin, upm * max_edge * max_edge * upm);
    tin_release_cache(tin);
    return ok;
}

}  // namespace

int build_strip_tins(CompareEnv* env, StripData* strips, int32_t class_count, const int32_t* classes) {
    for (int32_t i = 0; i < strips->strip_count; ++i) {
        set_tin_units(env->tin, static_cast<double>(env->settings->header.units_per_metre));
        Tin* tin = &strips->strip_tins[i];
        if (tin->point_count < kMinTinPoints) continue;
        if (!build_one_tin(env, tin, &strips->Rmn[i], &strips->Rmx[i], class_count, classes)) return 0;
    }
    return 1;
}

}  // namespace vork
