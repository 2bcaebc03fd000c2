// Tiling: inputs are opened together and set to one integer frame, read in
// batches, and every point is appended to the buffer of its tile. When the
// buffers hold `buffer_records` points, each buffer is appended to its
// tile's temporary file, opened only for that write, so the number of tiles
// is bound neither by memory nor by the limit on open files.
#include "tile.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>
#include <utility>

#include "base/file_io.h"
#include "base/point_file.h"
#include "points/point_set.h"
#include "points/point_source.h"
#include "points/time_lines.h"
#include "replace_file.h"
#include "vork.h"

namespace vork_tool {

namespace {

constexpr size_t kBatchRecords = 65536;
constexpr double kSquareMetres = 100.0;

struct Tile {
    int64_t x0, y0;                    // south-west corner in metres
    std::vector<vork::PointRecord> buffer;
    int64_t written;                   // records in the temporary file
    int started;                       // the temporary file exists
    std::string name;
};

// Tiles in job-list order: rows south to north, west to east in a row.
using TileKey = std::pair<int32_t, int32_t>;   // (row, column)

struct Tiler {
    const TileOptions* o;
    vork::PointFileHeader header;      // the tiles' header: the joined frame
    double side_units;                 // tile side in file units
    std::map<TileKey, Tile> tiles;
    size_t buffered;
    std::string* error;
};

int fail(std::string* error, const std::string& reason) {
    *error = reason;
    return 0;
}

int fail_errno(std::string* error, const std::string& what, const std::string& path) {
    return fail(error, what + " " + path + ": " + std::strerror(errno));
}

std::string join_path(const std::string& dir, const std::string& name) {
    if (!dir.empty() && dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

std::string temp_path(const Tiler* t, const Tile* tile) { return join_path(t->o->out_dir, tile->name) + ".part"; }

int write_header(FILE* f, const vork::PointFileHeader* header) {
    return std::fwrite(header, sizeof *header, 1, f) == 1;
}

// Appends a tile's buffer to its temporary file and releases the buffer.
int flush_tile(Tiler* t, Tile* tile) {
    if (tile->buffer.empty()) return 1;
    if (tile->written + static_cast<int64_t>(tile->buffer.size()) > INT32_MAX)
        return fail(t->error, "tile " + tile->name + " would hold more than 2147483647 points; use smaller tiles");
    std::string path = temp_path(t, tile);
    FILE* f = std::fopen(path.c_str(), tile->started ? "ab" : "wb");
    if (!f) return fail_errno(t->error, "cannot write", path);
    tile->started = 1;
    int ok = tile->written > 0 || write_header(f, &t->header);
    static const uint8_t zero_tag[vork::kPointTagSize] = {0, 0, 0, 0};
    for (size_t i = 0; ok && i < tile->buffer.size(); ++i)
        ok = std::fwrite(&tile->buffer[i], sizeof(vork::PointRecord), 1, f) == 1 &&
             std::fwrite(zero_tag, sizeof zero_tag, 1, f) == 1;
    if (std::fclose(f) != 0) ok = 0;
    if (!ok) return fail_errno(t->error, "cannot write", path);
    tile->written += static_cast<int64_t>(tile->buffer.size());
    t->buffered -= tile->buffer.size();
    std::vector<vork::PointRecord>().swap(tile->buffer);
    return 1;
}

int flush_all(Tiler* t) {
    for (auto& entry : t->tiles)
        if (!flush_tile(t, &entry.second)) return 0;
    return 1;
}

// The tile index of a coordinate: floor of its map coordinate over the
// side, so a point on an edge belongs to the tile that starts there.
int tile_index(int32_t stored, double offset, double side_units, int32_t* index) {
    double q = std::floor((static_cast<double>(stored) - offset) / side_units);
    if (!(q >= -2147483648.0 && q < 2147483648.0)) return 0;
    *index = static_cast<int32_t>(q);
    return 1;
}

Tile* tile_of(Tiler* t, const vork::PointRecord* r) {
    int32_t column = 0, row = 0;
    if (!tile_index(r->x, t->header.x_offset, t->side_units, &column) ||
        !tile_index(r->y, t->header.y_offset, t->side_units, &row)) {
        fail(t->error, "a point lies outside every tile");
        return nullptr;
    }
    auto found = t->tiles.find({row, column});
    if (found != t->tiles.end()) return &found->second;
    Tile tile{};
    int64_t side = static_cast<int64_t>(t->o->size);
    tile.x0 = static_cast<int64_t>(column) * side;
    tile.y0 = static_cast<int64_t>(row) * side;
    tile.name = "tile_" + std::to_string(tile.x0) + "_" + std::to_string(tile.y0) + ".bin";
    return &t->tiles.emplace(TileKey{row, column}, std::move(tile)).first->second;
}

int add_records(Tiler* t, const vork::PointRecord* records, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        Tile* tile = tile_of(t, &records[i]);
        if (!tile) return 0;
        tile->buffer.push_back(records[i]);
        if (++t->buffered >= t->o->buffer_records && !flush_all(t)) return 0;
    }
    return 1;
}

// Streams one opened source into the tiles.
int tile_source(Tiler* t, vork::PointSource* source, const vork::PointSelection* selection,
                const std::string& path) {
    std::vector<vork::PointRecord> records(kBatchRecords);
    int plain = vork::point_selection_is_plain(selection);
    std::vector<vork::PointExtras> extras(plain ? 0 : kBatchRecords);
    if (!plain && !vork::point_selection_check(selection, source))
        return fail(t->error, path + ": " + source->error->text);
    for (;;) {
        size_t got = 0;
        uint64_t first = source->points_done;
        if (!vork::point_source_fill_extras(source, records.data(), plain ? nullptr : extras.data(), kBatchRecords,
                                            &got))
            return fail(t->error, path + ": " + source->error->text);
        if (got == 0) break;
        int64_t kept = static_cast<int64_t>(got);
        if (!plain) kept = vork::point_selection_apply(selection, source, records.data(), extras.data(), got, first);
        if (kept < 0) return fail(t->error, path + ": " + source->error->text);
        if (!add_records(t, records.data(), static_cast<size_t>(kept))) return 0;
    }
    if (source->points_done < source->header.point_count)
        return fail(t->error, path + ": the file ends after " + std::to_string(source->points_done) + " of its " +
                                  std::to_string(source->header.point_count) + " points");
    return 1;
}

// Patches every tile's count into its header and renames it into place.
int finish_tiles(Tiler* t) {
    for (auto& entry : t->tiles) {
        Tile* tile = &entry.second;
        std::string path = temp_path(t, tile);
        vork::PointFileHeader header = t->header;
        header.record_count = static_cast<int32_t>(tile->written);
        FILE* f = std::fopen(path.c_str(), "r+b");
        int ok = f && write_header(f, &header);
        if (f && std::fclose(f) != 0) ok = 0;
        if (!ok) return fail_errno(t->error, "cannot write", path);
    }
    for (auto& entry : t->tiles) {
        std::string path = join_path(t->o->out_dir, entry.second.name);
        if (replace_file(temp_path(t, &entry.second).c_str(), path.c_str()) != 0)
            return fail_errno(t->error, "cannot rename into", path);
    }
    return 1;
}

int write_joblist(Tiler* t) {
    std::string path = join_path(t->o->out_dir, "joblist");
    std::string temp = path + ".part";
    FILE* f = std::fopen(temp.c_str(), "w");
    if (!f) return fail_errno(t->error, "cannot create", temp);
    int ok = 1;
    for (auto& entry : t->tiles)
        if (std::fprintf(f, "B %s\n", join_path(t->o->out_dir, entry.second.name).c_str()) < 0) ok = 0;
    if (std::fclose(f) != 0) ok = 0;
    if (!ok || replace_file(temp.c_str(), path.c_str()) != 0) {
        std::string reason = std::strerror(errno);
        std::remove(temp.c_str());
        return fail(t->error, "cannot write " + path + ": " + reason);
    }
    return 1;
}

void remove_temporaries(Tiler* t) {
    for (auto& entry : t->tiles)
        if (entry.second.started) std::remove(temp_path(t, &entry.second).c_str());
}

// The opened inputs, closed together.
struct Inputs {
    std::vector<FILE*> streams;
    std::vector<vork::PointSource> sources;
    size_t opened = 0;
    vork::RunError reason{};
    ~Inputs() {
        for (size_t i = 0; i < opened; ++i) vork::point_source_close(&sources[i]);
        for (FILE* f : streams) std::fclose(f);
    }
};

int open_inputs(const TileOptions* o, Inputs* in, std::string* error) {
    in->sources.resize(o->inputs.size());
    in->opened = 0;
    for (const std::string& path : o->inputs) {
        FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) return fail_errno(error, "cannot open", path);
        in->streams.push_back(f);
        size_t i = in->opened++;
        if (!vork::point_source_open(&in->sources[i], f, &in->reason))
            return fail(error, path + ": " + in->reason.text);
    }
    return 1;
}

// The first pass of --recover-flightlines: every input's GPS times.
int collect_times(const TileOptions* o, vork::TimeLines* lines, std::string* error) {
    for (const std::string& path : o->inputs) {
        Inputs one;
        TileOptions single = *o;
        single.inputs = {path};
        if (!open_inputs(&single, &one, error)) return 0;
        if (!vork::file_is_regular(one.streams[0]))
            return fail(error, path + " is read twice to number flightlines by GPS time, so it must be a "
                                      "regular file, not a pipe");
        if (!vork::point_set_collect_times(&one.sources[0], lines)) return fail(error, path + ": " + one.reason.text);
    }
    if (!vork::time_lines_finish(lines)) return fail(error, "out of memory for the GPS-time segments");
    if (lines->count > UINT16_MAX)
        return fail(error, "GPS-time gaps split the points into " + std::to_string(lines->count) +
                               " flightlines; flightline numbers end at 65535");
    return 1;
}

int check_options(const TileOptions* o, std::string* error) {
    double squares = o->size / kSquareMetres;
    if (!(o->size >= kSquareMetres && o->size <= 1.0e7) || squares != std::floor(squares))
        return fail(error, "the tile side must be a whole multiple of 100 m (at most 10000 km)");
    if (o->inputs.empty()) return fail(error, "no input file");
    if (o->out_dir.empty()) return fail(error, "no output directory");
    if (o->out_dir.find_first_of(" \t\n\r\v\f") != std::string::npos)
        return fail(error, "a job list cannot name files under a path with white space: " + o->out_dir);
    if (o->buffer_records == 0) return fail(error, "the buffer must hold at least one point");
    return 1;
}

int make_out_dir(const std::string& dir, std::string* error) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail(error, "cannot create directory " + dir + ": " + ec.message());
    if (!std::filesystem::is_directory(dir, ec)) return fail(error, "not a directory: " + dir);
    return 1;
}

int tile_inputs(Tiler* t, Inputs* in, const vork::PointSelection* selection) {
    int32_t failed = -1;
    if (!vork::point_set_join_frames(in->sources.data(), static_cast<int32_t>(in->sources.size()), &failed,
                                     &in->reason))
        return fail(t->error, (failed >= 0 ? t->o->inputs[failed] + ": " : std::string()) + in->reason.text);
    t->header = in->sources[0].header.point_header;
    std::memset(t->header.reserved0, 0, sizeof t->header.reserved0);
    std::memset(t->header.reserved1, 0, sizeof t->header.reserved1);
    t->header.record_count = 0;
    t->header.tag_flag = 1;
    t->side_units = t->o->size * static_cast<double>(t->header.units_per_metre);
    for (size_t i = 0; i < in->sources.size(); ++i)
        if (!tile_source(t, &in->sources[i], selection, t->o->inputs[i])) return 0;
    return flush_all(t) && finish_tiles(t) && write_joblist(t);
}

}  // namespace

