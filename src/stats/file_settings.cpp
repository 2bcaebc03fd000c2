// Per-file settings and the file's strip table.
#include "stats/file_settings.h"

#include <cstring>

#include "base/fault.h"
#include "base/numeric.h"

namespace vork {

int reset_file_settings(FileSettings* settings, int32_t max_edge_m, double cell_size_m,
                        float dz_limit_m) {
    settings->cell_size = cell_size_m;
    settings->square_size = 100.0;
    settings->max_edge_m = max_edge_m;
    settings->dz_limit = dz_limit_m;
    settings->strip_count = 0;
    return 1;
}

int32_t strip_index(const FileSettings* settings, int32_t line) {
    for (int32_t i = 0; i < settings->strip_count; ++i)
        if (settings->strip_ids[i] == line) return i;
    return -1;
}

int32_t add_strip(FileSettings* settings, int32_t line) {
    if (settings->strip_count == settings->strip_capacity) {
        if (settings->strip_capacity > INT32_MAX / 2) return -1;
        int32_t capacity = settings->strip_capacity ? settings->strip_capacity * 2 : 256;
        uint64_t bytes;
        if (!mul_size(static_cast<uint64_t>(capacity), sizeof(int32_t), &bytes)) return -1;
        void* grown = vork_realloc(settings->strip_ids, static_cast<size_t>(bytes));
        if (!grown) return -1;
        settings->strip_ids = static_cast<int32_t*>(grown);
        settings->strip_capacity = capacity;
    }
    settings->strip_ids[settings->strip_count] = line;
    return settings->strip_count++;
}

int mirror_strip_table(FileSettings* mirror, const FileSettings* settings) {
    std::memset(mirror, 0, sizeof *mirror);
    if (settings->strip_capacity == 0) return 1;
    uint64_t bytes;
    if (!mul_size(static_cast<uint64_t>(settings->strip_capacity), sizeof(int32_t), &bytes)) return 0;
    mirror->strip_ids = static_cast<int32_t*>(vork_malloc(static_cast<size_t>(bytes)));
    if (!mirror->strip_ids) return 0;
    mirror->strip_capacity = settings->strip_capacity;
    return 1;
}

void free_file_settings(FileSettings* settings) {
    vork_free(settings->strip_ids);
    settings->strip_ids = nullptr;
    settings->strip_capacity = 0;
    settings->strip_count = 0;
}

}  // namespace vork
