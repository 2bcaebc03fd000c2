// Binning of a point file's records into 100 m squares. A counting pass and a
// fill pass keep every square's points in file order; the occupied squares
// are found through a hash of their (row, column) key, so the cost follows
// the number of points, never the number of squares.
#include "points/square_grid.h"

#include <algorithm>
#include <cstring>

#include "base/fault.h"
#include "base/numeric.h"

namespace vork {

namespace {

// Open-addressing map from a square's key (row × columns + column) to a
// dense slot number, in order of first appearance.
struct SquareKeyMap {
    int64_t* keys;      // capacity entries, -1 when free
    uint32_t* slots;
    uint32_t capacity;  // a power of two
    uint32_t used;
};

int key_map_init(SquareKeyMap* map, uint32_t capacity) {
    map->keys = static_cast<int64_t*>(vork_malloc(sizeof(int64_t) * capacity));
    map->slots = static_cast<uint32_t*>(vork_malloc(sizeof(uint32_t) * capacity));
    map->capacity = capacity;
    map->used = 0;
    if (!map->keys || !map->slots) return 0;
    for (uint32_t i = 0; i < capacity; ++i) map->keys[i] = -1;
    return 1;
}

void key_map_free(SquareKeyMap* map) {
    vork_free(map->keys);
    vork_free(map->slots);
    map->keys = nullptr;
    map->slots = nullptr;
}

uint32_t key_hash(int64_t key, uint32_t mask) {
    uint64_t h = static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull;
    return static_cast<uint32_t>(h >> 32) & mask;
}

void key_map_place(SquareKeyMap* map, int64_t key, uint32_t slot) {
    uint32_t mask = map->capacity - 1;
    uint32_t i = key_hash(key, mask);
    while (map->keys[i] != -1) i = (i + 1) & mask;
    map->keys[i] = key;
    map->slots[i] = slot;
}

int key_map_grow(SquareKeyMap* map) {
    if (map->capacity > (1u << 30)) return 0;
    SquareKeyMap bigger;
    if (!key_map_init(&bigger, map->capacity * 2)) {
        key_map_free(&bigger);
        return 0;
    }
    for (uint32_t i = 0; i < map->capacity; ++i)
        if (map->keys[i] != -1) key_map_place(&bigger, map->keys[i], map->slots[i]);
    bigger.used = map->used;
    key_map_free(map);
    *map = bigger;
    return 1;
}

// Slot of `key`, adding it when new; 0 when the map cannot grow.
int key_map_find_or_add(SquareKeyMap* map, int64_t key, uint32_t* slot) {
    uint32_t mask = map->capacity - 1;
    uint32_t i = key_hash(key, mask);
    while (map->keys[i] != -1) {
        if (map->keys[i] == key) {
            *slot = map->slots[i];
            return 1;
        }
        i = (i + 1) & mask;
    }
    if ((map->used + 1) * 2 > map->capacity) {
        if (!key_map_grow(map)) return 0;
        return key_map_find_or_add(map, key, slot);
    }
    map->keys[i] = key;
    map->slots[i] = map->used;
    *slot = map->used++;
    return 1;
}

struct GridBuild {
    SquareKeyMap map;
    int32_t* slot_counts;  // per slot: its points
    uint32_t counts_capacity;
    int64_t* slot_keys;    // per slot: its key
    uint32_t* order;       // slots sorted by key
    uint32_t* rank;        // per slot: its position in `order`
};

void free_grid_build(GridBuild* build) {
    key_map_free(&build->map);
    vork_free(build->slot_counts);
    vork_free(build->slot_keys);
    vork_free(build->order);
    vork_free(build->rank);
}

int64_t square_key(const FileSettings* settings, const PointRecord* record, int32_t columns) {
    double S = settings->square_size;
    double u = static_cast<double>(record->y);
    double v = static_cast<double>(wrap_neg(record->x));   // the TIN frame's wrapped v
    int64_t row = trunc_to_int32((u - settings->file_min_u) / S);
    int64_t column = trunc_to_int32((v - settings->file_min_v) / S);
    return row * columns + column;
}

// Room for a count at `slot`; 0 when the counts cannot grow.
int reserve_count(GridBuild* build, uint32_t slot) {
    if (slot < build->counts_capacity) return 1;
    uint32_t capacity = build->counts_capacity ? build->counts_capacity * 2 : 1024;
    if (capacity <= slot) return 0;
    void* grown = vork_realloc(build->slot_counts, sizeof(int32_t) * capacity);
    if (!grown) return 0;
    build->slot_counts = static_cast<int32_t*>(grown);
    for (uint32_t i = build->counts_capacity; i < capacity; ++i) build->slot_counts[i] = 0;
    build->counts_capacity = capacity;
    return 1;
}

// Counting pass: the squares met, numbered in order of first appearance,
// and their points. Consecutive points mostly share a square.
int count_squares(GridBuild* build, const FileSettings* settings, const PointRecord* records,
                  int32_t count, int32_t columns) {
    int64_t last_key = -1;
    uint32_t slot = 0;
    for (int32_t i = 0; i < count; ++i) {
        int64_t key = square_key(settings, &records[i], columns);
        if (key != last_key) {
            if (!key_map_find_or_add(&build->map, key, &slot) || !reserve_count(build, slot)) return 0;
            last_key = key;
        }
        build->slot_counts[slot] += 1;
    }
    return 1;
}

// Sorts the occupied squares by key: order[r] is the slot of rank r.
int rank_squares(GridBuild* build) {
    uint32_t m = build->map.used;
    build->slot_keys = static_cast<int64_t*>(vork_malloc(sizeof(int64_t) * m));
    build->order = static_cast<uint32_t*>(vork_malloc(sizeof(uint32_t) * m));
    build->rank = static_cast<uint32_t*>(vork_malloc(sizeof(uint32_t) * m));
    if (!build->slot_keys || !build->order || !build->rank) return 0;
    for (uint32_t i = 0; i < build->map.capacity; ++i)
        if (build->map.keys[i] != -1) build->slot_keys[build->map.slots[i]] = build->map.keys[i];
    for (uint32_t s = 0; s < m; ++s) build->order[s] = s;
    const int64_t* keys = build->slot_keys;
    std::sort(build->order, build->order + m,
              [keys](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
    for (uint32_t r = 0; r < m; ++r) build->rank[build->order[r]] = r;
    return 1;
}

// The block of `count` records, or null when it cannot be had; the size
// product is checked, since it exceeds a 32-bit size_t from 215 million
// points on.
PointRecord* alloc_records(int64_t count) {
    uint64_t bytes = 0;
    if (count < 0 || !mul_size(static_cast<uint64_t>(count), sizeof(PointRecord), &bytes) || bytes > SIZE_MAX)
        return nullptr;
    return static_cast<PointRecord*>(vork_malloc(static_cast<size_t>(bytes)));
}

// Squares in key order, each given its place in the block; from here on a
// slot's count is the number of its points placed.
int allocate_squares(SquareGrid* grid, GridBuild* build, int32_t count) {
    uint32_t m = build->map.used;
    grid->squares = static_cast<Square*>(vork_calloc(m, sizeof(Square)));
    grid->storage = alloc_records(count);
    if (!grid->squares || !grid->storage) return 0;
    grid->square_count = static_cast<int32_t>(m);
    PointRecord* next = grid->storage;
    for (uint32_t r = 0; r < m; ++r) {
        Square* square = &grid->squares[r];
        uint32_t slot = build->order[r];
        int64_t key = build->slot_keys[slot];
        square->row = static_cast<int32_t>(key / grid->columns);
        square->column = static_cast<int32_t>(key % grid->columns);
        square->points = next;
        next += build->slot_counts[slot];
    }
    return 1;
}

// Allocation and fill passes: squares in key order, points in file order.
// The fill pass finds each record's square again rather than keeping a
// square number per record, which would cost 4 bytes per point at the peak.
int fill_squares(SquareGrid* grid, GridBuild* build, const FileSettings* settings,
                 const PointRecord* records, int32_t count) {
    if (!allocate_squares(grid, build, count)) return 0;
    int64_t last_key = -1;
    Square* square = nullptr;
    for (int32_t i = 0; i < count; ++i) {
        int64_t key = square_key(settings, &records[i], grid->columns);
        if (key != last_key) {
            uint32_t slot;
            key_map_find_or_add(&build->map, key, &slot);  // present since the counting pass
            square = &grid->squares[build->rank[slot]];
            last_key = key;
        }
        std::memcpy(&square->points[square->count++], &records[i], sizeof(PointRecord));
    }
    return 1;
}

}  // namespace

// Grid dimensions of a file from its extents; 0 when the grid would have more
// than INT32_MAX squares.
static int square_grid_dimensions(const FileSettings* settings, int32_t* rows, int32_t* columns) {
    double S = settings->square_size;
    int32_t r = trunc_to_int32((settings->file_max_u - settings->file_min_u) / S);
    int32_t c = trunc_to_int32((settings->file_max_v - settings->file_min_v) / S);
    if (r < 0 || c < 0 || r == INT32_MAX || c == INT32_MAX) return 0;
    *rows = r + 1;
    *columns = c + 1;
    return static_cast<int64_t>(*rows) * *columns <= INT32_MAX;
}

SquareGridResult build_square_grid(SquareGrid* grid, const FileSettings* settings,
                                   const PointRecord* records, int32_t count) {
    std::memset(grid, 0, sizeof *grid);
    if (count == 0) return SquareGridResult::built;  // an empty file has a grid of no squares
    if (!square_grid_dimensions(settings, &grid->rows, &grid->columns)) {
        free_square_grid(grid);
        return SquareGridResult::too_many_squares;
    }
    GridBuild build;
    std::memset(&build, 0, sizeof build);
    int ok = key_map_init(&build.map, 1024) &&
             count_squares(&build, settings, records, count, grid->columns) && rank_squares(&build) &&
             fill_squares(grid, &build, settings, records, count);
    free_grid_build(&build);
    if (!ok) {
        free_square_grid(grid);
        return SquareGridResult::out_of_memory;
    }
    return SquareGridResult::built;
}

// Building from passes over the file: the same counting, ranking and
// filling as above, with the records arriving in batches, twice.
struct SquareGridPasses {
    GridBuild build;
    SquareGrid* grid;
    const FileSettings* settings;
    int32_t count;       // the points the grid is built for
    int32_t placed;      // points placed so far
};

namespace {

// Slot of a key met in the counting pass; 0 when it was not met.
int key_map_find(const SquareKeyMap* map, int64_t key, uint32_t* slot) {
    uint32_t mask = map->capacity - 1;
    for (uint32_t i = key_hash(key, mask); map->keys[i] != -1; i = (i + 1) & mask) {
        if (map->keys[i] == key) {
            *slot = map->slots[i];
            return 1;
        }
    }
    return 0;
}


}  // namespace

SquareGridResult square_grid_passes_start(SquareGridPasses** passes, SquareGrid* grid,
                                          const FileSettings* settings, int32_t count) {
    *passes = nullptr;
    std::memset(grid, 0, sizeof *grid);
    if (count > 0 && !square_grid_dimensions(settings, &grid->rows, &grid->columns))
        return SquareGridResult::too_many_squares;
    SquareGridPasses* p = static_cast<SquareGridPasses*>(vork_calloc(1, sizeof(SquareGridPasses)));
    if (!p) return SquareGridResult::out_of_memory;
    p->grid = grid;
    p->settings = settings;
    p->count = count;
    *passes = p;
    return key_map_init(&p->build.map, 1024) ? SquareGridResult::built : SquareGridResult::out_of_memory;
}

int square_grid_passes_count(SquareGridPasses* p, const PointRecord* records, int32_t n) {
    return count_squares(&p->build, p->settings, records, n, p->grid->columns);
}

int square_grid_passes_allocate(SquareGridPasses* p) {
    if (p->count == 0) return 1;  // an empty file has a grid of no squares
    return rank_squares(&p->build) && allocate_squares(p->grid, &p->build, p->count);
}

int square_grid_passes_place(SquareGridPasses* p, const PointRecord* records, int32_t n) {
    SquareGrid* grid = p->grid;
    GridBuild* build = &p->build;
    if (n > p->count - p->placed) return 0;
    int64_t last_key = -1;
    Square* square = nullptr;
    uint32_t room = 0;
    for (int32_t i = 0; i < n; ++i) {
        int64_t key = square_key(p->settings, &records[i], grid->columns);
        if (key != last_key) {
            uint32_t slot;
            if (!key_map_find(&build->map, key, &slot)) return 0;
            square = &grid->squares[build->rank[slot]];
            room = static_cast<uint32_t>(build->slot_counts[slot]);
            last_key = key;
        }
        if (static_cast<uint32_t>(square->count) == room) return 0;
        std::memcpy(&square->points[square->count++], &records[i], sizeof(PointRecord));
    }
    p->placed += n;
    return 1;
}

int square_grid_passes_end(SquareGridPasses* p, int keep) {
    if (!p) return 1;
    int complete = p->placed == p->count;
    if (!keep || !complete) free_square_grid(p->grid);
    free_grid_build(&p->build);
    vork_free(p);
    return keep && complete;
}

// Building from ranges: per range and per square of the grid, its points
// (then the place of its next one) and the end of its places.
struct SquareGridRanges {
    SquareGrid* grid;
    const FileSettings* settings;
    int32_t count;       // the points the grid is built for
    int32_t ranges;
    int64_t cells;       // rows × columns
    int32_t* next;       // ranges × cells
    int32_t* end;        // ranges × cells
    int32_t* placed;     // per range
};

namespace {

// Tables of up to 16 MiB are always taken, larger ones up to 2 bytes per
// point (a tenth of the points themselves).
constexpr uint64_t kRangeTablesFloor = uint64_t{16} << 20;
constexpr uint64_t kRangeTableBytesPerPoint = 2;

// The cell of a record inside the grid (the key square_key gives); 0 for
// a record outside it.
int square_cell(const SquareGridRanges* b, const PointRecord* record, int64_t* cell) {
    double S = b->settings->square_size;
    double u = static_cast<double>(record->y);
    double v = static_cast<double>(wrap_neg(record->x));
    int32_t row = trunc_to_int32((u - b->settings->file_min_u) / S);
    int32_t column = trunc_to_int32((v - b->settings->file_min_v) / S);
    if (row < 0 || row >= b->grid->rows || column < 0 || column >= b->grid->columns) return 0;
    *cell = static_cast<int64_t>(row) * b->grid->columns + column;
    return 1;
}

}  // namespace

SquareGridResult square_grid_ranges_start(SquareGridRanges** build, SquareGrid* grid, const FileSettings* settings,
                                          int32_t count, int32_t* ranges) {
    *build = nullptr;
    std::memset(grid, 0, sizeof *grid);
    if (count > 0 && !square_grid_dimensions(settings, &grid->rows, &grid->columns))
        return SquareGridResult::too_many_squares;
    uint64_t cells = static_cast<uint64_t>(grid->rows) * static_cast<uint64_t>(grid->columns);
    uint64_t budget = std::max(kRangeTablesFloor, kRangeTableBytesPerPoint * static_cast<uint64_t>(count));
    uint64_t per_range = cells * 2 * sizeof(int32_t);
    if (per_range > budget) return SquareGridResult::too_sparse;
    uint64_t fit = per_range ? budget / per_range : UINT64_MAX;
    int32_t r = *ranges < 1 ? 1 : *ranges;
    if (fit < static_cast<uint64_t>(r)) r = static_cast<int32_t>(fit);
    uint64_t entries = 0, bytes = 0;
    if (!mul_size(cells * 2, static_cast<uint64_t>(r), &entries) || !mul_size(entries + r, sizeof(int32_t), &bytes) ||
        bytes > SIZE_MAX)
        return SquareGridResult::out_of_memory;
    SquareGridRanges* b = static_cast<SquareGridRanges*>(vork_calloc(1, sizeof(SquareGridRanges)));
    if (!b) return SquareGridResult::out_of_memory;
    *build = b;
    b->grid = grid;
    b->settings = settings;
    b->count = count;
    b->ranges = r;
    b->cells = static_cast<int64_t>(cells);
    b->next = static_cast<int32_t*>(vork_calloc(static_cast<size_t>(entries + r), sizeof(int32_t)));
    if (!b->next) return SquareGridResult::out_of_memory;
    b->end = b->next + cells * r;
    b->placed = b->end + cells * r;
    *ranges = r;
    return SquareGridResult::built;
}

int square_grid_ranges_count(SquareGridRanges* b, int32_t range, const PointRecord* records, int32_t n) {
    int32_t* counts = b->next + b->cells * range;
    for (int32_t i = 0; i < n; ++i) {
        int64_t cell;
        if (!square_cell(b, &records[i], &cell)) return 0;
        counts[cell] += 1;
    }
    return 1;
}

int square_grid_ranges_allocate(SquareGridRanges* b) {
    SquareGrid* grid = b->grid;
    if (b->count == 0) return 1;  // an empty file has a grid of no squares
    int64_t occupied = 0;
    for (int64_t cell = 0; cell < b->cells; ++cell) {
        for (int32_t r = 0; r < b->ranges; ++r) {
            if (b->next[b->cells * r + cell] == 0) continue;
            occupied += 1;
            break;
        }
    }
    grid->squares = static_cast<Square*>(vork_calloc(static_cast<size_t>(occupied), sizeof(Square)));
    grid->storage = alloc_records(b->count);
    if (!grid->squares || !grid->storage) return 0;
    grid->square_count = static_cast<int32_t>(occupied);
    // Each square's places go to the ranges in file order.
    int64_t offset = 0;
    Square* square = grid->squares;
    for (int64_t cell = 0; cell < b->cells; ++cell) {
        int64_t start = offset;
        for (int32_t r = 0; r < b->ranges; ++r) {
            int64_t at = b->cells * r + cell;
            int64_t points = b->next[at];
            b->next[at] = static_cast<int32_t>(offset);
            offset += points;
            if (offset > b->count) return 0;
            b->end[at] = static_cast<int32_t>(offset);
        }
        if (offset == start) continue;
        square->points = grid->storage + start;
        square->count = static_cast<int32_t>(offset - start);
        square->row = static_cast<int32_t>(cell / grid->columns);
        square->column = static_cast<int32_t>(cell % grid->columns);
        ++square;
    }
    return offset == b->count;
}

int square_grid_ranges_place(SquareGridRanges* b, int32_t range, const PointRecord* records, int32_t n) {
    int32_t* next = b->next + b->cells * range;
    const int32_t* end = b->end + b->cells * range;
    PointRecord* storage = b->grid->storage;
    for (int32_t i = 0; i < n; ++i) {
        int64_t cell;
        if (!square_cell(b, &records[i], &cell) || next[cell] == end[cell]) return 0;
        std::memcpy(&storage[next[cell]++], &records[i], sizeof(PointRecord));
    }
    b->placed[range] += n;
    return 1;
}

int square_grid_ranges_end(SquareGridRanges* b, int keep) {
    if (!b) return 1;
    int64_t placed = 0;
    if (b->next)
        for (int32_t r = 0; r < b->ranges; ++r) placed += b->placed[r];
    int complete = b->next && placed == b->count;
    if (!keep || !complete) free_square_grid(b->grid);
    vork_free(b->next);
    vork_free(b);
    return keep && complete;
}

int free_square_grid(SquareGrid* grid) {
    vork_free(grid->squares);
    vork_free(grid->storage);
    std::memset(grid, 0, sizeof *grid);
    return 1;
}

}  // namespace vork
