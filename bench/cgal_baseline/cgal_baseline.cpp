// The comparison of "vork run" on one core, written the way a CGAL user
// would write it: per 100 m square and flightline a CGAL Delaunay
// triangulation of the selected points, every selected point of the other
// flightlines located and interpolated on it. It exists to be timed against
// vork; it shares no code with it and reads only the binary point files.
//
//   cgal_baseline JOBLIST REPORT GRID [--classes LIST] [--cell-size M] [--dz-limit M]
//
// Squares, strips, sub-areas and the acceptance of a difference follow
// vork's rules; the triangulations differ (CGAL's Delaunay rule on exact
// predicates against vork's own), so the counts and RMS come out close,
// not equal.
#include <CGAL/Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using VertexBase = CGAL::Triangulation_vertex_base_with_info_2<int32_t, Kernel>;  // info: z
using FaceBase = CGAL::Triangulation_face_base_2<Kernel>;
using Tds = CGAL::Triangulation_data_structure_2<VertexBase, FaceBase>;
using Delaunay = CGAL::Delaunay_triangulation_2<Kernel, Tds>;
using Point = Kernel::Point_2;
using Face = Delaunay::Face_handle;

constexpr double kSquareMetres = 100.0;
constexpr double kMaxEdgeMetres = 5.0;
constexpr int32_t kMinComparedPoints = 10;  // a square below this is passed over
constexpr size_t kMinTinPoints = 11;        // a strip below this gets no TIN and is not measured
constexpr int32_t kMinGridPoints = 50;      // a square below this writes no grid lines

struct Options {
    const char* joblist = nullptr;
    const char* report = nullptr;
    const char* grid = nullptr;
    uint8_t class_times[256] = {};  // how often each class code stands in --classes
    double cell_size_m = 5.0;
    double dz_limit = 0.5;
};

// One point in the frame u = y, v = -x (vork's frame, so the squares and
// sub-areas are the same ones), file units.
struct Pt {
    int32_t u, v, z;
    uint8_t point_class;
    int32_t strip;  // index in the file's flightline table
};

struct LineTotals {
    int32_t line;
    int64_t obs = 0;
    double sum_dz = 0.0;
    double sum_dz2 = 0.0;
};

struct PointFile {
    int32_t units_per_metre = 0;
    double x_offset = 0.0, y_offset = 0.0;
    std::vector<Pt> points;
    std::vector<int32_t> strip_lines;  // flightline number per strip index, in order of appearance
};

// The square grid: points sorted by square (counting sort), rows along u.
struct SquareGrid {
    int32_t rows = 0, columns = 0;
    std::vector<Pt> points;
    std::vector<int64_t> start;  // rows * columns + 1 offsets into points
};

struct Run {
    const Options* opt;
    std::vector<LineTotals> lines;  // in order of first appearance in the run
    FILE* grid;
};

// ---- input ---------------------------------------------------------------

int parse_classes(const char* list, Options* opt) {
    std::memset(opt->class_times, 0, sizeof opt->class_times);
    for (const char* p = list; *p;) {
        char* end = nullptr;
        long code = std::strtol(p, &end, 10);
        if (end == p) return 0;
        if (code >= 0 && code <= 255) opt->class_times[code] += 1;
        p = *end == ',' ? end + 1 : end;
        if (*end && *end != ',') return 0;
    }
    return 1;
}

int parse_options(int argc, char** argv, Options* opt) {
    if (argc < 4) return 0;
    opt->joblist = argv[1];
    opt->report = argv[2];
    opt->grid = argv[3];
    opt->class_times[2] = 1;
    for (int i = 4; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc) return 0;
        const char* value = argv[++i];
        if (a == "--classes") {
            if (!parse_classes(value, opt)) return 0;
        } else if (a == "--cell-size") {
            opt->cell_size_m = std::atof(value);
        } else if (a == "--dz-limit") {
            opt->dz_limit = std::atof(value);
        } else {
            return 0;
        }
    }
    return opt->cell_size_m > 0.0;
}

