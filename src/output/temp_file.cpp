#include "output/temp_file.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace vork {

FILE* open_unique_temp(std::string* name) {
    int fd = mkstemp(name->data());
    if (fd < 0) return nullptr;
    fchmod(fd, 0644);
    FILE* f = fdopen(fd, "wb");
    if (!f) close(fd), unlink(name->c_str());
    return f;
}

}  // namespace vork
#endif
