// Streaming writer of point files for the tools (synthetic surveys, LAS
// conversion). Output goes to a temporary file beside the target, which is
// renamed into place only when every byte has been written, so a failed
// write never leaves a partial point file behind.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/point_file.h"

namespace vork_tool {

struct PointWriter {
    FILE* stream;
    std::string path;        // final path
    std::string temp_path;   // where the bytes go until point_writer_finish
    vork::PointFileHeader header;
    int64_t written;         // records written so far
    int temp_slot;           // the temporary file's slot in the signal handler's table
};

// Creates a new file of a unique name in the folder of `path` (a hidden name
// derived from its own), open for writing, with the permissions a new file
// gets. Returns 1 with its name in `temp_path`, or 0 with the reason.
int create_temp_beside(const std::string& path, std::string* temp_path, FILE** stream, std::string* error);

// Closes `stream` (made by create_temp_beside) and, when `written` says every
// byte went out, moves `temp_path` onto `path`. Returns 1; or 0 with "cannot
// write PATH: REASON" and the temporary file removed.
int finish_temp_beside(FILE* stream, int written, const std::string& temp_path, const std::string& path,
                       std::string* error);

// Opens a writer for `path` with the header's units and offsets; record_count
// is filled in by point_writer_finish and tag_flag is set to 1 (every record
// gets a zero tag). Returns 1, or 0 with the reason in `error`.
int point_writer_open(PointWriter* writer, const char* path, const vork::PointFileHeader* header,
                      std::string* error);

// Appends records. Returns 1, or 0 with the reason in `error`.
int point_writer_append(PointWriter* writer, const vork::PointRecord* records, size_t count,
                        std::string* error);

// Writes the final record count, flushes, closes and renames the file into
// place. Returns 1, or 0 with the reason (the temporary file is removed).
int point_writer_finish(PointWriter* writer, std::string* error);

// Abandons the output: closes and removes the temporary file.
void point_writer_abort(PointWriter* writer);

}  // namespace vork_tool
