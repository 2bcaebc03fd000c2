// Tiling: inputs are opened together and set to one integer frame, read in
// batches, and every point is appended to the buffer of its tile. When the
// buffers hold `buffer_records` points, each buffer is appended to its
// tile's temporary file, opened only for that write, so the number of tiles
// is bound neither by memory nor by the limit on open files.
#include "tile.h"

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <direct.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>
#include <utility>

#include "base/file_identity.h"
#include "base/file_io.h"
#include "base/temp_registry.h"
#include "base/point_file.h"
#include "points/point_set.h"
#include "points/point_source.h"
#include "points/time_lines.h"
#include "point_writer.h"
#include "replace_file.h"
#include "vork.h"

namespace vork_tool {

namespace {

// Records per read; the extras array in tile_source has the same length, so entry i of both
// describes one point.
constexpr size_t kBatchRecords = 65536;
constexpr double kSquareMetres = 100.0;

struct Tile {
    int64_t x0, y0;                    // south-west corner in metres
    std::vector<vork::PointRecord> buffer;
    int64_t written;                   // records in the temporary file
    int started;                       // the temporary file exists
    int64_t number;                    // its name in the temporary folder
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
    std::string temp_folder;           // this tiling's own folder in out_dir, "" until made
    int temp_slot;                     // the folder's slot in the signal handler's table
    int64_t temp_files;                // files made in it: 0, 1, ... temp_files - 1
};

int fail(std::string* error, const std::string& reason) {
    *error = reason;
    return 0;
}

// Reads errno, so call it before anything else that could change it.
int fail_errno(std::string* error, const std::string& what, const std::string& path) {
    return fail(error, what + " " + path + ": " + std::strerror(errno));
}

std::string join_path(const std::string& dir, const std::string& name) {
    if (!dir.empty() && dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

// Replaces the trailing "XXXXXX" of *pattern by a tail no file has and makes
// that folder (private to its owner). 0 with errno set when it cannot.
int make_unique_folder(std::string* pattern) {
#if defined(_WIN32)
    static unsigned counter = 0;
    std::string stem = pattern->substr(0, pattern->size() - 6);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string candidate = stem + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++);
        if (_mkdir(candidate.c_str()) == 0) {
            *pattern = candidate;
            return 1;
        }
        if (errno != EEXIST) return 0;
    }
    return 0;
#else
    std::vector<char> name(pattern->begin(), pattern->end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) return 0;
    *pattern = name.data();
    return 1;
#endif
}

void fs_remove_folder(const std::string& folder) {
#if defined(_WIN32)
    _rmdir(folder.c_str());
#else
    rmdir(folder.c_str());
#endif
}

// The lock a tiling holds on its folder's job list from its start to its
// end, so that a second tiling into the folder stops before it writes
// anything. A job list not there yet is made (empty) to be locked, and
// removed again when the tiling fails.
struct JobListLock {
    FILE* stream;
    int created;
    int slot;                          // a job list made here, in the signal handler's table
    std::string path;
};

// Opens the job list for the lock, making it when it is missing; `created`
// says which.
FILE* open_for_lock(const std::string& path, int* created) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND, 0666);
    *created = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = open(path.c_str(), O_WRONLY | O_APPEND);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "a");
    if (!f) close(fd);
    return f;
}

#if defined(_WIN32)
int still_named(FILE*, const std::string&) { return 1; }
#else
// 1 when `path` still names the open file: a tiling that finished meanwhile
// renamed a new job list over the one locked here.
int still_named(FILE* f, const std::string& path) {
    struct stat open_file, named;
    return fstat(fileno(f), &open_file) == 0 && stat(path.c_str(), &named) == 0 &&
           open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}
#endif

