// Where a finished output goes. Outputs that are written whole first (the
// summary, the rasters, a partial, the map, converted and tiled point files)
// take their final name by a rename, which replaces whatever the name holds:
// a device, a FIFO or a symbolic link would be replaced by a regular file.
// So a rename goes only over a regular file or a name not there yet, found
// by following symbolic links to their target as the report's writes do; a
// device or a FIFO gets the bytes written into it instead.
//
// Every output written whole goes the same way: open_output_temp makes a
// fresh temporary file beside the target, the writer fills it, and
// commit_output_temp moves it onto the output's name; a failure anywhere
// removes it, so no half-written file ever carries an output's name and no
// file of the user's is overwritten on the way.
#pragma once
#include <cstddef>
#include <cstdio>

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

// Replaces the trailing "XXXXXX" of the name in `name` (a buffer of `size`
// bytes) by a tail no file has, creates that file with the mode a new file
// gets (0666 less the umask) and opens it for writing ("wb"). On Windows the
// tail is the process id and a number, tried until a name is free. Null
// with errno set when it cannot be made; nothing is left behind then.
FILE* create_unique_file(char* name, size_t size);

// The temporary file of one output being written whole.
struct OutputTemp {
    char path[kOutputPathSize];  // ".<name>.partial-<tail>" beside the target; "" while there is none
    FILE* file;                  // open for writing; null once closed
};

// Makes the temporary file of the output `path`, open for writing, in the
// folder of output_temp_stem. Returns 1, or 0 with errno set and nothing
// made (`temp->path` empty).
int open_output_temp(const char* path, OutputTemp* temp);

// Closes the temporary file if it is open. Returns 1, or 0 with errno set
// (the bytes may not all have reached it); the file stays for the caller.
int close_output_temp(OutputTemp* temp);

// Closes the temporary file if it is open and moves it onto the output
// `path` (commit_output). Returns 1; or 0 with errno set and the temporary
// file removed.
int commit_output_temp(OutputTemp* temp, const char* path);

// Closes and removes the temporary file, if any; errno is kept.
void discard_output_temp(OutputTemp* temp);

// Removes a finished output again (a run that fails after writing it): the
// regular file its name leads to, following links as the write did. A
// device or FIFO, written into, is left alone, as is a name that leads to
// nothing regular.
void remove_output(const char* path);

}  // namespace vork
