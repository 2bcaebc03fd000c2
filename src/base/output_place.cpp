// Finding an output's target (links followed, devices told apart) and
// moving a finished temporary file there. Windows has neither symbolic
// links the runs follow nor devices to write into by name: there the target
// is the path and the move is MoveFileEx, which replaces a file as rename
// does on POSIX systems.
#include "base/output_place.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace vork {

namespace {

int copy_text(char* to, size_t size, const char* from) {
    size_t length = std::strlen(from);
    if (length + 1 > size) {
        errno = ENAMETOOLONG;
        return 0;
    }
    std::memcpy(to, from, length + 1);
    return 1;
}

// Where the last component of `path` begins.
size_t name_offset(const char* path) {
    size_t start = 0;
    for (size_t i = 0; path[i]; ++i) {
#ifdef _WIN32
        if (path[i] == '\\' || path[i] == ':') start = i + 1;
#endif
        if (path[i] == '/') start = i + 1;
    }
    return start;
}

#ifndef _WIN32
// The same chain of links the system follows: at most this many.
constexpr int kMaxLinks = 40;

// Replaces the link `path` by what it points to; a relative target is
// taken from the link's folder.
int follow_link(char* path, size_t size) {
    char target[kOutputPathSize];
    ssize_t n = readlink(path, target, sizeof target - 1);
    if (n < 0) return 0;
    if (static_cast<size_t>(n) >= sizeof target - 1) {
        errno = ENAMETOOLONG;
        return 0;
    }
    target[n] = '\0';
    if (target[0] == '/') return copy_text(path, size, target);
    const char* slash = std::strrchr(path, '/');
    size_t folder = slash ? static_cast<size_t>(slash - path) + 1 : 0;
    if (folder + static_cast<size_t>(n) + 1 > size) {
        errno = ENAMETOOLONG;
        return 0;
    }
    std::memcpy(path + folder, target, static_cast<size_t>(n) + 1);
    return 1;
}

// Copies the bytes of `temp` into the device or FIFO `target`.
int copy_into(const char* temp, const char* target) {
    FILE* from = std::fopen(temp, "rb");
    if (!from) return 0;
    FILE* to = std::fopen(target, "wb");
    if (!to) {
        int saved = errno;
        std::fclose(from);
        errno = saved;
        return 0;
    }
    char buffer[1 << 16];
    int ok = 1;
    size_t n;
    while (ok && (n = std::fread(buffer, 1, sizeof buffer, from)) > 0) ok = std::fwrite(buffer, 1, n, to) == n;
    if (std::ferror(from)) ok = 0;
    int saved = errno;
    std::fclose(from);
    if (std::fclose(to) != 0) ok = 0, saved = errno;
    errno = saved;
    if (ok) std::remove(temp);
    return ok;
}
#endif

}  // namespace

int find_output_place(const char* path, OutputPlace* place) {
    place->in_place = 0;
    if (!copy_text(place->target, sizeof place->target, path)) return 0;
#ifndef _WIN32
    for (int links = 0;; ++links) {
        struct stat info;
        if (lstat(place->target, &info) != 0) return errno == ENOENT ? 1 : 0;
        if (!S_ISLNK(info.st_mode)) {
            place->in_place = !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
            return 1;
        }
        if (links == kMaxLinks) {
            errno = ELOOP;
            return 0;
        }
        if (!follow_link(place->target, sizeof place->target)) return 0;
    }
#else
    return 1;
#endif
}

void remove_output(const char* path) {
    OutputPlace place;
    if (!find_output_place(path, &place) || place.in_place) return;
#ifndef _WIN32
    struct stat info;
    if (lstat(place.target, &info) != 0 || !S_ISREG(info.st_mode)) return;
#endif
    std::remove(place.target);
}

int output_temp_stem(const char* path, char* stem, size_t size) {
    OutputPlace place;
    if (!find_output_place(path, &place)) return 0;
    if (!place.in_place) return copy_text(stem, size, place.target);
    const char* folder = std::getenv("TMPDIR");
    if (!folder || !*folder) folder = "/tmp";
    const char* slash = std::strrchr(place.target, '/');
    const char* name = slash ? slash + 1 : place.target;
    int n = std::snprintf(stem, size, "%s/vork-%s", folder, name);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        errno = ENAMETOOLONG;
        return 0;
    }
    return 1;
}

