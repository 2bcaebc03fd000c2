// The HTML report's optional tables: the flightlines' line bias and the
// test against checkpoints. Each prints the record the summary file is
// written from, in the formats of the command's printed table, and is only
// called where the run computed it.
#pragma once

#include "output/check_outputs.h"
#include "output/html_page.h"
#include "output/html_report.h"
#include "output/summary_json.h"
#include "stats/line_bias.h"
#include "stats/pair_table.h"

namespace vork {

// The offsets with their standard errors (sorted by line number), the pair
// residuals and the lines that do not fit one offset. `pairs` is the pair
// table the residuals are indexed by.
void section_line_bias(HtmlText* h, const LineBias* bias, const PairTable* pairs);

// Per group n, mean, std, RMSEz, min, max, 95 % confidence and P95|dz|; the
// NVA/VVA verdicts with their limits; every checkpoint with its flag; the
// outliers and the warnings.
void section_checkpoints(HtmlText* h, const CheckReport* report);

// The banner of the checkpoint verdicts (for the check's own page).
void section_check_verdicts(HtmlText* h, const CheckReport* report);

// The rows of the checkpoint requirement (NVA, VVA) for a verdict table.
void check_requirement_rows(HtmlText* h, const CheckReport* report);

// 1 when the check was judged against a limit.
int check_judged(const CheckReport* report);

// The sections of the check's own page, in order.
void render_check_sections(HtmlText* h, const CheckHtmlInputs* in);

}  // namespace vork
