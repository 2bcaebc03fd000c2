// Reading a job list's entries outside a run (see job_entries.h).
#include "job_entries.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "base/file_io.h"
#include "run/job_list.h"

namespace vork_tool {

JobEntries list_job_entries(const std::string& joblist, std::vector<std::string>* paths) {
    // Looked at before it is opened: opening a FIFO would wait for its
    // writer, and closing it unread would lose what the writer sends.
    struct stat info;
    if (stat(joblist.c_str(), &info) != 0) return JobEntries::unreadable;
    if (!S_ISREG(info.st_mode)) return JobEntries::not_regular;
    FILE* f = std::fopen(joblist.c_str(), "r");
    if (!f) return JobEntries::unreadable;
    if (!vork::file_is_regular(f)) {
        std::fclose(f);
        return JobEntries::not_regular;
    }
    vork::JobListReader reader;
    std::memset(&reader, 0, sizeof reader);
    vork::JobListRead got;
    while ((got = vork::next_point_file(&reader, f)) == vork::JobListRead::entry)
        paths->push_back(std::string(reader.binfilename.text, reader.binfilename.length));
    std::fclose(f);
    vork::free_job_list_reader(&reader);
    return got == vork::JobListRead::exhausted ? JobEntries::read : JobEntries::unreadable;
}

}  // namespace vork_tool