// The job list's point files: whitespace-separated tokens, a token starting
// with "B" (not "S" as its sixth character) followed by the path.
int read_job_list(const char* path, std::vector<std::string>* files) {
    FILE* f = std::fopen(path, "r");
    if (!f) return 0;
    char token[4096];
    bool path_next = false;
    while (std::fscanf(f, "%4095s", token) == 1) {
        if (path_next) {
            files->push_back(token);
            path_next = false;
        } else {
            path_next = token[0] == 'B' && (std::strlen(token) < 6 || token[5] != 'S');
        }
    }
    std::fclose(f);
    return 1;
}

int read_whole(const char* path, std::vector<unsigned char>* bytes) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return 0;
    int ok = std::fseek(f, 0, SEEK_END) == 0;
    long size = ok ? std::ftell(f) : -1;
    ok = size >= 0 && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        bytes->resize(static_cast<size_t>(size));
        ok = std::fread(bytes->data(), 1, bytes->size(), f) == bytes->size();
    }
    std::fclose(f);
    return ok;
}

template <typename T>
T get(const unsigned char* at) {
    T value;
    std::memcpy(&value, at, sizeof value);  // the file is little-endian, as is the host
    return value;
}

int32_t strip_of(PointFile* file, int32_t line) {
    for (size_t k = 0; k < file->strip_lines.size(); ++k)
        if (file->strip_lines[k] == line) return static_cast<int32_t>(k);
    file->strip_lines.push_back(line);
    return static_cast<int32_t>(file->strip_lines.size() - 1);
}

// Header (56 bytes) and records (20 bytes, then a 4-byte tag when the
// header's tag flag is positive). 0 when the file is short or malformed.
int load_point_file(const char* path, PointFile* file) {
    std::vector<unsigned char> bytes;
    if (!read_whole(path, &bytes) || bytes.size() < 56) return 0;
    const unsigned char* h = bytes.data();
    int32_t count = get<int32_t>(h + 16);
    file->units_per_metre = get<int32_t>(h + 20);
    file->x_offset = get<double>(h + 24);
    file->y_offset = get<double>(h + 32);
    size_t entry = get<int32_t>(h + 48) > 0 ? 24 : 20;
    if (count < 0 || file->units_per_metre <= 0 || (bytes.size() - 56) / entry < static_cast<size_t>(count))
        return 0;
    file->points.resize(static_cast<size_t>(count));
    int32_t last_line = -1, last_strip = -1;
    for (int32_t i = 0; i < count; ++i) {
        const unsigned char* r = h + 56 + static_cast<size_t>(i) * entry;
        int32_t line = get<uint16_t>(r + 16);
        if (line != last_line) {
            last_line = line;
            last_strip = strip_of(file, line);
        }
        file->points[i] = Pt{get<int32_t>(r + 4), -get<int32_t>(r), get<int32_t>(r + 8), r[12], last_strip};
    }
    return 1;
}

// ---- square grid -----------------------------------------------------------

// Squares of side 100 m from the file's smallest u and v, rows along u.
void bin_squares(const PointFile* file, SquareGrid* grid) {
    const std::vector<Pt>& pts = file->points;
    double side = kSquareMetres * file->units_per_metre;
    int32_t min_u = pts[0].u, max_u = pts[0].u, min_v = pts[0].v, max_v = pts[0].v;
    for (const Pt& p : pts) {
        min_u = std::min(min_u, p.u), max_u = std::max(max_u, p.u);
        min_v = std::min(min_v, p.v), max_v = std::max(max_v, p.v);
    }
    grid->rows = static_cast<int32_t>((static_cast<double>(max_u) - min_u) / side) + 1;
    grid->columns = static_cast<int32_t>((static_cast<double>(max_v) - min_v) / side) + 1;
    size_t squares = static_cast<size_t>(grid->rows) * grid->columns;
    std::vector<int32_t> square_of(pts.size());
    grid->start.assign(squares + 1, 0);
    for (size_t i = 0; i < pts.size(); ++i) {
        int32_t r = static_cast<int32_t>((static_cast<double>(pts[i].u) - min_u) / side);
        int32_t c = static_cast<int32_t>((static_cast<double>(pts[i].v) - min_v) / side);
        square_of[i] = r * grid->columns + c;
        grid->start[square_of[i] + 1] += 1;
    }
    for (size_t s = 0; s < squares; ++s) grid->start[s + 1] += grid->start[s];
    std::vector<int64_t> fill(grid->start.begin(), grid->start.end() - 1);
    grid->points.resize(pts.size());
    for (size_t i = 0; i < pts.size(); ++i) grid->points[fill[square_of[i]]++] = pts[i];
}

