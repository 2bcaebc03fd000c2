// Byte sources of the LAZ reader: a seekable stream shared by the decoding
// threads (one read at a time under a lock, with 64-bit offsets on every
// platform) and bytes already in memory.
#include <cstring>
#include <mutex>
#include <new>

#include "base/fault.h"
#include "points/laz/laz_reader.h"

namespace vork::laz {

struct LazFileSource {
    FILE* stream;
    std::mutex lock;
};

namespace {

int seek_to(FILE* stream, uint64_t offset) {
#if defined(_WIN32)
    return _fseeki64(stream, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
    return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

int64_t size_of(FILE* stream) {
#if defined(_WIN32)
    if (_fseeki64(stream, 0, SEEK_END) != 0) return -1;
    return _ftelli64(stream);
#else
    if (fseeko(stream, 0, SEEK_END) != 0) return -1;
    return static_cast<int64_t>(ftello(stream));
#endif
}

int file_read_at(void* handle, uint64_t offset, void* buffer, uint64_t size) {
    LazFileSource* file = static_cast<LazFileSource*>(handle);
    std::lock_guard<std::mutex> guard(file->lock);
    if (!seek_to(file->stream, offset)) return 0;
    return std::fread(buffer, 1, size, file->stream) == size;
}

}  // namespace

int laz_source_read(const LazSource* source, uint64_t offset, void* buffer, uint64_t size) {
    if (offset > source->size || size > source->size - offset) return 0;
    if (size == 0) return 1;
    if (source->memory) {
        std::memcpy(buffer, source->memory + offset, size);
        return 1;
    }
    return source->read_at(source->handle, offset, buffer, size);
}

void laz_memory_source(const uint8_t* data, uint64_t size, LazSource* source) {
    source->memory = data;
    source->handle = nullptr;
    source->read_at = nullptr;
    source->size = size;
}

LazFileSource* laz_file_source_open(FILE* stream, LazSource* source, RunError* error) {
    int64_t size = size_of(stream);
    if (size < 0) {
        set_run_error(error, VORK_ERROR_POINT_FILE, "the stream cannot seek, which reading LAZ needs");
        return nullptr;
    }
    void* block = vork_malloc(sizeof(LazFileSource));
    if (!block) {
        set_run_error(error, VORK_ERROR_MEMORY, "out of memory");
        return nullptr;
    }
    LazFileSource* file = new (block) LazFileSource;
    file->stream = stream;
    source->memory = nullptr;
    source->handle = file;
    source->read_at = file_read_at;
    source->size = static_cast<uint64_t>(size);
    return file;
}

void laz_file_source_close(LazFileSource* file) {
    if (!file) return;
    file->~LazFileSource();
    vork_free(file);
}

}  // namespace vork::laz
