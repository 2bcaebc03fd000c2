// The hostile survey generator: each flightline is made of a few point
// groups of hostile shapes around one centre of the survey, which may sit at
// an int32 edge so that the frame wraps.
#include "hostile_survey.h"

#include <algorithm>
#include <cstdio>

#include "fixture.h"

namespace vork_test {
namespace {

// splitmix64: small, and the same numbers everywhere.
struct Random {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 .. n-1 (n > 0).
    int64_t below(int64_t n) { return static_cast<int64_t>(next() % static_cast<uint64_t>(n)); }
    int64_t between(int64_t lo, int64_t hi) { return lo + below(hi - lo + 1); }
    bool chance(int percent) { return below(100) < percent; }
    double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
};

int32_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

int32_t pick_units_per_metre(Random* r) {
    static const int32_t kUnits[] = {1, 2, 3, 7, 10, 100, 1000, 12345, 1 << 20, 1 << 24, (1 << 24) + 1,
                                     100000000, 1 << 30, INT32_MAX};
    if (r->chance(15)) return static_cast<int32_t>(r->between(1, INT32_MAX));
    return kUnits[r->below(sizeof kUnits / sizeof kUnits[0])];
}

// A length in file units: `metres` at the survey's units, or a raw count of
// units where metres would not fit.
int64_t units_of(double metres, int32_t upm) {
    double u = metres * upm;
    if (u > 4.0e9) u = 4.0e9;
    return u < 1.0 ? 1 : static_cast<int64_t>(u);
}

struct Centre {
    int64_t x, y, z;
};

Centre pick_centre(Random* r, int32_t upm, std::string* kinds) {
    Centre c{0, 0, 0};
    int mode = static_cast<int>(r->below(10));
    if (mode < 5) {
        c.x = r->between(-1000000, 1000000);
        c.y = r->between(-1000000, 1000000);
    } else if (mode < 7) {
        c.x = r->between(INT32_MIN, INT32_MAX);
        c.y = r->between(INT32_MIN, INT32_MAX);
    } else {
        // At an int32 edge: the frame's margin (and the points) wrap.
        kinds->append("edge ");
        int64_t near = r->between(0, units_of(60.0, upm));
        c.x = r->chance(50) ? INT32_MAX - near : INT32_MIN + near;
        c.y = r->chance(50) ? r->between(INT32_MIN, INT32_MAX) : (r->chance(50) ? INT32_MAX - near : INT32_MIN + near);
    }
    c.z = r->chance(15) ? (r->chance(50) ? INT32_MAX - r->below(1000) : INT32_MIN + r->below(1000))
                        : r->between(-100000, 100000);
    return c;
}

struct LineMaker {
    Random* r;
    int32_t upm;
    uint16_t line;
    uint8_t point_class;
    std::vector<vork::PointRecord>* out;
    std::string* kinds;