void tile_default_options(TileOptions* o) {
    o->size = 1000.0;
    o->out_dir.clear();
    o->inputs.clear();
    o->returns = VORK_RETURNS_ALL;
    o->recover_flightlines = 0.0;
    o->buffer_records = 1u << 20;
}

int tile_survey(const TileOptions* o, TileResult* result, std::string* error) {
    result->points = 0;
    result->tiles = 0;
    if (!check_options(o, error) || !make_out_dir(o->out_dir, error)) return 0;
    vork::TimeLines lines;
    vork::time_lines_init(&lines, o->recover_flightlines);
    vork::PointSelection selection = {static_cast<vork::PointReturns>(o->returns), nullptr, 0};
    int ok = 1;
    if (o->recover_flightlines > 0.0) {
        ok = collect_times(o, &lines, error);
        selection.lines = &lines;
    }
    Tiler t{o, {}, 0.0, {}, 0, error};
    if (ok) {
        Inputs in;
        ok = open_inputs(o, &in, error) && tile_inputs(&t, &in, &selection);
    }
    vork::time_lines_free(&lines);
    if (!ok) {
        remove_temporaries(&t);
        return 0;
    }
    for (auto& entry : t.tiles) result->points += entry.second.written;
    result->tiles = t.tiles.size();
    return 1;
}

}  // namespace vork_tool
