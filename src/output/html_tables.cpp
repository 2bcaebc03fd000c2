// The line-bias and checkpoint sections of the HTML report. The figures are
// printed as "vork run --line-bias" and "vork check" print them ("%+.3f"
// offsets and residuals, "%.4f" checkpoint statistics), so every number
// reads here as it does in the command's table.
#include "output/html_tables.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace vork {

namespace {

// ---- line bias ----------------------------------------------------------

std::vector<const LineBiasLine*> lines_by_number(const LineBias* bias) {
    std::vector<const LineBiasLine*> lines;
    for (int32_t L = 0; L < bias->line_count; ++L) lines.push_back(&bias->lines[L]);
    std::stable_sort(lines.begin(), lines.end(),
                     [](const LineBiasLine* a, const LineBiasLine* b) { return a->line < b->line; });
    return lines;
}

void offset_rows(HtmlText* h, const std::vector<const LineBiasLine*>& lines, int blocks) {
    for (const LineBiasLine* b : lines) {
        if (!b->estimated) {
            html_format(h, "<tr class=\"empty\"><td class=\"n\">%d</td><td colspan=\"%d\" class=\"note\">not "
                           "estimated (no measured pair with another line)</td></tr>\n",
                        b->line, blocks > 1 ? 7 : 6);
            continue;
        }
        html_format(h, "<tr><td class=\"n\">%d</td><td class=\"n\">%s</td><td class=\"n\">%s</td><td>%s</td>",
                    b->line, number_text("%+.3f", b->offset_m).c_str(), number_text("%.3f", b->std_error_m).c_str(),
                    b->offset_m < 0.0 ? "below the block" : "above the block");
        if (blocks > 1) html_format(h, "<td class=\"n\">%d</td>", b->block + 1);
        html_format(h, "<td class=\"n\">%d</td><td class=\"n\">%lld</td><td>%s</td></tr>\n", b->pair_count,
                    static_cast<long long>(b->observations),
                    b->misfit ? "<span class=\"tag fail\">does not fit</span>" : "fits");
    }
}

void residual_rows(HtmlText* h, const LineBias* bias, const PairTable* pairs) {
    int32_t count = std::min(bias->pair_count, pairs ? pairs->count : 0);
    std::vector<int32_t> order;
    for (int32_t p = 0; p < count; ++p) order.push_back(p);
    std::stable_sort(order.begin(), order.end(), [pairs](int32_t x, int32_t y) {
        const PairEntry *a = &pairs->entries[x], *b = &pairs->entries[y];
        return a->point_line != b->point_line ? a->point_line < b->point_line : a->surface_line < b->surface_line;
    });
    for (int32_t p : order) {
        double residual = bias->residuals_m[p];
        if (std::isnan(residual)) continue;
        const PairEntry* e = &pairs->entries[p];
        int off = std::fabs(residual) > bias->tolerance_m;
        html_format(h, "<tr%s><td class=\"n\">%d</td><td class=\"n\">%d</td><td class=\"n\">%lld</td>"
                       "<td class=\"n\">%s</td><td class=\"n\">%s</td></tr>\n",
                    off ? " style=\"background:#fdeeee\"" : "", e->point_line, e->surface_line,
                    static_cast<long long>(e->accepted.observations),
                    number_text("%+.3f", pair_mean(&e->accepted)).c_str(), number_text("%+.3f", residual).c_str());
    }
}

void misfit_note(HtmlText* h, const std::vector<const LineBiasLine*>& lines) {
    std::string names;
    for (const LineBiasLine* b : lines)
        if (b->misfit) names += (names.empty() ? "" : ", ") + std::to_string(b->line);
    if (names.empty()) {
        html_raw(h, "<p id=\"line-bias-misfits\">Every pair fits one offset per line.</p>\n");
        return;
    }
    html_format(h, "<p id=\"line-bias-misfits\" style=\"color:#c0161a\">Lines whose pairs do not fit one offset (roll, pitch "
                   "or trajectory?): %s.</p>\n", names.c_str());
}

// ---- checkpoints --------------------------------------------------------

const char* check_verdict_class(CheckVerdict v) {
    switch (v) {
        case CheckVerdict::pass: return "pass";
        case CheckVerdict::fail: return "fail";
        case CheckVerdict::no_data: return "nodata";
        case CheckVerdict::not_judged: return "notjudged";
    }
    return "notjudged";
}

void check_tag(HtmlText* h, CheckVerdict v) {
    html_format(h, "<span class=\"tag %s\">%s</span>", check_verdict_class(v), check_verdict_name(v));
}

int judged(const CheckReport* r) {
    return r->requirement && (r->requirement->max_nva_rmse > 0.0 || r->requirement->max_vva_p95 > 0.0);
}

// One row of the statistics table; a set without checkpoints shows its
// count only, as the printed table does.
void figures_row(HtmlText* h, const char* name, const char* kind, const DzFigures* f, int combined) {
    html_raw(h, "<tr><td>");
    html_escaped(h, name);
    html_format(h, "</td><td>%s</td><td class=\"n\">%d</td>", kind, f->count);
    if (f->count == 0) {
        html_format(h, "<td colspan=\"%d\"></td></tr>\n", combined ? 8 : 7);
        return;
    }
    // The printed table shows the undefined deviation of one checkpoint as 0.
    double values[] = {f->mean, std::isnan(f->std_dev) ? 0.0 : f->std_dev, f->rmse, f->min, f->max, f->accuracy_95,
                       f->percentile_95, f->rmse_combined};
    int shown = combined ? 8 : 7;
    for (int k = 0; k < shown; ++k) html_format(h, "<td class=\"n\">%s</td>", number_text("%.4f", values[k]).c_str());
    html_raw(h, "</tr>\n");
}

void figures_table(HtmlText* h, const CheckReport* r) {
    int combined = r->checkpoint_rmse_m > 0.0;
    html_raw(h, "<table id=\"checkpoint-groups\">\n<thead><tr><th>Group</th><th>Cover</th><th class=\"n\">n</th>"
                "<th class=\"n\">Mean</th><th class=\"n\">Std</th><th class=\"n\">RMSEz</th><th class=\"n\">Min</th>"
                "<th class=\"n\">Max</th><th class=\"n\">95% conf</th><th class=\"n\">P95|dz|</th>");
    if (combined) html_raw(h, "<th class=\"n\">RMSEz+cp</th>");
    html_raw(h, "</tr></thead>\n<tbody>\n");
    for (int32_t g = 0; g < r->group_count; ++g)
        figures_row(h, r->groups[g].name, cover_kind_name(r->groups[g].kind), &r->groups[g].figures, combined);
    figures_row(h, "NVA", "non-vegetated", &r->nva, combined);
    figures_row(h, "VVA", "vegetated", &r->vva, combined);
    figures_row(h, "all", "", &r->overall, combined);
    html_raw(h, "</tbody>\n</table>\n<p class=\"note\">Metres; dz = lidar z &#8722; checkpoint z. 95% conf: "
                "1.96 &#215; RMSEz; P95|dz|: the 95th percentile of |dz|, linear between the closest ranks.");
    if (combined)
        html_format(h, " RMSEz+cp: combined with the checkpoints' own RMSEz of %s m.",
                    number_text("%.3f", r->checkpoint_rmse_m).c_str());
    html_raw(h, "</p>\n");
}

void requirement_rows(HtmlText* h, const CheckReport* r) {
    const CheckRequirement* q = r->requirement;
    int combined = r->checkpoint_rmse_m > 0.0;
    if (q->max_nva_rmse > 0.0) {
        html_format(h, "<tr><td>NVA RMSEz%s</td><td class=\"n\">&#8804; %s m</td><td class=\"n\">%s m</td><td>",
                    combined ? " (with the checkpoints' own)" : "", number_text("%.3f", q->max_nva_rmse).c_str(),
                    number_text("%.4f", combined ? r->nva.rmse_combined : r->nva.rmse).c_str());
        check_tag(h, r->nva_verdict);
        html_raw(h, "</td></tr>\n");
    }
    if (q->max_vva_p95 > 0.0) {
        html_format(h, "<tr><td>VVA 95th percentile of |dz|</td><td class=\"n\">&#8804; %s m</td>"
                       "<td class=\"n\">%s m</td><td>",
                    number_text("%.3f", q->max_vva_p95).c_str(), number_text("%.4f", r->vva.percentile_95).c_str());
        check_tag(h, r->vva_verdict);
        html_raw(h, "</td></tr>\n");
    }
}

void requirement_table(HtmlText* h, const CheckReport* r, const char* id) {
    html_format(h, "<table id=\"%s\">\n<thead><tr><th>Requirement</th><th class=\"n\">Limit</th>"
                "<th class=\"n\">Measured</th><th>Met</th></tr></thead>\n<tbody>\n", id);
    requirement_rows(h, r);
    html_raw(h, "</tbody>\n</table>\n");
}

void checkpoint_rows(HtmlText* h, const CheckReport* r) {
    html_raw(h, "<table id=\"checkpoint-table\">\n<thead><tr><th>Id</th><th class=\"n\">x</th><th class=\"n\">y</th>"
                "<th class=\"n\">z</th><th class=\"n\">Lidar z</th><th class=\"n\">dz</th><th>Group</th>"
                "<th>Flag</th></tr></thead>\n<tbody>\n");
    for (int32_t k = 0; k < r->row_count; ++k) {
        const CheckpointRow* row = &r->rows[k];
        html_raw(h, check_flag_counts(row->flag) ? "<tr><td>" : "<tr class=\"empty\"><td>");
        html_escaped(h, row->id);
        html_format(h, "</td><td class=\"n\">%s</td><td class=\"n\">%s</td><td class=\"n\">%s</td>",
                    number_text("%.3f", row->x).c_str(), number_text("%.3f", row->y).c_str(),
                    number_text("%.3f", row->z).c_str());
        if (row->has_lidar_z)
            html_format(h, "<td class=\"n\">%s</td><td class=\"n\">%s</td>", number_text("%.4f", row->lidar_z).c_str(),
                        number_text("%.4f", row->dz).c_str());
        else
            html_raw(h, "<td></td><td></td>");
        html_raw(h, "<td>");
        html_escaped(h, row->group);
        html_format(h, "</td><td>%s</td></tr>\n", check_flag_name(row->flag));
    }
    html_raw(h, "</tbody>\n</table>\n");
}

void outlier_list(HtmlText* h, const CheckReport* r) {
    if (r->outlier_count == 0) {
        html_raw(h, "<p id=\"checkpoint-outliers\">No outlier: every counted dz lies within 3 standard deviations "
                    "of its set's mean.</p>\n");
        return;
    }
    html_raw(h, "<h3>Outliers (beyond 3 standard deviations of their set; listed, not removed)</h3>\n"
                "<ul id=\"checkpoint-outliers\">\n");
    for (int32_t k = 0; k < r->outlier_count; ++k) {
        const CheckpointRow* row = &r->rows[r->outliers[k]];
        html_raw(h, "<li><code>");
        html_escaped(h, row->id);
        html_format(h, "</code> dz %s m</li>\n", number_text("%+.4f", row->dz).c_str());
    }
    html_raw(h, "</ul>\n");
}

void warning_list(HtmlText* h, const char* warnings) {
    if (!warnings || !*warnings) return;
    html_raw(h, "<h3>Warnings</h3>\n<ul id=\"checkpoint-warnings\">\n");
    for (const char* w = warnings; *w;) {
        const char* end = std::strchr(w, '\n');
        std::string line(w, end ? static_cast<size_t>(end - w) : std::strlen(w));
        w += line.size() + (end ? 1 : 0);
        html_raw(h, "<li>");
        html_escaped(h, line.c_str());
        html_raw(h, "</li>\n");
    }
    html_raw(h, "</ul>\n");
}

// ---- the check's own page -----------------------------------------------

void fact(HtmlText* h, const char* name, const char* text) {
    html_format(h, "<dt>%s</dt><dd>", name);
    html_escaped(h, text);
    html_raw(h, "</dd>\n");
}

void check_title(HtmlText* h, const CheckHtmlInputs* in) {
    html_raw(h, "<header>\n<h1>Vertical accuracy against checkpoints: ");
    html_escaped(h, in->title);
    html_raw(h, "</h1>\n<dl class=\"facts\">\n");
    fact(h, "Date", in->date);
    fact(h, "vork version", in->report->version);
    if (in->command_line) {
        html_raw(h, "<dt>Command</dt><dd><code>");
        html_escaped(h, in->command_line);
        html_raw(h, "</code></dd>\n");
    }
    html_raw(h, "</dl>\n</header>\n");
}

void check_survey(HtmlText* h, const CheckReport* r) {
    int64_t points = 0;
    for (int32_t k = 0; k < r->file_count; ++k) points += r->files[k].points;
    html_raw(h, "<section id=\"survey\">\n<h2>Survey</h2>\n<dl class=\"facts\">\n");
    html_format(h, "<dt>Point files</dt><dd>%d</dd>\n<dt>Points read</dt><dd>%lld</dd>\n", r->file_count,
                static_cast<long long>(points));
    if (r->checkpoints_path) fact(h, "Checkpoint file", r->checkpoints_path);
    html_format(h, "<dt>Checkpoints</dt><dd>%d</dd>\n</dl>\n", r->row_count);
    html_raw(h, "<table id=\"check-files\">\n<thead><tr><th>Point file</th><th class=\"n\">Points</th></tr></thead>"
                "\n<tbody>\n");
    for (int32_t k = 0; k < r->file_count; ++k) {
        html_raw(h, "<tr><td><code>");
        html_escaped(h, r->files[k].path);
        html_format(h, "</code></td><td class=\"n\">%lld</td></tr>\n", static_cast<long long>(r->files[k].points));
    }
    html_raw(h, "</tbody>\n</table>\n</section>\n");
}

void check_settings(HtmlText* h, const CheckReport* r) {
    std::string classes;
    for (int32_t k = 0; k < r->class_count; ++k) classes += (k ? ", " : "") + std::to_string(r->classes[k]);
    html_raw(h, "<section id=\"settings\">\n<h2>Settings</h2>\n<dl class=\"facts\">\n");
    html_format(h, "<dt>Classes</dt><dd>%s</dd>\n", classes.empty() ? "none" : classes.c_str());
    html_format(h, "<dt>Max edge</dt><dd>%s m (%s)</dd>\n", number_text("%.3f", r->max_edge_m).c_str(),
                r->max_edge_given ? "given" : "3 &#215; nominal spacing");
    html_format(h, "<dt>Band around a square</dt><dd>%s m</dd>\n", shortest_text(r->band_m).c_str());
    html_format(h, "<dt>Checkpoints' own RMSEz</dt><dd>%s</dd>\n",
                r->checkpoint_rmse_m > 0.0 ? (shortest_text(r->checkpoint_rmse_m) + " m").c_str() : "not given");
    const CheckRequirement* q = r->requirement;
    html_raw(h, "<dt>Requirement</dt><dd>");
    if (!judged(r)) {
        html_raw(h, "none");
    } else {
        if (q->level[0]) {
            html_escaped(h, q->level);
            html_raw(h, ": ");
        }
        html_format(h, "NVA RMSEz %s, VVA P95|dz| %s",
                    q->max_nva_rmse > 0.0 ? ("&#8804; " + number_text("%.3f", q->max_nva_rmse) + " m").c_str()
                                          : "not limited",
                    q->max_vva_p95 > 0.0 ? ("&#8804; " + number_text("%.3f", q->max_vva_p95) + " m").c_str()
                                         : "not limited");
    }
    html_raw(h, "</dd>\n</dl>\n</section>\n");
}

}  // namespace

