#include "output/temp_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/output_place.h"

namespace vork {

int write_text_output(const std::string& text, const char* path, const char* what, RunError* error) {
    OutputTemp temp;
    int ok = open_output_temp(path, &temp);
    if (ok) {
        ok = std::fwrite(text.data(), 1, text.size(), temp.file) == text.size();
        if (!ok) discard_output_temp(&temp);
    }
    ok = ok && commit_output_temp(&temp, path);
    if (!ok) return set_run_error(error, VORK_ERROR_OUTPUT, "cannot write %s '%s': %s", what, path, std::strerror(errno));
    return 1;
}

}  // namespace vork
