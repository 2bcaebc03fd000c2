// `vork convert IN.las OUT`: writes the point file of a LAS or LAZ file.
// Points stream from the file's point source to the point writer in batches;
// the output appears only when complete (the writer renames a finished
// temporary file of a unique name in the output's folder). `vork convert
// IN.laz OUT.las` decompresses instead: a plain LAS file, written the same way.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <string>
#include <thread>
#include <vector>

#include "base/cpu_count.h"
#include "cli_parse.h"
#include "commands.h"
#include "point_writer.h"
#include "points/las_crs.h"
#include "base/temp_registry.h"
#include "points/laz/laz_plain.h"
#include "points/point_source.h"
#include "points/point_source_bin.h"
#include "points/point_source_laz.h"
#include "replace_file.h"

namespace vork_tool {

namespace {

// Records copy_points holds at once in its one reused buffer: 40000 points take at least three
// fills.
constexpr size_t kBatchRecords = 16384;

// The command as its usage errors name it.
const char kCommand[] = "vork convert";

const char kConvertUsage[] =
    "usage: vork convert IN.las OUT\n"
    "       vork convert IN.laz OUT.las\n"
    "Writes the points of the LAS or LAZ file IN (LAS 1.0 to 1.4, point formats 0 to 10)\n"
    "to the point file OUT: units per metre from the finest scale factor, offsets from\n"
    "the LAS offsets, class = classification, flightline = point source ID. With an OUT\n"
    "ending in .las, a LAZ file is decompressed to plain LAS instead: the same header\n"
    "(the compression bits cleared), VLRs without the LASzip record, every point\n"
    "record in full, and the EVLRs. \"--\" ends the options. Exit status: 0 when OUT\n"
    "was written, 1 when IN cannot be read or OUT cannot be written (OUT is then as it\n"
    "was), 2 on a usage error (also when OUT names IN or lies in a folder that cannot be\n"
    "written).\n";

int refuse(const char* path, const char* reason) {
    std::fprintf(stderr, "vork: %s: %s\n", path, reason);
    return 1;
}

// Streams every point of the opened source into the writer.
int copy_points(vork::PointSource* source, const char* in_path, PointWriter* writer,
                std::string* error) {
    std::vector<vork::PointRecord> batch(kBatchRecords);
    for (;;) {
        size_t count = 0;
        if (!vork::point_source_fill(source, batch.data(), batch.size(), &count)) {
            *error = std::string(in_path) + ": " + source->error->text;
            return 0;
        }
        // Only an empty fill ends the copy; a batch that is merely short is appended and the loop
        // asks again.
        if (count == 0) return 1;
        if (!point_writer_append(writer, batch.data(), count, error)) return 0;
    }
}

bool names_las_file(const char* path) {
    size_t n = std::strlen(path);
    if (n < 4) return false;
    const char* tail = path + n - 4;
    // Setting bit 0x20 folds an ASCII capital to its small letter ('L' 0x4C becomes 'l' 0x6C), so
    // ".LAS" matches as well as ".las".
    return tail[0] == '.' && (tail[1] | 0x20) == 'l' && (tail[2] | 0x20) == 'a' &&
           (tail[3] | 0x20) == 's';
}

// The plain LAS file of an opened LAZ source, written to a temporary file
// that takes OUT's name once complete.
int decompress(vork::PointSource* source, const char* in_path, const char* out_path) {
    std::string temp;
    std::string error;
    FILE* out = nullptr;
    if (!create_temp_beside(out_path, &temp, &out, &error)) {
        std::fprintf(stderr, "vork: %s\n", error.c_str());
        return 1;
    }
    int slot = vork::temp_register(temp.c_str());
    vork::RunError reason{};
    int ok = vork::laz::laz_write_plain_las(vork::laz_source_reader(source), out,
                                            static_cast<unsigned>(vork::threads_to_use(0)), &reason);
    if (std::fclose(out) != 0 && ok)
        ok = vork::set_run_errno(&reason, VORK_ERROR_OUTPUT, "cannot write", temp.c_str());
    if (ok && replace_file(temp.c_str(), out_path) != 0)
        ok = vork::set_run_error(&reason, VORK_ERROR_OUTPUT, "cannot rename %s to %s: %s", temp.c_str(), out_path,
                                 std::strerror(errno));
    if (!ok) std::remove(temp.c_str());
    vork::temp_release(slot);
    if (!ok) {
        std::fprintf(stderr, "vork: %s: %s\n", in_path, reason.text);
        return 1;
    }
    return 0;
}

int names_laz_file(const char* path) {
    size_t n = std::strlen(path);
    return n >= 4 && strcasecmp(path + n - 4, ".laz") == 0;
}

// A point file's coordinates are in metres (its units per metre): a LAS file
// whose coordinate system declares feet would become one that says metres.
int declares_metres_or_nothing(const vork::LasCrs* crs, std::string* units) {
    int metres = !vork::unit_is_not_metre(&crs->horizontal) && !vork::unit_is_not_metre(&crs->vertical);
    *units = vork::unit_is_not_metre(&crs->horizontal) ? crs->horizontal.name : crs->vertical.name;
    return metres;
}

int convert_file(const char* in_path, const char* out_path) {
    FILE* in = std::fopen(in_path, "rb");
    if (!in) return refuse(in_path, std::strerror(errno));
    vork::PointSource source;
    vork::RunError reason{};
    // A LAZ file's plain copy keeps any scale; a point file takes a run's.
    if (!vork::point_source_open_any_units(&source, in, &reason)) {
        vork::point_source_close(&source);
        std::fclose(in);
        return refuse(in_path, reason.text);
    }
    std::string units;
    if (!names_las_file(out_path) && !declares_metres_or_nothing(&source.header.crs, &units)) {
        vork::point_source_close(&source);
        std::fclose(in);
        return refuse(in_path, ("its coordinate system declares " + units +
                                ", and a point file holds metres: reproject the file to a coordinate system in "
                                "metres first")
                                   .c_str());
    }
    // A point file is already what convert writes.
    if (source.ops == &vork::kPointFileSourceOps) {
        vork::point_source_close(&source);
        std::fclose(in);
        return refuse(in_path, "not a LAS file (no LASF signature)");
    }
    if (names_las_file(out_path)) {
        int status = source.ops == &vork::kLazSourceOps
                         ? decompress(&source, in_path, out_path)
                         : refuse(in_path, "not compressed: a LAS output is written from a LAZ file");
        vork::point_source_close(&source);
        std::fclose(in);
        return status;
    }
    if (source.header.run_refusal.text[0]) {
        int status = refuse(in_path, source.header.run_refusal.text);
        vork::point_source_close(&source);
        std::fclose(in);
        return status;
    }
    PointWriter writer;
    std::string error;
    int ok = point_writer_open(&writer, out_path, &source.header.point_header, &error);
    if (ok) {
        ok = copy_points(&source, in_path, &writer, &error);
        if (ok) ok = point_writer_finish(&writer, &error);
        else point_writer_abort(&writer);
    }
    vork::point_source_close(&source);
    std::fclose(in);
    if (!ok) {
        std::fprintf(stderr, "vork: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int cmd_convert(int argc, char** argv) {
    std::vector<const char*> paths;
    int status = parse_paths_only(argc, argv, kCommand, kConvertUsage, &paths);
    if (status >= 0) return status;
    if (paths.size() != 2) return usage_error(kCommand, "expected an input LAS file and an output path");
    // A point file named .laz would pass for compressed LAS everywhere else.
    if (names_laz_file(paths[1]))
        return usage_error(kCommand, "vork writes no LAZ: name the output .las for plain LAS (from a LAZ file), or "
                           ".bin for a point file");
    std::string reason;
    if (!check_output_path(paths[1], &reason)) return usage_error(kCommand, reason.c_str());
    if (same_existing_or_new_file(paths[0], paths[1])) return usage_error(kCommand, "the output would overwrite the input");
    return convert_file(paths[0], paths[1]);
}

}  // namespace vork_tool
