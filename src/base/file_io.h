// File positions and sizes in 64 bits on every platform. `long`, which
// ftell and fseek use, has 32 bits on Windows (also 64-bit Windows) and on
// 32-bit Linux, so files over 2 GiB need the 64-bit calls.
#pragma once
#include <cstdint>
#include <cstdio>
#include <sys/stat.h>

namespace vork {

// Position of the stream, or -1 when it has none (a pipe).
inline int64_t file_tell(FILE* stream) {
#if defined(_WIN32)
    return _ftelli64(stream);
#else
    return static_cast<int64_t>(ftello(stream));
#endif
}

// fseek with a 64-bit offset: 0 on success.
inline int file_seek(FILE* stream, int64_t offset, int whence) {
#if defined(_WIN32)
    return _fseeki64(stream, offset, whence);
#else
    return fseeko(stream, static_cast<off_t>(offset), whence);
#endif
}

// 1 when the open stream is a directory (which some C libraries open).
inline int file_is_directory(FILE* stream) {
#if defined(_WIN32)
    struct _stat64 info;
    return _fstat64(_fileno(stream), &info) == 0 && (info.st_mode & _S_IFMT) == _S_IFDIR;
#else
    struct stat info;
    return fstat(fileno(stream), &info) == 0 && S_ISDIR(info.st_mode);
#endif
}

// Which file a stream reads and in what state: device, file, size and the
// times of the last change, so that two records that are equal mean that
// what was read once is what would be read now.
struct FileState {
    int64_t device, file, size;
    int64_t modified_s, modified_ns, changed_s, changed_ns;
};

// The state of the open stream's file; 0 when it cannot be had.
inline int file_state(FILE* stream, FileState* state) {
#if defined(_WIN32)
    struct _stat64 x;
    if (_fstat64(_fileno(stream), &x) != 0) return 0;
    *state = FileState{static_cast<int64_t>(x.st_dev), static_cast<int64_t>(x.st_ino),
                       static_cast<int64_t>(x.st_size), static_cast<int64_t>(x.st_mtime), 0,
                       static_cast<int64_t>(x.st_ctime), 0};
#else
    struct stat x;
    if (fstat(fileno(stream), &x) != 0) return 0;
    *state = FileState{static_cast<int64_t>(x.st_dev), static_cast<int64_t>(x.st_ino),
                       static_cast<int64_t>(x.st_size), static_cast<int64_t>(x.st_mtim.tv_sec),
                       static_cast<int64_t>(x.st_mtim.tv_nsec), static_cast<int64_t>(x.st_ctim.tv_sec),
                       static_cast<int64_t>(x.st_ctim.tv_nsec)};
#endif
    return 1;
}

inline int file_state_equal(const FileState* a, const FileState* b) {
    return a->device == b->device && a->file == b->file && a->size == b->size &&
           a->modified_s == b->modified_s && a->modified_ns == b->modified_ns && a->changed_s == b->changed_s &&
           a->changed_ns == b->changed_ns;
}

// 1 when `path` names a regular file. Asked before opening a file only to
// look at it, so that a named pipe is neither blocked on nor drained.
inline int path_is_regular_file(const char* path) {
#if defined(_WIN32)
    struct _stat64 info;
    return _stat64(path, &info) == 0 && (info.st_mode & _S_IFMT) == _S_IFREG;
#else
    struct stat info;
    return stat(path, &info) == 0 && S_ISREG(info.st_mode);
#endif
}

// 1 when the open stream is a regular file, which can be read again.
inline int file_is_regular(FILE* stream) {
#if defined(_WIN32)
    struct _stat64 info;
    return _fstat64(_fileno(stream), &info) == 0 && (info.st_mode & _S_IFMT) == _S_IFREG;
#else
    struct stat info;
    return fstat(fileno(stream), &info) == 0 && S_ISREG(info.st_mode);
#endif
}

}  // namespace vork