    void add(int64_t x, int64_t y, int64_t z) {
        uint8_t c = r->chance(10) ? static_cast<uint8_t>(r->below(8)) : point_class;
        out->push_back(make_point(plane32(x), plane32(y), wrap32(z), c, line));
    }
    // Positions beyond an int32 edge wrap where a metre is at least 2^16
    // units (a wrapped survey is then at most about 65 km wide); at coarser
    // units they stay at the edge, since a wrapped one would span thousands
    // of kilometres of empty squares.
    int32_t plane32(int64_t v) const {
        if (upm >= (1 << 16)) return wrap32(v);
        return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    }
    int64_t noise(int64_t amplitude) { return amplitude > 0 ? r->between(-amplitude, amplitude) : 0; }
};

void scatter(LineMaker* m, const Centre& c, int64_t extent, int64_t z_noise, int32_t n) {
    double slope = (m->r->unit() - 0.5) * 0.4;
    for (int32_t i = 0; i < n; ++i) {
        int64_t dx = m->r->between(-extent, extent), dy = m->r->between(-extent, extent);
        m->add(c.x + dx, c.y + dy, c.z + static_cast<int64_t>(slope * static_cast<double>(dx)) + m->noise(z_noise));
    }
}

// A collinear row, sometimes walked back along itself a unit or two aside
// (a folded line).
void row(LineMaker* m, const Centre& c, int64_t extent, int64_t z_noise, int32_t n, bool folded) {
    int64_t sx = m->r->between(-3, 3), sy = m->r->between(-3, 3);
    if (sx == 0 && sy == 0) sx = 1;
    int64_t step = std::max<int64_t>(1, extent / std::max(1, n)) ;
    int64_t x0 = c.x - sx * step * n / 2, y0 = c.y - sy * step * n / 2;
    for (int32_t i = 0; i < n; ++i) m->add(x0 + sx * step * i, y0 + sy * step * i, c.z + m->noise(z_noise));
    if (!folded) return;
    int64_t aside = m->r->between(0, 2);
    for (int32_t i = n - 1; i >= 0; --i)
        m->add(x0 + sx * step * i + aside, y0 + sy * step * i - aside, c.z + m->noise(z_noise));
}

// Points stacked over a few positions: a vertical wall.
void wall(LineMaker* m, const Centre& c, int64_t extent, int32_t n) {
    int32_t columns = static_cast<int32_t>(m->r->between(1, 6));
    int64_t height = units_of(m->r->unit() * 20.0, m->upm);
    for (int32_t i = 0; i < n; ++i) {
        int64_t k = i % columns;
        m->add(c.x + k * (extent / 8 + 1), c.y, c.z + m->r->between(0, height));
    }
}

// Points within a unit or two of a few positions, some exactly on them.
void coincident(LineMaker* m, const Centre& c, int64_t extent, int64_t z_noise, int32_t n) {
    int32_t spots = static_cast<int32_t>(m->r->between(1, 5));
    int64_t sx[5], sy[5];
    for (int32_t s = 0; s < spots; ++s) {
        sx[s] = c.x + m->r->between(-extent, extent);
        sy[s] = c.y + m->r->between(-extent, extent);
    }
    for (int32_t i = 0; i < n; ++i) {
        int32_t s = static_cast<int32_t>(m->r->below(spots));
        int64_t near = m->r->chance(40) ? 0 : 2;
        m->add(sx[s] + m->r->between(-near, near), sy[s] + m->r->between(-near, near), c.z + m->noise(z_noise));
    }
}

void add_group(LineMaker* m, const Centre& c, int32_t upm) {
    double metres = m->r->chance(70) ? m->r->unit() * 60.0 : m->r->unit() * 3.0;
    int64_t extent = m->r->chance(85) ? units_of(metres, upm) : m->r->between(1, 64);
    int64_t z_noise = m->r->chance(80) ? units_of(m->r->unit() * 0.3, upm) : m->r->between(0, 3);
    int32_t n = static_cast<int32_t>(m->r->chance(80) ? m->r->between(5, 80) : m->r->between(1, 12));
    switch (m->r->below(6)) {
        case 0: m->kinds->append("scatter "); scatter(m, c, extent, z_noise, n); break;
        case 1: m->kinds->append("row "); row(m, c, extent, z_noise, n, false); break;
        case 2: m->kinds->append("folded "); row(m, c, extent, z_noise, n, true); break;
        case 3: m->kinds->append("wall "); wall(m, c, extent, n); break;
        case 4: m->kinds->append("coincident "); coincident(m, c, extent, z_noise, n); break;
        default: m->kinds->append("sparse "); scatter(m, c, extent * 4 + 1, z_noise, std::min(n, 8)); break;
    }
}

// Scan order as made, shuffled, or sorted by x then y.
void reorder(Random* r, std::vector<vork::PointRecord>* points, std::string* kinds) {
    int how = static_cast<int>(r->below(4));
    if (how == 1) {
        kinds->append("shuffled ");
        for (size_t i = points->size(); i > 1; --i) std::swap((*points)[i - 1], (*points)[r->below(static_cast<int64_t>(i))]);
    } else if (how == 2) {
        kinds->append("sorted ");
        std::stable_sort(points->begin(), points->end(), [](const vork::PointRecord& a, const vork::PointRecord& b) {
            return a.x != b.x ? a.x < b.x : a.y < b.y;
        });
    }
}

// Each word of `text` once, in order of first appearance.
std::string distinct_words(const std::string& text) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(at, end - at);
        if (!word.empty() && (" " + out).find(" " + word + " ") == std::string::npos) out += word + " ";
        at = end + 1;
    }
    return out;
}

}  // namespace

