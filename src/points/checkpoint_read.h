// Checkpoint files as surveyors write them: one checkpoint a line (id,
// easting, northing, elevation and an optional land-cover group), comma,
// semicolon, tab or space separated, with an optional header naming the
// columns. Coordinates stay in the file's metres; nothing is dropped: a bad
// line or a repeated id refuses the whole file with its line number.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/run_error.h"

namespace vork {

struct Checkpoint {
    char* id;
    double x;       // easting, metres
    double y;       // northing, metres
    double z;       // elevation, metres
    char* group;    // land cover or NVA/VVA split; "" when the file has no group column
    int32_t line;   // line of the file (from 1); 0 for checkpoints given in memory
};

// More checkpoints than any survey sets; the limit keeps every table's size
// product far from overflow, also in a 32-bit process.
constexpr int32_t kMaxCheckpoints = 10000000;

struct CheckpointList {
    Checkpoint* items;
    int32_t count;
    int32_t capacity;
};

// Reads the checkpoints of `stream`, named `name` in messages. Returns 1,
// or 0 with the reason ("NAME: line N: ...") in `error` and the list empty.
int read_checkpoints(FILE* stream, const char* name, CheckpointList* list, RunError* error);

// Appends one checkpoint, copying its texts (group may be null). 1, or 0
// when memory is exhausted.
int add_checkpoint(CheckpointList* list, const char* id, double x, double y, double z, const char* group,
                   int32_t line);

// 0 with the reason when two checkpoints share an id (the later one named,
// with the line of the first where the file gave one); else 1.
int check_unique_ids(const CheckpointList* list, const char* name, RunError* error);

void free_checkpoints(CheckpointList* list);

}  // namespace vork