int lock_joblist(const std::string& dir, JobListLock* lock, std::string* error) {
    lock->path = join_path(dir, "joblist");
    for (int attempt = 0; attempt < 100; ++attempt) {
        FILE* f = open_for_lock(lock->path, &lock->created);
        if (!f) return fail_errno(error, "cannot open", lock->path);
        if (lock->created) lock->slot = vork::temp_register(lock->path.c_str());
        vork::LockResult locked = vork::lock_exclusive(f);
        if (locked == vork::LockResult::locked && still_named(f, lock->path)) {
            lock->stream = f;
            return 1;
        }
        int saved = errno;
        std::fclose(f);
        vork::temp_release(lock->slot);
        lock->slot = -1;
        if (locked == vork::LockResult::in_use)
            return fail(error, "the job list " + lock->path + " is in use by another tiling");
        if (locked == vork::LockResult::failed) {
            errno = saved;
            return fail_errno(error, "cannot lock", lock->path);
        }
    }
    return fail(error, "the job list " + lock->path + " keeps being replaced");
}

void release_lock_stream(JobListLock* lock) {
    if (lock->stream) std::fclose(lock->stream);
    lock->stream = nullptr;
}

// Ends the lock; a job list made for it goes again unless the tiling
// wrote its own over it.
void unlock_joblist(JobListLock* lock, int tiled) {
    // Closed first: Windows removes no file a handle holds open.
    int made_here = lock->created;
    release_lock_stream(lock);
    if (made_here && !tiled) std::remove(lock->path.c_str());
    vork::temp_release(lock->slot);
    lock->slot = -1;
}

// A tile's temporary file: a number in the tiling's own folder, so that no
// file of the output folder (an unrelated "tile_X_Y.bin.part", a symbolic
// link) is written through and two tilings never share one.
std::string temp_path(const Tiler* t, const Tile* tile) {
    return join_path(t->temp_folder, std::to_string(tile->number));
}

int write_header(FILE* f, const vork::PointFileHeader* header) {
    return std::fwrite(header, sizeof *header, 1, f) == 1;
}

// Appends a tile's buffer to its temporary file and releases the buffer.
int flush_tile(Tiler* t, Tile* tile) {
    if (tile->buffer.empty()) return 1;
    if (tile->written + static_cast<int64_t>(tile->buffer.size()) > INT32_MAX)
        return fail(t->error, "tile " + tile->name + " would hold more than 2147483647 points; use smaller tiles");
    if (!tile->started) {
        tile->number = t->temp_files++;
        // Counted before the file exists: a signal then removes it too.
        vork::temp_set_file_count(t->temp_slot, t->temp_files);
    }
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
    // With a side of 1000 m at 100 units per metre and offset 0, 250000 gives floor(2.5) = 2 and
    // -1 gives -1. Truncation would put -1 into tile 0.
    double q = std::floor((static_cast<double>(stored) - offset) / side_units);
    // Converting a double outside the int32 range is undefined, so it is refused first; the
    // negated test refuses NaN as well.
    if (!(q >= -2147483648.0 && q < 2147483648.0)) return 0;
    *index = static_cast<int32_t>(q);
    return 1;
}

// Finds the tile of a point, or creates it on its first point, so areas without points get no
// file. Returns null with the error set if an index does not fit.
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
    // Exact, because check_options accepts only whole multiples of 100 m.
    int64_t side = static_cast<int64_t>(t->o->size);
    tile.x0 = static_cast<int64_t>(column) * side;
    tile.y0 = static_cast<int64_t>(row) * side;
    // Row -1, column 2 with a 1000 m side gives tile_2000_-1000.bin: x first, although the key has
    // the row first.
    tile.name = "tile_" + std::to_string(tile.x0) + "_" + std::to_string(tile.y0) + ".bin";
    return &t->tiles.emplace(TileKey{row, column}, std::move(tile)).first->second;
}

int add_records(Tiler* t, const vork::PointRecord* records, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        Tile* tile = tile_of(t, &records[i]);
        if (!tile) return 0;
        tile->buffer.push_back(records[i]);
        // Flushes all tiles at once, which brings buffered back to 0; the tiles stay in the map
        // with empty buffers.
        if (++t->buffered >= t->o->buffer_records && !flush_all(t)) return 0;
    }
    return 1;
}