// ---- one square ------------------------------------------------------------

// Sub-areas of a square, anchored at the smallest u and v of its points.
struct SubAreas {
    double min_u, min_v, cell;
    int32_t rows, columns;
    std::vector<double> sum_dz2, obs;
};

SubAreas make_sub_areas(const Pt* pts, int64_t count, double cell) {
    double min_u = pts[0].u, max_u = pts[0].u, min_v = pts[0].v, max_v = pts[0].v;
    for (int64_t i = 1; i < count; ++i) {
        min_u = std::min<double>(min_u, pts[i].u), max_u = std::max<double>(max_u, pts[i].u);
        min_v = std::min<double>(min_v, pts[i].v), max_v = std::max<double>(max_v, pts[i].v);
    }
    SubAreas a{min_u, min_v, cell, static_cast<int32_t>((max_u - min_u) / cell) + 1,
               static_cast<int32_t>((max_v - min_v) / cell) + 1, {}, {}};
    a.sum_dz2.assign(static_cast<size_t>(a.rows) * a.columns, 0.0);
    a.obs.assign(a.sum_dz2.size(), 0.0);
    return a;
}

// The strip's TIN over its selected points; null when it has fewer than 3
// of them or they are collinear. The range insert sorts the points along a
// Hilbert curve before inserting them, which is how CGAL is meant to be fed:
// inserted one by one in scan order, each from the last vertex's face, the
// synthetic surveys take two and a half times as long.
std::unique_ptr<Delaunay> build_tin(const std::vector<Pt>& strip, const Options* opt) {
    std::vector<std::pair<Point, int32_t>> selected;
    selected.reserve(strip.size());
    for (const Pt& p : strip)
        if (opt->class_times[p.point_class]) selected.emplace_back(Point(p.u, p.v), p.z);
    if (selected.size() < 3) return nullptr;
    auto tin = std::make_unique<Delaunay>();
    tin->insert(selected.begin(), selected.end());
    if (tin->dimension() < 2) return nullptr;
    return tin;
}

double dist2(const Point& a, const Point& b) {
    double du = a.x() - b.x(), dv = a.y() - b.y();
    return du * du + dv * dv;
}

// vork keeps only triangles with no edge over 5 m: it excludes triangles
// with a longer edge, and erodes from the outside across edges of at least
// 5 m. The per-face test here is the first rule; the second differs from it
// only for hull triangles with an edge of exactly the limit.
bool face_kept(const Face& f, double limit_sq) {
    const Point& a = f->vertex(0)->point();
    const Point& b = f->vertex(1)->point();
    const Point& c = f->vertex(2)->point();
    return dist2(a, b) <= limit_sq && dist2(b, c) <= limit_sq && dist2(c, a) <= limit_sq;
}

int32_t round_half_away(double x) {
    return static_cast<int32_t>(x < 0.0 ? x - 0.5 : x + 0.5);
}

