// pread on POSIX; on Windows ReadFile with the position in an OVERLAPPED
// record, which reads there on a handle opened for ordinary I/O too.
#include "base/file_read_at.h"

#include <cerrno>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace vork {

namespace {

// One read of at most 1 GiB: both calls take their size in 32 bits or in a
// signed type on some platform.
constexpr size_t kMostAtOnce = size_t{1} << 30;

#ifdef _WIN32
long long read_some(FILE* stream, int64_t offset, void* buffer, size_t size) {
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (handle == INVALID_HANDLE_VALUE) return -1;
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xffffffffu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    DWORD got = 0;
    if (!ReadFile(handle, buffer, static_cast<DWORD>(size), &got, &at))
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return got;
}
#else
long long read_some(FILE* stream, int64_t offset, void* buffer, size_t size) {
    for (;;) {
        ssize_t got = pread(fileno(stream), buffer, size, static_cast<off_t>(offset));
        if (got >= 0 || errno != EINTR) return got;
    }
}
#endif

}  // namespace

size_t file_read_at(FILE* stream, int64_t offset, void* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        size_t want = size - done < kMostAtOnce ? size - done : kMostAtOnce;
        long long got = read_some(stream, offset + static_cast<int64_t>(done), static_cast<char*>(buffer) + done, want);
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    return done;
}

}  // namespace vork
