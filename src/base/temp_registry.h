// The temporary files in the making, for removing them when the process is
// stopped by a signal (SIGINT, SIGTERM, SIGHUP). A signal handler can reach
// nothing but process-wide state, so this table is the one process-wide
// record of the library: fixed slots taken and released atomically, read by
// the handler with nothing but async-signal-safe calls (unlink, rmdir).
// After SIGKILL nothing runs: the README names the files to clean up then.
#pragma once
#include <cstdint>

namespace vork {

// Notes the temporary file `path` (copied). Returns the slot to release, or
// -1 when the path is too long or every slot is taken (the file is then
// only not removed after a signal).
int temp_register(const char* path);

// Notes the temporary folder `path`, holding the files "0", "1", ... up to
// the count set by temp_set_file_count: after a signal those files and the
// folder are removed. Returns the slot, or -1 as temp_register.
int temp_register_folder(const char* path);
void temp_set_file_count(int slot, int64_t count);

// The file or folder is done with (renamed into place or removed); -1 is
// ignored.
void temp_release(int slot);

// Removes every file and folder noted; async-signal-safe.
void remove_registered_temps();

// Has SIGINT, SIGTERM and SIGHUP (where the system has it) remove every
// temporary file noted and then end the process as the signal would. For
// programs; a library host keeps its own handlers.
void remove_temps_on_signals();

}  // namespace vork
