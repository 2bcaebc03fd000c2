// What a file given where a job list goes turns out to be, so that a LAS
// file, a point file or a folder in that place is refused with the form
// that takes it instead of being read as a list of no entries; and why a
// point file of a run was passed over.
#pragma once
#include <string>

namespace vork_tool {

enum class JobListKind {
    text,        // a job list, as far as its first bytes show
    las,         // begins with the LAS signature (LAS or LAZ)
    binary,      // holds NUL bytes: a point file or other binary data
    folder,
    not_checked, // missing, unreadable or not a regular file (a pipe): left to the run
};

// Looks at the first 4 KiB of a regular file only; a pipe is not read.
JobListKind job_list_kind(const std::string& path);

// 1 when `path` names a LAS, LAZ or point file by its extension or its
// LAS signature.
int names_point_file(const std::string& path);

// Why a run could not open `path`: "no such file", "a folder", or the
// system's reason.
std::string passed_over_reason(const std::string& path);

}  // namespace vork_tool