// Streams one opened source into the tiles.
int tile_source(Tiler* t, vork::PointSource* source, const vork::PointSelection* selection,
                const std::string& path) {
    std::vector<vork::PointRecord> records(kBatchRecords);
    // A plain selection keeps every point, so neither the extras nor the filtering step is needed.
    int plain = vork::point_selection_is_plain(selection);
    std::vector<vork::PointExtras> extras(plain ? 0 : kBatchRecords);
    if (!plain && !vork::point_selection_check(selection, source))
        return fail(t->error, path + ": " + source->error->text);
    for (;;) {
        size_t got = 0;
        // Taken before the fill, which advances points_done, so that the selection knows where
        // this batch starts in the source.
        uint64_t first = source->points_done;
        if (!vork::point_source_fill_extras(source, records.data(), plain ? nullptr : extras.data(), kBatchRecords,
                                            &got))
            return fail(t->error, path + ": " + source->error->text);
        // Only an empty read ends the loop; a batch from which the selection keeps nothing does
        // not.
        if (got == 0) break;
        int64_t kept = static_cast<int64_t>(got);
        // The kept records are at the front of the array afterwards, and the result is their
        // number, or negative on error.
        if (!plain) kept = vork::point_selection_apply(selection, source, records.data(), extras.data(), got, first);
        if (kept < 0) return fail(t->error, path + ": " + source->error->text);
        if (!add_records(t, records.data(), static_cast<size_t>(kept))) return 0;
    }
    // A file that is too short ends the loop like a complete one, so the count promised by its
    // header is compared here.
    if (source->points_done < source->header.point_count)
        return fail(t->error, path + ": the file ends after " + std::to_string(source->points_done) + " of its " +
                                  std::to_string(source->header.point_count) + " points");
    return 1;
}