// The height of tin's surface at (u, v) in file units, rounded to a whole
// unit as vork's is; false where no kept triangle covers the position. The
// hint follows the located face.
bool interpolate(const Delaunay& tin, Face* hint, double u, double v, double limit_sq, int32_t* z) {
    Face f = tin.locate(Point(u, v), *hint);
    *hint = f;
    if (tin.is_infinite(f) || !face_kept(f, limit_sq)) return false;
    const Point& p0 = f->vertex(0)->point();
    const Point& p1 = f->vertex(1)->point();
    const Point& p2 = f->vertex(2)->point();
    double z0 = f->vertex(0)->info();
    double e1u = p1.x() - p0.x(), e1v = p1.y() - p0.y(), e1z = f->vertex(1)->info() - z0;
    double e2u = p2.x() - p0.x(), e2v = p2.y() - p0.y(), e2z = f->vertex(2)->info() - z0;
    double nu = e1v * e2z - e1z * e2v;
    double nv = e1z * e2u - e1u * e2z;
    double nz = e1u * e2v - e1v * e2u;  // never 0: a finite Delaunay face has area
    *z = round_half_away(z0 - (nu * (u - p0.x()) + nv * (v - p0.y())) / nz);
    return true;
}

struct SquareJob {
    Run* run;
    const PointFile* file;
    const std::vector<int32_t>* line_of_strip;  // strip index -> index in run->lines
    SubAreas* areas;
};

// Every selected point of strip s on every other strip's TIN.
void measure_strip(SquareJob* job, const std::vector<Pt>& strip, int32_t s,
                   const std::vector<std::unique_ptr<Delaunay>>& tins, std::vector<Face>* hints) {
    const Options* opt = job->run->opt;
    double upm = job->file->units_per_metre;
    double limit_sq = (kMaxEdgeMetres * upm) * (kMaxEdgeMetres * upm);
    double dz_limit = static_cast<float>(opt->dz_limit);  // vork takes the limit as a float
    LineTotals* totals = &job->run->lines[(*job->line_of_strip)[s]];
    SubAreas* a = job->areas;
    for (const Pt& p : strip) {
        for (int times = opt->class_times[p.point_class]; times > 0; --times) {
            for (size_t t = 0; t < tins.size(); ++t) {
                if (static_cast<int32_t>(t) == s || !tins[t]) continue;
                int32_t z = 0;
                if (!interpolate(*tins[t], &(*hints)[t], p.u, p.v, limit_sq, &z)) continue;
                double dz = static_cast<double>(p.z - z) / upm;
                if (!(std::fabs(dz) < dz_limit)) continue;
                totals->obs += 1;
                totals->sum_dz += dz;
                totals->sum_dz2 += dz * dz;
                int32_t i = static_cast<int32_t>((p.u - a->min_u) / a->cell);
                int32_t j = static_cast<int32_t>((p.v - a->min_v) / a->cell);
                size_t cell = static_cast<size_t>(i) * a->columns + j;
                a->sum_dz2[cell] += dz * dz;
                a->obs[cell] += 1.0;
            }
        }
    }
}

void write_sub_areas(const SubAreas* a, const PointFile* file, FILE* grid) {
    double upm = file->units_per_metre, c = a->cell;
    for (int32_t i = 0; i < a->rows; ++i) {
        for (int32_t j = 0; j < a->columns; ++j) {
            size_t cell = static_cast<size_t>(i) * a->columns + j;
            if (a->obs[cell] <= 0.0) continue;
            double rms = std::sqrt(a->sum_dz2[cell] / a->obs[cell]);
            double y = (i * c + a->min_u - file->y_offset + c / 2) / upm;
            double x = -((j * c + a->min_v + file->x_offset + c / 2) / upm);
            std::fprintf(grid, "%.3f %.3f %.3f\n", x, y, rms);
        }
    }
}

void compare_square(SquareJob* job, const Pt* pts, int64_t count) {
    if (count < kMinComparedPoints) return;
    const Options* opt = job->run->opt;
    size_t strip_count = job->file->strip_lines.size();
    std::vector<size_t> sizes(strip_count, 0);
    for (int64_t i = 0; i < count; ++i) sizes[pts[i].strip] += 1;
    std::vector<std::vector<Pt>> strips(strip_count);
    for (size_t s = 0; s < strip_count; ++s) strips[s].reserve(sizes[s]);
    for (int64_t i = 0; i < count; ++i) strips[pts[i].strip].push_back(pts[i]);
    SubAreas areas = make_sub_areas(pts, count, opt->cell_size_m * job->file->units_per_metre);
    job->areas = &areas;
    std::vector<std::unique_ptr<Delaunay>> tins(strip_count);
    for (size_t s = 0; s < strip_count; ++s)
        if (strips[s].size() >= kMinTinPoints) tins[s] = build_tin(strips[s], opt);
    std::vector<Face> hints(strip_count);  // one per target TIN, shared by all measured strips
    for (size_t s = 0; s < strip_count; ++s)
        if (strips[s].size() >= kMinTinPoints) measure_strip(job, strips[s], static_cast<int32_t>(s), tins, &hints);
    if (count >= kMinGridPoints) write_sub_areas(&areas, job->file, job->run->grid);
}

