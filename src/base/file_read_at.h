// Reading a file at a given position without moving its stream, so that
// several threads can read parts of one open file at once.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace vork {

// Reads up to `size` bytes at byte `offset` of the file open on `stream`
// (bypassing the stream's buffer, which is not touched). Returns the bytes
// read: fewer only at the end of the file or on an error. Safe to call from
// several threads on the same stream.
size_t file_read_at(FILE* stream, int64_t offset, void* buffer, size_t size);

}  // namespace vork
