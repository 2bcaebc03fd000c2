// The sections of the HTML report, in their order: title, verdicts, survey,
// map, histogram, flightlines, pairs, then one section per optional table
// (each rendered only where the run computed it), gaps and settings.
#pragma once
#include <cstddef>

#include "output/html_map.h"
#include "output/html_page.h"
#include "output/html_report.h"

namespace vork {

// Appends every section. `map` is null when the run collected none. Returns
// 1, or 0 with the reason in `error`.
int render_sections(HtmlText* h, const HtmlInputs* in, const HtmlMap* map, RunError* error);

}  // namespace vork
