// The read handle every point source reads its file through: a stdio stream
// with 64-bit offsets (base/file_io.h, so files over 2 GiB work where `long`
// has 32 bits), the file's
// first bytes read once for format detection and handed out again by the
// first reads, and forward skips that read and drop where the stream cannot
// seek (a pipe). Detection and sequential reading never seek back; only a
// format that asks for random access does, on a stream that allows it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace vork {

// Enough for a LAS 1.4 header, whose point format byte also tells a
// compressed file from a plain one.
constexpr size_t kSourceHeadBytes = 375;

struct SourceFile {
    FILE* stream;
    int64_t start;      // the stream's position at offset 0
    int64_t offset;     // bytes handed out since the start of the file
    int64_t size;       // the file's size in bytes; -1 when the stream cannot tell
    int seekable;       // 1 when the stream can reposition (a regular file)
    int at_end;         // 1 once a read came back short
    uint8_t head[kSourceHeadBytes];
    size_t head_length; // bytes of `head` read (fewer for a short file)
};

// Starts reading `stream`, which stands at the start of its file: finds the
// size where the stream can tell it, then reads the first bytes into `head`.
// Returns 1, or 0 when the first read fails with an error (not a short file).
int source_file_open(SourceFile* file, FILE* stream);

// Reads up to `size` bytes at the current offset; returns how many (fewer at
// the end of the file or on an error).
size_t source_file_read(SourceFile* file, void* buffer, size_t size);

// Moves forward to `offset` (at or after the current one), seeking where the
// stream can and reading otherwise. Returns 1, or 0 when the file ends before
// `offset` (file->offset then says where it ended) or `offset` lies behind.
int source_file_skip_to(SourceFile* file, int64_t offset);

// Random access, for formats whose layout needs it (a table of compressed
// blocks after the points): moves to `offset`, back or forward. Returns 1, or
// 0 on a stream that cannot seek (a reader of such a format then buffers
// what it needs while reading forward) or beyond the end of the file.
int source_file_seek(SourceFile* file, int64_t offset);

// Bytes from the current offset to the end, or -1 when the size is unknown.
int64_t source_file_remaining(const SourceFile* file);

// Record readers of the LAS header module (LasBytes, handle: the
// SourceFile), 1 when all `size` bytes at `offset` were read:
// reading forward, skipping where the stream cannot seek (so a pipe works)...
int source_file_read_forward(void* file, uint64_t offset, void* buffer, size_t size);
// ... or at their place without moving the stream (file_read_at), for the
// records after the points of a regular file; 0 on a stream that cannot seek.
int source_file_read_in_place(void* file, uint64_t offset, void* buffer, size_t size);

}  // namespace vork
