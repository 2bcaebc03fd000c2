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
