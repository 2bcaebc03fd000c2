#include "output/temp_file.h"

#include <cerrno>
#include <cstring>

#include "base/fault.h"
#include "base/output_place.h"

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

namespace vork {

int write_text_output(const std::string& text, const char* path, const char* what, RunError* error) {
    char stem[kOutputPathSize];
    FILE* f = nullptr;
    std::string temp;
    if (output_temp_stem(path, stem, sizeof stem)) {
        temp = std::string(stem) + ".partial";
#ifdef _WIN32
        f = vork_fopen(temp.c_str(), "wb");
#else
        // A fresh name, so that no file of the user's is overwritten on the way.
        temp += "-XXXXXX";
        f = open_unique_temp(&temp);
#endif
    }
    if (!f) {
        set_run_error(error, VORK_ERROR_OUTPUT, "cannot write %s '%s': %s", what, path, std::strerror(errno));
        return 0;
    }
    int ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fclose(f) == 0 && ok;
    if (ok) ok = commit_output(temp.c_str(), path);
    if (!ok) {
        int saved = errno;
        std::remove(temp.c_str());
        set_run_error(error, VORK_ERROR_OUTPUT, "cannot write %s '%s': %s", what, path, std::strerror(saved));
    }
    return ok;
}

}  // namespace vork
