// Fuzz target: the checkpoint-file reader on arbitrary bytes. A file it
// accepts holds at least one checkpoint, every one with a non-empty id
// unique in the list and finite coordinates; a refused one leaves the list
// empty with a reason naming the file.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "points/checkpoint_read.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;  // fmemopen refuses an empty buffer
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!f) return 0;
    vork::CheckpointList list{};
    vork::RunError error{};
    int ok = vork::read_checkpoints(f, "fuzz.csv", &list, &error);
    std::fclose(f);
    if (!ok) {
        if (list.count != 0 || list.items || !std::strstr(error.text, "fuzz.csv")) std::abort();
        return 0;
    }
    if (list.count < 1) std::abort();
    for (int32_t k = 0; k < list.count; ++k) {
        const vork::Checkpoint* c = &list.items[k];
        if (!c->id[0] || !std::isfinite(c->x) || !std::isfinite(c->y) || !std::isfinite(c->z)) std::abort();
        for (int32_t j = 0; j < k; ++j)
            if (!std::strcmp(list.items[j].id, c->id)) std::abort();
    }
    vork::free_checkpoints(&list);
    return 0;
}
