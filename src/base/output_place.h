// Where a finished output goes. Outputs that are written whole first (the
// summary, the rasters, a partial, the map, converted and tiled point files)
// take their final name by a rename, which replaces whatever the name holds:
// a device, a FIFO or a symbolic link would be replaced by a regular file.
// So a rename goes only over a regular file or a name not there yet, found
// by following symbolic links to their target as the report's writes do; a
// device or a FIFO gets the bytes written into it instead.
#pragma once
#include <cstddef>

namespace vork {

constexpr size_t kOutputPathSize = 4096;

struct OutputPlace {
    char target[kOutputPathSize];  // the named path, symbolic links followed
    int in_place;                  // 1: the target is a device or a FIFO, written into, never renamed over
};

// Finds where the output named `path` goes. Returns 1, or 0 with errno set
// (ELOOP for a cycle of links, ENAMETOOLONG, or what lstat says).
int find_output_place(const char* path, OutputPlace* place);

// The stem temporary names of the output `path` start with: the target
// itself when it is renamed over (so the rename stays on one file system),
// else a name in the temporary folder (TMPDIR, else /tmp), since a device's
// folder (/dev) is no place for files. Returns 1, or 0 with errno set.
int output_temp_stem(const char* path, char* stem, size_t size);

// Moves the finished temporary file `temp` to the output `path`: renamed
// over the target, or copied into a device or FIFO and removed. Returns 1,
// or 0 with errno set; on failure `temp` is left for the caller to remove
// (a copy that failed part way has then written part of the bytes into the
// device, which holds nothing to restore).
int commit_output(const char* temp, const char* path);

// Removes a finished output again (a run that fails after writing it): the
// regular file its name leads to, following links as the write did. A
// device or FIFO, written into, is left alone, as is a name that leads to
// nothing regular.
void remove_output(const char* path);

}  // namespace vork
