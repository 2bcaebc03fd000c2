// The point sources' read handle. Offsets are int64_t throughout and reach
// the stream through the 64-bit tell and seek of base/file_io.h.
#include "points/point_source_file.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstring>

#include "base/file_io.h"
#include "base/file_read_at.h"

namespace vork {

namespace {

constexpr size_t kSkipBlockBytes = 16384;

// 0 when the stream is known to be something other than a regular file (a
// pipe, a FIFO, a terminal), where a seek may fail or lie; 1 otherwise,
// also for streams without a descriptor (memory streams), which are then
// asked whether they can seek.
int may_seek(FILE* stream) {
#ifdef _WIN32
    struct _stat64 info;
    int fd = _fileno(stream);
    if (fd < 0 || _fstat64(fd, &info) != 0) return 1;
    return (info.st_mode & _S_IFMT) == _S_IFREG;
#else
    struct stat info;
    int fd = fileno(stream);
    if (fd < 0 || fstat(fd, &info) != 0) return 1;
    return S_ISREG(info.st_mode);
#endif
}

// The size from the current position to the end, measured before any byte
// is read (and the position restored); -1 when the stream cannot tell.
int64_t measure_size(FILE* stream, int64_t* start) {
    *start = file_tell(stream);
    if (*start < 0 || file_seek(stream, 0, SEEK_END) != 0) return -1;
    int64_t end = file_tell(stream);
    if (file_seek(stream, *start, SEEK_SET) != 0 || end < *start) return -2;
    return end - *start;
}

}  // namespace

int source_file_open(SourceFile* file, FILE* stream) {
    std::memset(file, 0, sizeof *file);
    file->stream = stream;
    file->size = -1;
    int64_t start = 0;
    if (may_seek(stream)) {
        int64_t size = measure_size(stream, &start);
        if (size == -2) return 0;  // measured, then could not return to the start
        if (size >= 0) {
            file->start = start;
            file->size = size;
            file->seekable = 1;
        }
    }
    std::clearerr(stream);
    file->head_length = std::fread(file->head, 1, sizeof file->head, stream);
    if (file->head_length < sizeof file->head) {
        file->at_end = 1;
        if (std::ferror(stream)) return 0;
    }
    return 1;
}

size_t source_file_read(SourceFile* file, void* buffer, size_t size) {
    uint8_t* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    if (file->offset < static_cast<int64_t>(file->head_length)) {
        size_t left = file->head_length - static_cast<size_t>(file->offset);
        done = size < left ? size : left;
        std::memcpy(out, file->head + file->offset, done);
        file->offset += static_cast<int64_t>(done);
    }
    if (done < size && !file->at_end) {
        size_t got = std::fread(out + done, 1, size - done, file->stream);
        file->offset += static_cast<int64_t>(got);
        if (got < size - done) file->at_end = 1;
        done += got;
    }
    return done;
}

int source_file_skip_to(SourceFile* file, int64_t offset) {
    if (offset < file->offset) return 0;
    int64_t head_end = static_cast<int64_t>(file->head_length);
    if (offset <= head_end) {
        file->offset = offset;
        return 1;
    }
    if (file->offset < head_end) file->offset = head_end;  // the stream stands there
    if (file->size >= 0 && offset > file->size) {
        // Seeking past the end would succeed; the bytes are not there.
        file->offset = file->size;
        file->at_end = 1;
        return 0;
    }
    if (file->seekable && !file->at_end && file_seek(file->stream, file->start + offset, SEEK_SET) == 0) {
        file->offset = offset;
        return 1;
    }
    uint8_t block[kSkipBlockBytes];
    while (file->offset < offset) {
        int64_t left = offset - file->offset;
        size_t want = left < static_cast<int64_t>(sizeof block) ? static_cast<size_t>(left) : sizeof block;
        if (source_file_read(file, block, want) < want) return 0;
    }
    return 1;
}

int source_file_seek(SourceFile* file, int64_t offset) {
    if (!file->seekable || offset < 0 || offset > file->size) return 0;
    // The stream stands at the end of the head while reads come from it.
    int64_t head_end = static_cast<int64_t>(file->head_length);
    int64_t stream_at = offset < head_end ? head_end : offset;
    if (file_seek(file->stream, file->start + stream_at, SEEK_SET) != 0) return 0;
    std::clearerr(file->stream);
    file->offset = offset;
    file->at_end = file->head_length < sizeof file->head && offset >= head_end;
    return 1;
}

int64_t source_file_remaining(const SourceFile* file) {
    return file->size < 0 ? -1 : file->size - file->offset;
}

int source_file_read_forward(void* handle, uint64_t offset, void* buffer, size_t size) {
    SourceFile* file = static_cast<SourceFile*>(handle);
    if (offset > static_cast<uint64_t>(INT64_MAX) || !source_file_skip_to(file, static_cast<int64_t>(offset)))
        return 0;
    return source_file_read(file, buffer, size) == size;
}

int source_file_read_in_place(void* handle, uint64_t offset, void* buffer, size_t size) {
    const SourceFile* file = static_cast<const SourceFile*>(handle);
    if (!file->seekable || offset > static_cast<uint64_t>(INT64_MAX - file->start)) return 0;
    return file_read_at(file->stream, file->start + static_cast<int64_t>(offset), buffer, size) == size;
}

}  // namespace vork
