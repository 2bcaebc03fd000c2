// Replacing rename on every platform (see replace_file.h).
#include "replace_file.h"

#include <cerrno>
#include <cstdio>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace vork_tool {

int replace_file(const char* from, const char* to) {
#if defined(_WIN32)
    if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
    DWORD code = GetLastError();
    errno = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ? EACCES
            : code == ERROR_PATH_NOT_FOUND || code == ERROR_FILE_NOT_FOUND  ? ENOENT
            : code == ERROR_DISK_FULL                                         ? ENOSPC
                                                                              : EIO;
    return -1;
#else
    return std::rename(from, to);
#endif
}

}  // namespace vork_tool
