// The options of a run as the library takes them: the host's record copied
// as far as its size reaches, every field checked before any file is
// touched, and the extra outputs and the requirement read from it.
#pragma once
#include "base/run_error.h"
#include "output/extra_outputs.h"
#include "vork.h"

namespace vork {

// The options as this library knows them: the host's record copied as far
// as its size reaches, the fields it does not know zero.
void read_options(const VorkRunOptions* options, VorkRunOptions* o);

// 1 when the options describe a run that may start; else 0 with the
// reason (VORK_ERROR_ARGUMENT).
int check_options(const VorkRunOptions* o, RunError* error);

// The extra outputs and the requirement the options ask for; every refusal
// comes before any file is touched. 0 with the reason.
int read_extra_request(const VorkRunOptions* o, ExtraRequest* request, RunError* error);

}  // namespace vork