#ifdef _WIN32
FILE* create_unique_file(char* name, size_t size) {
    size_t length = std::strlen(name);
    if (length < 6 || std::strcmp(name + length - 6, "XXXXXX") != 0) {
        errno = EINVAL;
        return nullptr;
    }
    name[length - 6] = '\0';
    char stem[kOutputPathSize];
    if (!copy_text(stem, sizeof stem, name)) return nullptr;
    // Created exclusively: a name another file holds is never opened.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        int n = std::snprintf(name, size, "%s%ld-%d", stem, static_cast<long>(_getpid()), attempt);
        if (n < 0 || static_cast<size_t>(n) >= size) {
            errno = ENAMETOOLONG;
            return nullptr;
        }
        int fd = _open(name, _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return nullptr;
        FILE* f = _fdopen(fd, "wb");
        if (!f) {
            int saved = errno;
            _close(fd);
            std::remove(name);
            errno = saved;
        }
        return f;
    }
    errno = EEXIST;
    return nullptr;
}
#else
FILE* create_unique_file(char* name, size_t) {
    int fd = mkstemp(name);
    if (fd < 0) return nullptr;
    // mkstemp makes the file private; an output gets the mode of any new file.
    mode_t mask = umask(0);
    umask(mask);
    FILE* f = fchmod(fd, 0666 & ~mask) == 0 ? fdopen(fd, "wb") : nullptr;
    if (!f) {
        int saved = errno;
        close(fd);
        unlink(name);
        errno = saved;
    }
    return f;
}
#endif

int open_output_temp(const char* path, OutputTemp* temp) {
    temp->path[0] = '\0';
    temp->file = nullptr;
    char stem[kOutputPathSize];
    if (!output_temp_stem(path, stem, sizeof stem)) return 0;
    // Hidden, and marked as unfinished, beside the target.
    int folder = static_cast<int>(name_offset(stem));
    int n = std::snprintf(temp->path, sizeof temp->path, "%.*s.%s.partial-XXXXXX", folder, stem, stem + folder);
    if (n < 0 || static_cast<size_t>(n) >= sizeof temp->path) {
        temp->path[0] = '\0';
        errno = ENAMETOOLONG;
        return 0;
    }
    temp->file = create_unique_file(temp->path, sizeof temp->path);
    if (!temp->file) temp->path[0] = '\0';
    return temp->file != nullptr;
}

int close_output_temp(OutputTemp* temp) {
    if (!temp->file) return 1;
    int ok = std::fclose(temp->file) == 0;
    temp->file = nullptr;
    return ok;
}

int commit_output_temp(OutputTemp* temp, const char* path) {
    if (close_output_temp(temp) && commit_output(temp->path, path)) {
        temp->path[0] = '\0';
        return 1;
    }
    discard_output_temp(temp);
    return 0;
}

void discard_output_temp(OutputTemp* temp) {
    int saved = errno;
    if (temp->file) std::fclose(temp->file);
    temp->file = nullptr;
    if (temp->path[0]) std::remove(temp->path);
    temp->path[0] = '\0';
    errno = saved;
}

int commit_output(const char* temp, const char* path) {
#ifdef _WIN32
    if (MoveFileExA(temp, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 1;
    DWORD code = GetLastError();
    errno = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ? EACCES
            : code == ERROR_PATH_NOT_FOUND || code == ERROR_FILE_NOT_FOUND  ? ENOENT
            : code == ERROR_DISK_FULL                                         ? ENOSPC
                                                                              : EIO;
    return 0;
#else
    // Found again: what the name holds now is what the bytes replace.
    OutputPlace place;
    if (!find_output_place(path, &place)) return 0;
    if (place.in_place) return copy_into(temp, place.target);
    return std::rename(temp, place.target) == 0;
#endif
}

}  // namespace vork