// Patches every tile's count into its header and renames it into place.
int finish_tiles(Tiler* t) {
    // All headers are patched before the first rename, so a failure here leaves no new tile under
    // its final name.
    for (auto& entry : t->tiles) {
        Tile* tile = &entry.second;
        std::string path = temp_path(t, tile);
        vork::PointFileHeader header = t->header;
        header.record_count = static_cast<int32_t>(tile->written);
        // Opens for update without truncating, so only the header bytes at the start are replaced.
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

// Writes the job list naming the tiles over the one the tiling locked.
// Windows cannot replace a file another handle holds open: there the lock
// ends just before the job list is replaced.
int write_joblist(Tiler* t, JobListLock* lock) {
    std::string path = join_path(t->o->out_dir, "joblist");
    std::string temp;
    FILE* f = nullptr;
    if (!create_temp_beside(path, &temp, &f, t->error)) return 0;
    int slot = vork::temp_register(temp.c_str());
    int ok = 1;
    for (auto& entry : t->tiles)
        if (std::fprintf(f, "B %s\n", join_path(t->o->out_dir, entry.second.name).c_str()) < 0) ok = 0;
    if (std::fclose(f) != 0) ok = 0;
#if defined(_WIN32)
    if (ok) release_lock_stream(lock);
#else
    (void)lock;
#endif
    if (!ok || replace_file(temp.c_str(), path.c_str()) != 0) {
        std::string reason = std::strerror(errno);
        std::remove(temp.c_str());
        vork::temp_release(slot);
        return fail(t->error, "cannot write " + path + ": " + reason);
    }
    vork::temp_release(slot);
    return 1;
}

// Removes what is left in the tiling's folder (every tile's file on a
// failure, none once all were renamed) and the folder.
void remove_temporaries(Tiler* t) {
    if (t->temp_folder.empty()) return;
    for (auto& entry : t->tiles)
        if (entry.second.started) std::remove(temp_path(t, &entry.second).c_str());
    fs_remove_folder(t->temp_folder);
    vork::temp_release(t->temp_slot);
    t->temp_folder.clear();
}

// Makes the tiling's own folder, "DIR/.vork-tile-XXXXXX", of a name no
// other file has.
int make_temp_folder(Tiler* t) {
    std::string pattern = join_path(t->o->out_dir, ".vork-tile-XXXXXX");
    if (!make_unique_folder(&pattern)) return fail_errno(t->error, "cannot create a temporary folder in", t->o->out_dir);
    t->temp_folder = pattern;
    t->temp_slot = vork::temp_register_folder(pattern.c_str());
    return 1;
}

// The opened inputs, closed together.
struct Inputs {
    std::vector<FILE*> streams;
    std::vector<vork::PointSource> sources;
    // Counts a source before its open is tried, so the destructor also closes one whose open
    // failed.
    size_t opened = 0;
    // The sources report their errors through a pointer to this member, so an Inputs must stay
    // where it is while they are in use.
    vork::RunError reason{};
    ~Inputs() {
        // Sources go first, since each was opened on one of the streams.
        for (size_t i = 0; i < opened; ++i) vork::point_source_close(&sources[i]);
        for (FILE* f : streams) std::fclose(f);
    }
};

int open_inputs(const TileOptions* o, Inputs* in, std::string* error) {
    // Sized once up front, so that no source moves after it has been opened.
    in->sources.resize(o->inputs.size());
    in->opened = 0;
    for (const std::string& path : o->inputs) {
        FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) return fail_errno(error, "cannot open", path);
        // Stored before the source is opened, so the stream is closed on failure as well.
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
        // Lives for one turn of the loop, so this pass holds one input open at a time.
        Inputs one;
        TileOptions single = *o;
        single.inputs = {path};
        if (!open_inputs(&single, &one, error)) return 0;
        if (!vork::file_is_regular(one.streams[0]))
            return fail(error, path + " is read twice to number flightlines by GPS time, so it must be a "
                                      "regular file, not a pipe");
        if (!vork::point_set_collect_times(&one.sources[0], lines)) return fail(error, path + ": " + one.reason.text);
    }
    // Must follow the last input, as segments are formed from the times of all files; the count is
    // read only after it.
    if (!vork::time_lines_finish(lines)) return fail(error, "out of memory for the GPS-time segments");
    if (lines->count > UINT16_MAX)
        return fail(error, "GPS-time gaps split the points into " + std::to_string(lines->count) +
                               " flightlines; flightline numbers end at 65535");
    return 1;
}

int check_options(const TileOptions* o, std::string* error) {
    double squares = o->size / kSquareMetres;
    // 1000 m gives 10 squares and passes, 250 m gives 2.5 and is refused. The negated range test
    // also refuses NaN.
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
    // Creates missing parents too; a directory that already exists is no error.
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
    return flush_all(t) && finish_tiles(t);
}

}  // namespace

void tile_default_options(TileOptions* o) {
    o->size = 1000.0;
    o->out_dir.clear();
    o->inputs.clear();
    o->returns = VORK_RETURNS_ALL;
    // Zero turns off the extra pass over the GPS times.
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
    Tiler t{o, {}, 0.0, {}, 0, error, {}, -1, 0};
    JobListLock lock{nullptr, 0, -1, {}};
    ok = ok && lock_joblist(o->out_dir, &lock, error) && make_temp_folder(&t);
    if (ok) {
        Inputs in;
        ok = open_inputs(o, &in, error) && tile_inputs(&t, &in, &selection);
    }
    ok = ok && write_joblist(&t, &lock);
    vork::time_lines_free(&lines);
    remove_temporaries(&t);
    unlock_joblist(&lock, ok);
    if (!ok) return 0;
    for (auto& entry : t.tiles) result->points += entry.second.written;
    result->tiles = t.tiles.size();
    return 1;
}

}  // namespace vork_tool
