// The line-bias fit: blocks of lines tied by measured pairs, one bordered
// normal-equation system per block (the weighted Laplacian of its pairs
// with the zero-sum constraint as border), inverted by Gauss-Jordan
// elimination in a fixed order, and the residual of every pair.
#include "stats/line_bias.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "base/fault.h"
#include "base/numeric.h"

namespace vork {

namespace {

// Where the pairs and lines of a fit live, by line index in the run table.
struct FitWork {
    int32_t* point_index;     // per pair: the measured line's index, -1 when the pair is left out
    int32_t* surface_index;   // per pair: the surface line's index
    int32_t* parent;          // per line: union-find parent
    int32_t* local;           // per line: its place in its block's system
    int32_t* members;         // the lines of the block being solved
    double* matrix;           // (k + 1)^2, the bordered system
    double* inverse;          // (k + 1)^2
    double* rhs;              // k + 1
};

template <typename T>
T* alloc_array(int64_t count) {
    uint64_t bytes = 0;
    if (count < 1) count = 1;
    if (!mul_size(static_cast<uint64_t>(count), sizeof(T), &bytes) || bytes > SIZE_MAX) return nullptr;
    return static_cast<T*>(vork_malloc(static_cast<size_t>(bytes)));
}

void free_work(FitWork* w) {
    vork_free(w->point_index);
    vork_free(w->surface_index);
    vork_free(w->parent);
    vork_free(w->local);
    vork_free(w->members);
    vork_free(w->matrix);
    vork_free(w->inverse);
    vork_free(w->rhs);
    std::memset(w, 0, sizeof *w);
}

int32_t find_root(int32_t* parent, int32_t L) {
    while (parent[L] != L) {
        parent[L] = parent[parent[L]];
        L = parent[L];
    }
    return L;
}

void join(int32_t* parent, int32_t a, int32_t b) {
    a = find_root(parent, a);
    b = find_root(parent, b);
    // The smaller index stays root, so the blocks do not depend on the pair order.
    if (a < b) parent[b] = a;
    else if (b < a) parent[a] = b;
}

double pair_weight(const PairEntry* e) { return int64_to_double(e->accepted.observations); }

// Tells each pair's line indices and ties their lines into blocks; counts
// the pairs and differences of every line.
void tie_pairs(const RunTotals* totals, LineBias* bias, FitWork* w) {
    const PairTable* pairs = &totals->pairs;
    for (int32_t L = 0; L < bias->line_count; ++L) w->parent[L] = L;
    for (int32_t p = 0; p < pairs->count; ++p) {
        const PairEntry* e = &pairs->entries[p];
        int32_t i = line_index(totals, e->point_line), j = line_index(totals, e->surface_line);
        int usable = e->accepted.observations > 0 && i >= 0 && j >= 0 && i != j;
        w->point_index[p] = usable ? i : -1;
        w->surface_index[p] = usable ? j : -1;
        bias->residuals_m[p] = std::numeric_limits<double>::quiet_NaN();
        if (!usable) continue;
        join(w->parent, i, j);
        for (int32_t L : {i, j}) {
            bias->lines[L].pair_count += 1;
            bias->lines[L].observations += e->accepted.observations;
        }
    }
}

// Numbers the blocks in order of their first line; lines without pairs get -1.
void number_blocks(LineBias* bias, FitWork* w) {
    int32_t blocks = 0;
    for (int32_t L = 0; L < bias->line_count; ++L) {
        if (bias->lines[L].pair_count == 0) continue;
        int32_t root = find_root(w->parent, L);
        if (root == L) bias->lines[L].block = blocks++;
        else bias->lines[L].block = bias->lines[root].block;
    }
    bias->block_count = blocks;
}

// Inverts the n x n matrix a into inv by Gauss-Jordan elimination with
// partial pivoting (the first largest pivot candidate wins). a is consumed.
// 0 when a pivot is zero (a singular system).
int invert(double* a, double* inv, int32_t n) {
    size_t N = static_cast<size_t>(n);
    for (size_t r = 0; r < N; ++r)
        for (size_t c = 0; c < N; ++c) inv[r * N + c] = r == c ? 1.0 : 0.0;
    for (size_t col = 0; col < N; ++col) {
        size_t pivot = col;
        for (size_t r = col + 1; r < N; ++r)
            if (std::fabs(a[r * N + col]) > std::fabs(a[pivot * N + col])) pivot = r;
        if (a[pivot * N + col] == 0.0) return 0;
        if (pivot != col)
            for (size_t c = 0; c < N; ++c) {
                double t = a[col * N + c];
                a[col * N + c] = a[pivot * N + c];
                a[pivot * N + c] = t;
                t = inv[col * N + c];
                inv[col * N + c] = inv[pivot * N + c];
                inv[pivot * N + c] = t;
            }
        double d = a[col * N + col];
        for (size_t c = 0; c < N; ++c) {
            a[col * N + c] = a[col * N + c] / d;
            inv[col * N + c] = inv[col * N + c] / d;
        }
        for (size_t r = 0; r < N; ++r) {
            if (r == col) continue;
            double f = a[r * N + col];
            if (f == 0.0) continue;
            for (size_t c = 0; c < N; ++c) {
                a[r * N + c] = a[r * N + c] - f * a[col * N + c];
                inv[r * N + c] = inv[r * N + c] - f * inv[col * N + c];
            }
        }
    }
    return 1;
}

// Fills the bordered system of block `block` (k lines in w->members):
// the weighted Laplacian of its pairs, the border c * 1 (c the mean of the
// diagonal, for conditioning; any c > 0 sets the same zero-sum constraint)
// and the right-hand side.
void build_system(const PairTable* pairs, const FitWork* w, int32_t k) {
    size_t n = static_cast<size_t>(k) + 1;
    std::memset(w->matrix, 0, n * n * sizeof(double));
    std::memset(w->rhs, 0, n * sizeof(double));
    for (int32_t p = 0; p < pairs->count; ++p) {
        int32_t i = w->point_index[p];
        if (i < 0 || w->local[i] < 0) continue;
        size_t a = static_cast<size_t>(w->local[i]), b = static_cast<size_t>(w->local[w->surface_index[p]]);
        const PairEntry* e = &pairs->entries[p];
        double weight = pair_weight(e);
        w->matrix[a * n + a] += weight;
        w->matrix[b * n + b] += weight;
        w->matrix[a * n + b] -= weight;
        w->matrix[b * n + a] -= weight;
        w->rhs[a] += e->accepted.sum_dz;   // weight * mean
        w->rhs[b] -= e->accepted.sum_dz;
    }
    double diagonal = 0.0;
    for (size_t a = 0; a + 1 < n; ++a) diagonal += w->matrix[a * n + a];
    double border = diagonal / static_cast<double>(k);
    for (size_t a = 0; a + 1 < n; ++a) {
        w->matrix[a * n + (n - 1)] = border;
        w->matrix[(n - 1) * n + a] = border;
    }
}

// Solves one block: offsets and cofactors (kept in std_error_m until the
// unit sigma is known). A singular system leaves the block's lines not
// estimated.
void solve_block(const PairTable* pairs, LineBias* bias, FitWork* w, int32_t k) {
    build_system(pairs, w, k);
    size_t n = static_cast<size_t>(k) + 1;
    if (!invert(w->matrix, w->inverse, static_cast<int32_t>(n))) return;
    for (int32_t a = 0; a < k; ++a) {
        LineBiasLine* line = &bias->lines[w->members[a]];
        double offset = 0.0;
        for (size_t c = 0; c < n; ++c) offset += w->inverse[static_cast<size_t>(a) * n + c] * w->rhs[c];
        line->estimated = 1;
        line->offset_m = offset;
        double cofactor = w->inverse[static_cast<size_t>(a) * n + static_cast<size_t>(a)];
        line->std_error_m = cofactor > 0.0 ? cofactor : 0.0;
    }
}

// The most lines of one block.
int32_t largest_block(const LineBias* bias, int32_t* sizes) {
    int32_t largest = 0;
    for (int32_t b = 0; b < bias->block_count; ++b) sizes[b] = 0;
    for (int32_t L = 0; L < bias->line_count; ++L) {
        int32_t b = bias->lines[L].block;
        if (b >= 0 && ++sizes[b] > largest) largest = sizes[b];
    }
    return largest;
}

// The bordered system's room, for blocks of up to `largest` lines.
int allocate_system(FitWork* w, int32_t largest) {
    int64_t side = static_cast<int64_t>(largest) + 1;
    w->members = alloc_array<int32_t>(largest);
    w->matrix = alloc_array<double>(side * side);
    w->inverse = alloc_array<double>(side * side);
    w->rhs = alloc_array<double>(side);
    return w->members && w->matrix && w->inverse && w->rhs;
}

// Solves every block in order. Returns the outcome.
LineBiasOutcome solve_blocks(const RunTotals* totals, LineBias* bias, FitWork* w) {
    // The union-find parents serve as the block sizes from here on.
    int32_t largest = largest_block(bias, w->parent);
    if (largest > kLineBiasMaxBlock) return LineBiasOutcome::block_too_large;
    if (!allocate_system(w, largest)) return LineBiasOutcome::out_of_memory;
    for (int32_t L = 0; L < bias->line_count; ++L) w->local[L] = -1;
    for (int32_t block = 0; block < bias->block_count; ++block) {
        int32_t k = 0;
        for (int32_t L = 0; L < bias->line_count; ++L) {
            if (bias->lines[L].block != block) continue;
            w->local[L] = k;
            w->members[k++] = L;
        }
        solve_block(&totals->pairs, bias, w, k);
        for (int32_t a = 0; a < k; ++a) w->local[w->members[a]] = -1;
    }
    return LineBiasOutcome::estimated;
}

// The residuals, the two scatters and the standard errors.
void judge_fit(const RunTotals* totals, LineBias* bias, const FitWork* w) {
    const PairTable* pairs = &totals->pairs;
    double weighted_square_sum = 0.0, point_square_sum = 0.0;
    int64_t observations = 0, differences = 0;
    for (int32_t p = 0; p < pairs->count; ++p) {
        int32_t i = w->point_index[p], j = w->surface_index[p];
        if (i < 0 || !bias->lines[i].estimated || !bias->lines[j].estimated) continue;
        const PairEntry* e = &pairs->entries[p];
        double mean = pair_mean(&e->accepted);
        double residual = mean - (bias->lines[i].offset_m - bias->lines[j].offset_m);
        bias->residuals_m[p] = residual;
        weighted_square_sum += pair_weight(e) * residual * residual;
        double spread = e->accepted.sum_dz2 - e->accepted.sum_dz * mean;
        point_square_sum += spread > 0.0 ? spread : 0.0;
        observations += 1;
        differences += e->accepted.observations;
        for (int32_t L : {i, j}) {
            LineBiasLine* line = &bias->lines[L];
            if (std::fabs(residual) > std::fabs(line->worst_residual_m)) line->worst_residual_m = residual;
            if (std::fabs(residual) > bias->tolerance_m) line->misfit = 1;
        }
    }
    int64_t determined = 0;
    for (int32_t L = 0; L < bias->line_count; ++L) determined += bias->lines[L].estimated;
    for (int32_t b = 0; b < bias->block_count; ++b) determined -= 1;   // one datum per block
    bias->degrees_of_freedom = observations - determined;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    bias->sigma_fit_m = bias->degrees_of_freedom > 0
                            ? std::sqrt(weighted_square_sum / int64_to_double(bias->degrees_of_freedom))
                            : nan;
    bias->sigma_points_m =
        differences > observations ? std::sqrt(point_square_sum / int64_to_double(differences - observations)) : nan;
    double sigma = 0.0;
    if (bias->sigma_fit_m > sigma) sigma = bias->sigma_fit_m;
    if (bias->sigma_points_m > sigma) sigma = bias->sigma_points_m;
    bias->sigma_m = sigma;
    for (int32_t L = 0; L < bias->line_count; ++L) {
        LineBiasLine* line = &bias->lines[L];
        line->std_error_m = line->estimated ? sigma * std::sqrt(line->std_error_m) : 0.0;
        bias->misfit_count += line->misfit;
    }
}

int allocate_fit(const RunTotals* totals, LineBias* bias, FitWork* w) {
    int32_t lines = totals->line_count, pairs = totals->pairs.count;
    bias->lines = alloc_array<LineBiasLine>(lines);
    bias->residuals_m = alloc_array<double>(pairs);
    w->point_index = alloc_array<int32_t>(pairs);
    w->surface_index = alloc_array<int32_t>(pairs);
    w->parent = alloc_array<int32_t>(lines);
    w->local = alloc_array<int32_t>(lines);
    return bias->lines && bias->residuals_m && w->point_index && w->surface_index && w->parent && w->local;
}

}  // namespace

LineBiasOutcome estimate_line_bias(const RunTotals* totals, double tolerance_m, LineBias* bias) {
    std::memset(bias, 0, sizeof *bias);
    FitWork work;
    std::memset(&work, 0, sizeof work);
    if (!allocate_fit(totals, bias, &work)) {
        free_work(&work);
        free_line_bias(bias);
        return LineBiasOutcome::out_of_memory;
    }
    bias->line_count = totals->line_count;
    bias->pair_count = totals->pairs.count;
    bias->tolerance_m = tolerance_m;
    for (int32_t L = 0; L < bias->line_count; ++L) {
        std::memset(&bias->lines[L], 0, sizeof bias->lines[L]);
        bias->lines[L].line = totals->line_ids[L];
        bias->lines[L].block = -1;
    }
    tie_pairs(totals, bias, &work);
    number_blocks(bias, &work);
    LineBiasOutcome outcome = solve_blocks(totals, bias, &work);
    if (outcome == LineBiasOutcome::estimated) judge_fit(totals, bias, &work);
    free_work(&work);
    if (outcome != LineBiasOutcome::estimated) free_line_bias(bias);
    return outcome;
}

void free_line_bias(LineBias* bias) {
    vork_free(bias->lines);
    vork_free(bias->residuals_m);
    std::memset(bias, 0, sizeof *bias);
}

}  // namespace vork
