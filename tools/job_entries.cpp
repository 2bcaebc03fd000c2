// Reading a job list's entries outside a run (see job_entries.h).
#include "job_entries.h"

#include <cstdio>
#include <cstring>

#include "base/file_io.h"
#include "run/run_state.h"

namespace vork_tool {

JobEntries list_job_entries(const std::string& joblist, std::vector<std::string>* paths) {
    FILE* f = std::fopen(joblist.c_str(), "r");
    if (!f) return JobEntries::unreadable;
    if (!vork::file_is_regular(f)) {
        std::fclose(f);
        return JobEntries::not_regular;
    }
    vork::RunState reader;
    std::memset(&reader, 0, sizeof reader);
    vork::JobListRead got;
    while ((got = vork::next_point_file(&reader, f)) == vork::JobListRead::entry)
        paths->push_back(std::string(reader.binfilename.text, reader.binfilename.length));
    std::fclose(f);
    vork::free_token_buffer(&reader.textstring);
    vork::free_token_buffer(&reader.binfilename);
    return got == vork::JobListRead::exhausted ? JobEntries::read : JobEntries::unreadable;
}

}  // namespace vork_tool
