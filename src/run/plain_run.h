// vork_run with some of its speed paths switched to the straightforward
// paths they replace (PlainPath bits, base/plain_paths.h), for the tests
// that compare both. vork_run is this call with none.
#pragma once
#include <cstdint>

#include "base/plain_paths.h"
#include "vork.h"

namespace vork {

int32_t run_with_plain_paths(const VorkRunOptions* options, VorkRunResult* result, uint32_t plain_paths);

}  // namespace vork