void section_line_bias(HtmlText* h, const LineBias* bias, const PairTable* pairs) {
    std::vector<const LineBiasLine*> lines = lines_by_number(bias);
    int blocks = bias->block_count;
    html_raw(h, "<section id=\"line-bias\" class=\"page\">\n<h2>Line bias</h2>\n");
    html_format(h, "<p class=\"note\">Each flightline's height offset against the block of lines it overlaps "
                   "(metres, &#177; its standard error), by weighted least squares from the pairs' accepted means; "
                   "the offsets of a block sum to zero. &#963; per difference %s m, tolerance of a pair's residual "
                   "%s m.</p>\n",
                std::isnan(bias->sigma_m) ? "unknown" : number_text("%.4f", bias->sigma_m).c_str(),
                shortest_text(bias->tolerance_m).c_str());
    html_raw(h, "<table id=\"line-bias-table\">\n<thead><tr><th class=\"n\">Flightline</th><th class=\"n\">Offset</th>"
                "<th class=\"n\">&#177;</th><th>Against the block</th>");
    if (blocks > 1) html_raw(h, "<th class=\"n\">Block</th>");
    html_raw(h, "<th class=\"n\">Pairs</th><th class=\"n\">Observations</th><th>One offset</th></tr></thead>\n"
                "<tbody>\n");
    offset_rows(h, lines, blocks);
    html_raw(h, "</tbody>\n</table>\n");
    misfit_note(h, lines);
    html_raw(h, "<h3>Pair residuals</h3>\n<p class=\"note\">Mean dz of the points of LINE on the surface of ON minus "
                "the difference of their offsets (metres).</p>\n<table id=\"line-bias-residuals\">\n<thead><tr>"
                "<th class=\"n\">Line</th><th class=\"n\">On</th><th class=\"n\">Accepted</th><th class=\"n\">Mean</th>"
                "<th class=\"n\">Residual</th></tr></thead>\n<tbody>\n");
    residual_rows(h, bias, pairs);
    html_raw(h, "</tbody>\n</table>\n</section>\n");
}

