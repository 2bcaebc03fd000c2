// File identities by device and inode (volume serial and file index on
// Windows), the report lock (flock, or a one-byte LockFileEx range far beyond
// any data so that the run's own writes are not blocked) and truncation of
// an open stream.
#include "base/file_identity.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/file.h>
#include <unistd.h>
#endif

namespace vork {

namespace {

#ifdef _WIN32
int lookup(const char* path, uint64_t* device, uint64_t* inode) {
    HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    BY_HANDLE_FILE_INFORMATION info;
    int ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (!ok) return 0;
    *device = info.dwVolumeSerialNumber;
    *inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return 1;
}
int is_separator(char c) { return c == '/' || c == '\\'; }
#else
int lookup(const char* path, uint64_t* device, uint64_t* inode) {
    struct stat info;
    if (stat(path, &info) != 0) return 0;
    *device = static_cast<uint64_t>(info.st_dev);
    *inode = static_cast<uint64_t>(info.st_ino);
    return 1;
}
int is_separator(char c) { return c == '/'; }
#endif

// Only a regular file is locked or emptied: a device such as /dev/null or
// /dev/full serves any number of runs and holds nothing to empty.
int is_regular(FILE* stream) {
    struct stat info;
    return fstat(fileno(stream), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

IdentityResult file_identity(const char* path, FileIdentity* id) {
    std::memset(id, 0, sizeof *id);
    if (lookup(path, &id->device, &id->inode)) {
        id->exists = 1;
        return IdentityResult::known;
    }
    // Not there (yet): the folder that would hold it, and its name there.
    size_t end = std::strlen(path);
    while (end > 1 && is_separator(path[end - 1])) --end;
    size_t cut = end;
    while (cut > 0 && !is_separator(path[cut - 1])) --cut;
    size_t name_length = end - cut;
    if (name_length == 0 || name_length >= sizeof id->last_name) return IdentityResult::unknown;
    // A folder name longer than this cannot be looked up by the system anyway.
    char folder[4096];
    if (cut + 2 > sizeof folder) return IdentityResult::unknown;
    if (cut == 0) std::memcpy(folder, ".", 2);
    else {
        std::memcpy(folder, path, cut);
        folder[cut] = '\0';
    }
    int found = lookup(folder, &id->device, &id->inode);
    if (!found) return IdentityResult::unknown;
    std::memcpy(id->last_name, path + cut, name_length);
    id->last_name[name_length] = '\0';
    return IdentityResult::known;
}

int same_file(const FileIdentity* a, const FileIdentity* b) {
    return a->exists == b->exists && a->device == b->device && a->inode == b->inode &&
           (a->exists || std::strcmp(a->last_name, b->last_name) == 0);
}

#ifdef _WIN32
LockResult lock_exclusive(FILE* stream) {
    if (!is_regular(stream)) return LockResult::locked;
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    OVERLAPPED where;
    std::memset(&where, 0, sizeof where);
    where.Offset = 0xFFFFFFFEu;
    where.OffsetHigh = 0x7FFFFFFFu;
    if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where))
        return LockResult::locked;
    return GetLastError() == ERROR_LOCK_VIOLATION ? LockResult::in_use : LockResult::failed;
}

int truncate_stream(FILE* stream) {
    if (std::fflush(stream) != 0) return 0;
    return !is_regular(stream) || _chsize_s(_fileno(stream), 0) == 0;
}
#else
LockResult lock_exclusive(FILE* stream) {
    // flock belongs to the open file description, so closing another
    // stream on the report (as the run does after each point file) keeps it.
    if (!is_regular(stream)) return LockResult::locked;
    if (flock(fileno(stream), LOCK_EX | LOCK_NB) == 0) return LockResult::locked;
    return errno == EWOULDBLOCK ? LockResult::in_use : LockResult::failed;
}

int truncate_stream(FILE* stream) {
    if (std::fflush(stream) != 0) return 0;
    return !is_regular(stream) || ftruncate(fileno(stream), 0) == 0;
}
#endif

}  // namespace vork
