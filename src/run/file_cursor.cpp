// The run's walk over its point files. Every entry is counted, in the slice
// of a partial run or not, so that the partial can name the whole list it
// was cut from.
#include "run/file_cursor.h"

#include "base/fault.h"
#include "base/file_io.h"
#include "run/partial.h"
#include "run/run_state.h"

namespace vork {

PointFileCursor first_point_file(const VorkRunOptions* o) { return {o, 0, nullptr, nullptr, 0, 0}; }

EntryRead next_entry(RunState* state, PointFileCursor* cursor) {
    const VorkRunOptions* o = cursor->options;
    if (state->partial_in) {
        PartialEntry got = partial_next_entry(state, &cursor->path);
        cursor->shown = cursor->path;
        cursor->missing = got == PartialEntry::missing;
        if (got == PartialEntry::exhausted) return EntryRead::exhausted;
        return got == PartialEntry::failed ? EntryRead::failed : EntryRead::entry;
    }
    if (!o->joblist_path) {
        if (cursor->next_file >= o->point_file_count) return EntryRead::exhausted;
        cursor->path = cursor->shown = o->point_files[cursor->next_file++];
        return EntryRead::entry;
    }
    if (cursor->next_file >= state->jobs.count) return EntryRead::exhausted;
    const JobEntry* e = &state->jobs.entries[cursor->next_file++];
    cursor->shown = e->text;
    cursor->path = e->names_file ? e->text : nullptr;
    return EntryRead::entry;
}

NextFile open_next_point_file(RunState* state, PointFileCursor* cursor, RunStreams* streams) {
    for (;;) {
        EntryRead got = next_entry(state, cursor);
        if (got == EntryRead::exhausted) return NextFile::exhausted;
        if (got == EntryRead::failed) return NextFile::failed;
        state->status.now.file_number += 1;
        if (state->partial_in) {
            if (!cursor->missing) return NextFile::opened;
        } else {
            int64_t entry = cursor->entry++;
            if (state->partial_out) partial_note_entry(state->partial_out, cursor->shown);
            const VorkRunOptions* o = cursor->options;
            if (o->entry_slice && (entry < o->entry_from || entry >= o->entry_to)) continue;
            if (cursor->path) streams->point_file = vork_fopen(cursor->path, "rb");
            // A directory opens as a stream here but holds no points: it is
            // passed over like any path that names no readable file.
            if (streams->point_file && file_is_directory(streams->point_file)) close_quietly(&streams->point_file);
            if (streams->point_file) return NextFile::opened;
            if (state->partial_out && !partial_write_missing(state, cursor->shown)) return NextFile::failed;
        }
        emit_progress(&state->progress, "Can't find binary file %s\n", cursor->shown);
        if (!record_passed_over(state, cursor->shown) || !log_file(state, cursor->shown, FileStatus::kPassedOver))
            return NextFile::failed;
    }
}

}  // namespace vork