void section_checkpoints(HtmlText* h, const CheckReport* r) {
    const int32_t* f = r->flag_counts;
    html_raw(h, "<section id=\"checkpoints\" class=\"page\">\n<h2>Checkpoints</h2>\n");
    html_format(h, "<p>%d checkpoints: %d measured (%d on a vertex, %d on an edge); %d outside, %d in a gap, %d under "
                   "a long edge. Max edge %s m (%s)",
                r->row_count, f[0] + f[1] + f[2], f[1], f[2], f[3], f[4], f[5], number_text("%.3f", r->max_edge_m).c_str(),
                r->max_edge_given ? "given" : "3 &#215; nominal spacing");
    if (!std::isnan(r->nominal_spacing_m))
        html_format(h, ", nominal spacing %s m", number_text("%.3f", r->nominal_spacing_m).c_str());
    html_raw(h, ".</p>\n");
    figures_table(h, r);
    if (judged(r)) requirement_table(h, r, "checkpoint-verdicts");
    outlier_list(h, r);
    warning_list(h, r->warnings);
    checkpoint_rows(h, r);
    html_raw(h, "</section>\n");
}

void render_check_sections(HtmlText* h, const CheckHtmlInputs* in) {
    const CheckReport* r = in->report;
    check_title(h, in);
    section_check_verdicts(h, r);
    check_survey(h, r);
    section_checkpoints(h, r);
    check_settings(h, r);
}

void section_check_verdicts(HtmlText* h, const CheckReport* r) {
    if (!judged(r)) {
        html_raw(h, "<section id=\"verdicts\" class=\"banner notjudged\">\n<h2>Verdict: not judged</h2>\n<p>No "
                    "requirement was given (<code>--require</code>, <code>--max-nva</code> or <code>--max-vva</code>)."
                    "</p>\n</section>\n");
        return;
    }
    const char* level = r->requirement->level;
    html_format(h, "<section id=\"verdicts\" class=\"banner %s\">\n<h2>Verdict: %s &#8212; %s",
                check_verdict_class(r->verdict),
                r->verdict == CheckVerdict::pass ? "PASS" : r->verdict == CheckVerdict::fail ? "FAIL" : "NO DATA",
                level[0] ? "quality level " : "explicit limits");
    html_escaped(h, level);
    html_raw(h, "</h2>\n");
    requirement_table(h, r, "verdict-table");
    html_raw(h, "</section>\n");
}

void check_requirement_rows(HtmlText* h, const CheckReport* report) { requirement_rows(h, report); }

int check_judged(const CheckReport* report) { return judged(report); }

}  // namespace vork
