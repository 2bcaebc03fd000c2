// The first bytes of a would-be job list, and the reason a point file could
// not be opened.
#include "job_list_check.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

namespace vork_tool {

namespace {

constexpr size_t kLookedAtBytes = 4096;

int has_extension(const std::string& path, const char* extension) {
    size_t n = std::strlen(extension);
    return path.size() > n && strcasecmp(path.c_str() + path.size() - n, extension) == 0;
}

}  // namespace

JobListKind job_list_kind(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return JobListKind::not_checked;
    if (S_ISDIR(info.st_mode)) return JobListKind::folder;
    if (!S_ISREG(info.st_mode)) return JobListKind::not_checked;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return JobListKind::not_checked;
    unsigned char head[kLookedAtBytes];
    size_t got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    if (got >= 4 && std::memcmp(head, "LASF", 4) == 0) return JobListKind::las;
    // A text job list has no NUL byte; every point file header has some.
    return std::memchr(head, 0, got) ? JobListKind::binary : JobListKind::text;
}

int names_point_file(const std::string& path) {
    if (has_extension(path, ".las") || has_extension(path, ".laz") || has_extension(path, ".bin")) return 1;
    return job_list_kind(path) == JobListKind::las;
}

std::string passed_over_reason(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return errno == ENOENT ? "no such file" : std::strerror(errno);
    if (S_ISDIR(info.st_mode)) return "a folder, not a point file";
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::strerror(errno);
    std::fclose(f);
    return "could not be opened";
}

}  // namespace vork_tool