HostileSurvey make_hostile_survey(uint64_t seed) {
    Random r{seed * 0x2545F4914F6CDD1Dull + 1};
    HostileSurvey s;
    s.seed = seed;
    s.units_per_metre = pick_units_per_metre(&r);
    s.tag_flag = r.chance(80) ? 1 : 0;
    s.classes = r.chance(70) ? std::vector<int32_t>{2} : std::vector<int32_t>{2, 6};
    static const float kCells[] = {1.0f, 2.5f, 5.0f, 10.0f, 25.0f};
    s.cell_size = kCells[r.below(5)];
    static const float kLimits[] = {0.05f, 0.5f, 5.0f, 1000.0f};
    s.dz_limit = kLimits[r.below(4)];
    char head[64];
    std::snprintf(head, sizeof head, "upm=%d ", s.units_per_metre);
    s.kinds = head;
    int32_t file_count = r.chance(75) ? 1 : static_cast<int32_t>(r.between(2, 3));
    for (int32_t f = 0; f < file_count; ++f) {
        std::vector<vork::PointRecord> points;
        Centre c = pick_centre(&r, s.units_per_metre, &s.kinds);
        int32_t lines = static_cast<int32_t>(r.chance(10) ? r.between(12, 40) : r.between(1, 5));
        for (int32_t l = 0; l < lines; ++l) {
            LineMaker m{&r, s.units_per_metre, static_cast<uint16_t>(r.chance(10) ? r.below(65536) : l + 1),
                        static_cast<uint8_t>(r.chance(70) ? 2 : 6), &points, &s.kinds};
            int32_t groups = static_cast<int32_t>(r.between(1, 3));
            for (int32_t g = 0; g < groups; ++g) add_group(&m, c, s.units_per_metre);
            // Another line's points again, at another height: coincident
            // positions across flightlines.
            if (l > 0 && r.chance(25)) {
                s.kinds.append("repeated ");
                size_t from = static_cast<size_t>(r.below(static_cast<int64_t>(points.size())));
                size_t take = std::min<size_t>(points.size() - from, static_cast<size_t>(r.between(5, 60)));
                int64_t shift = units_of(r.unit() * 0.2, s.units_per_metre);
                for (size_t k = 0; k < take; ++k) {
                    vork::PointRecord p = points[from + k];
                    m.add(p.x, p.y, static_cast<int64_t>(p.z) + shift);
                }
            }
        }
        reorder(&r, &points, &s.kinds);
        s.files.push_back(std::move(points));
    }
    s.kinds = distinct_words(s.kinds);
    return s;
}

std::string write_hostile_survey(const HostileSurvey& survey, const std::string& dir) {
    std::string joblist = dir + "/joblist";
    std::string text;
    for (size_t f = 0; f < survey.files.size(); ++f) {
        std::string path = dir + "/p" + std::to_string(f) + ".bin";
        vork::PointFileHeader header = make_header(survey.units_per_metre);
        header.tag_flag = survey.tag_flag;
        write_point_file(path, header, survey.files[f]);
        text += "B " + path + "\n";
    }
    write_text(joblist, text);
    return joblist;
}

}  // namespace vork_test