// ---- run -------------------------------------------------------------------

int32_t run_line(Run* run, int32_t line) {
    for (size_t k = 0; k < run->lines.size(); ++k)
        if (run->lines[k].line == line) return static_cast<int32_t>(k);
    run->lines.push_back(LineTotals{line});
    return static_cast<int32_t>(run->lines.size() - 1);
}

int process_file(Run* run, const char* path) {
    PointFile file;
    if (!load_point_file(path, &file)) {
        std::fprintf(stderr, "cgal_baseline: cannot read point file %s\n", path);
        return 0;
    }
    if (file.points.empty()) return 1;
    std::vector<int32_t> line_of_strip;
    for (int32_t line : file.strip_lines) line_of_strip.push_back(run_line(run, line));
    SquareGrid grid;
    bin_squares(&file, &grid);
    file.points = std::vector<Pt>();  // the points live on in the grid only
    SquareJob job{run, &file, &line_of_strip, nullptr};
    for (int32_t r = 0; r < grid.rows; ++r) {
        for (int32_t c = 0; c < grid.columns; ++c) {
            size_t s = static_cast<size_t>(r) * grid.columns + c;
            compare_square(&job, grid.points.data() + grid.start[s], grid.start[s + 1] - grid.start[s]);
        }
    }
    return 1;
}

int write_report(const Run* run, const char* path) {
    FILE* f = std::fopen(path, "w");
    if (!f) return 0;
    int64_t obs = 0;
    double sum_dz = 0.0, sum_dz2 = 0.0;
    for (const LineTotals& t : run->lines) obs += t.obs, sum_dz += t.sum_dz, sum_dz2 += t.sum_dz2;
    auto mean = [](double sum, int64_t n) { return n > 0 ? sum / n : 0.0; };
    std::fprintf(f, "global observations %lld mean %.6f rms %.6f\n", static_cast<long long>(obs),
                 mean(sum_dz, obs), std::sqrt(mean(sum_dz2, obs)));
    for (const LineTotals& t : run->lines)
        std::fprintf(f, "flightline %d observations %lld mean %.6f rms %.6f\n", t.line,
                     static_cast<long long>(t.obs), mean(t.sum_dz, t.obs), std::sqrt(mean(t.sum_dz2, t.obs)));
    return std::fclose(f) == 0;
}

int run_all(const Options* opt) {
    std::vector<std::string> files;
    if (!read_job_list(opt->joblist, &files)) {
        std::fprintf(stderr, "cgal_baseline: cannot read job list %s\n", opt->joblist);
        return 0;
    }
    Run run{opt, {}, std::fopen(opt->grid, "w")};
    if (!run.grid) {
        std::fprintf(stderr, "cgal_baseline: cannot write %s\n", opt->grid);
        return 0;
    }
    int ok = 1;
    for (const std::string& path : files) ok = process_file(&run, path.c_str()) && ok;
    ok = (std::fclose(run.grid) == 0) && ok;
    if (!write_report(&run, opt->report)) {
        std::fprintf(stderr, "cgal_baseline: cannot write %s\n", opt->report);
        return 0;
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    if (!parse_options(argc, argv, &opt)) {
        std::fprintf(stderr,
                     "usage: cgal_baseline JOBLIST REPORT GRID [--classes LIST] [--cell-size M] [--dz-limit M]\n");
        return 2;
    }
    try {
        return run_all(&opt) ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cgal_baseline: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "cgal_baseline: unexpected failure\n");
    }
    return 1;
}
