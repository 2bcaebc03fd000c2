// Which file a path names, for refusing an output that would overwrite an
// input, and the exclusive lock a run holds on its report. Paths are
// followed through symbolic links; a path that names no file yet is known
// by its folder and its last name, so two spellings of one new file match.
#pragma once
#include <cstdint>
#include <cstdio>

namespace vork {

struct FileIdentity {
    uint64_t device;
    uint64_t inode;
    int exists;          // 0: device and inode are the folder's
    char last_name[256]; // the path's last component when the file does not exist
};

enum class IdentityResult {
    known,      // `id` says which file the path names (or would name)
    unknown,    // neither the file nor its folder can be looked up
};

// Looks up the file `path` names, without opening it.
IdentityResult file_identity(const char* path, FileIdentity* id);

// 1 when both identities are known and name the same file.
int same_file(const FileIdentity* a, const FileIdentity* b);

enum class LockResult {
    locked,
    in_use,     // another run holds it
    failed,     // the lock could not be taken (errno says why)
};

// Takes an exclusive advisory lock on the open file, held until the stream is
// closed. Other streams of this process on the same file may still write to it.
LockResult lock_exclusive(FILE* stream);

// Cuts the open file to 0 bytes; 0 on failure (errno says why).
int truncate_stream(FILE* stream);

}  // namespace vork
