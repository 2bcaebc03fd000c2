// The point-file entries of a job list, read with the library's own reader,
// for the program's checks and for vork-mpi's hand-out of entries.
#pragma once
#include <string>
#include <vector>

namespace vork_tool {

enum class JobEntries {
    read,         // every entry is in `paths`
    not_regular,  // the job list is not a regular file (a pipe): it is left unread
    unreadable,   // it cannot be opened or read
};

// The paths of the entries of `joblist`, in order. A job list that is not a
// regular file is not read, so that the run still finds all of it.
JobEntries list_job_entries(const std::string& joblist, std::vector<std::string>* paths);

}  // namespace vork_tool
