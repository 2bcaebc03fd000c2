// The sections of the HTML report. Each prints one part of the summary
// record in the formats of the text report ("%.3f" metres, "%d" counts) and
// of the pair table ("%+.3f" means and maxima), so a figure here reads as it
// does there, digit for digit.
#include "output/html_sections.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/numeric.h"
#include "output/html_tables.h"
#include "output/run_log.h"
#include "output/verdict.h"
#include "stats/pair_table.h"
#include "stats/run_summary.h"

namespace vork {

namespace {

// Flightlines up to which the pair matrix is drawn as a grid of cells; a
// larger run lists its pairs in the table below the matrix's place.
constexpr int32_t kMatrixMaxLines = 60;

const char* verdict_class(Verdict v) {
    switch (v) {
        case Verdict::kPass: return "pass";
        case Verdict::kFail: return "fail";
        case Verdict::kNoData: return "nodata";
        case Verdict::kNotJudged: return "notjudged";
    }
    return "notjudged";
}

void verdict_tag(HtmlText* h, Verdict v) {
    html_format(h, "<span class=\"tag %s\">%s</span>", verdict_class(v), verdict_name(v));
}

void fact(HtmlText* h, const char* name, const char* escaped_value) {
    html_format(h, "<dt>%s</dt><dd>", name);
    html_escaped(h, escaped_value);
    html_raw(h, "</dd>\n");
}

void fact_markup(HtmlText* h, const char* name, const std::string& markup) {
    html_format(h, "<dt>%s</dt><dd>%s</dd>\n", name, markup.c_str());
}

std::string metres(double value) { return number_text("%.3f", value) + " m"; }

// Counts as the report prints them ("%d"), without digit groups.
std::string count_text(int64_t value) { return std::to_string(value); }

// ---- title --------------------------------------------------------------

void section_title(HtmlText* h, const HtmlInputs* in) {
    html_raw(h, "<header>\n<h1>Flightline overlap QC: ");
    html_escaped(h, in->title);
    html_raw(h, "</h1>\n<dl class=\"facts\">\n");
    fact(h, "Date", in->date);
    fact(h, "vork version", in->run->version);
    if (in->command_line) {
        html_raw(h, "<dt>Command</dt><dd><code>");
        html_escaped(h, in->command_line);
        html_raw(h, "</code></dd>\n");
    }
    fact(h, "Outcome", in->run->outcome);
    if (in->source_note) fact(h, "Figures from", in->source_note);
    html_raw(h, "</dl>\n</header>\n");
}

// ---- verdicts -----------------------------------------------------------

struct Tally {
    int32_t judged, passed;
};

Tally tally(const Verdict* verdicts, int32_t count) {
    Tally t = {0, 0};
    for (int32_t i = 0; i < count; ++i) {
        if (verdicts[i] == Verdict::kPass || verdicts[i] == Verdict::kFail) ++t.judged;
        if (verdicts[i] == Verdict::kPass) ++t.passed;
    }
    return t;
}

void requirement_row(HtmlText* h, const char* what, const std::string& limit, const std::string& measured,
                     Verdict v) {
    html_format(h, "<tr><td>%s</td><td class=\"n\">%s</td><td class=\"n\">%s</td><td>", what, limit.c_str(),
                measured.c_str());
    verdict_tag(h, v);
    html_raw(h, "</td></tr>\n");
}

Verdict judge_one_limit(const SummaryInputs* run, double max_rms, double max_abs) {
    Requirement one = *run->requirement;
    one.max_rms_m = max_rms;
    one.max_abs_m = max_abs;
    return judge(&one, run->summary->observations, run->summary->rms, run->summary->max_dz);
}

Verdict tally_verdict(Tally t) {
    return t.judged == 0 ? Verdict::kNoData : t.passed == t.judged ? Verdict::kPass : Verdict::kFail;
}

// The survey's verdict with the checkpoints' joined in: a failure of either
// fails it, and it passes only when both pass.
Verdict with_checkpoints(Verdict run, CheckVerdict check) {
    if (run == Verdict::kFail || check == CheckVerdict::fail) return Verdict::kFail;
    if (run == Verdict::kPass && check == CheckVerdict::pass) return Verdict::kPass;
    return Verdict::kNoData;
}

void section_verdicts(HtmlText* h, const HtmlInputs* in) {
    const SummaryInputs* run = in->run;
    const Requirement* r = run->requirement;
    int active = r && r->active;
    Verdict overall = active ? run->verdicts->overall : Verdict::kNotJudged;
    int checked = active && in->checks && check_judged(in->checks);
    if (checked) overall = with_checkpoints(overall, in->checks->verdict);
    html_format(h, "<section id=\"verdicts\" class=\"banner %s\">\n<h2>Verdict: ", verdict_class(overall));
    if (!active) {
        html_raw(h, "not judged</h2>\n<p>No requirement was given (<code>--require</code>, <code>--max-rms</code> "
                    "or <code>--max-abs</code>).</p>\n</section>\n");
        return;
    }
    html_format(h, "%s", overall == Verdict::kPass ? "PASS" : overall == Verdict::kFail ? "FAIL" : "NO DATA");
    html_raw(h, r->class_name[0] ? " &#8212; requirement " : " &#8212; explicit limits");
    if (r->class_name[0]) html_escaped(h, r->class_name);
    html_raw(h, "</h2>\n<table>\n<thead><tr><th>Requirement</th><th class=\"n\">Limit</th>"
                "<th class=\"n\">Measured</th><th>Met</th></tr></thead>\n<tbody>\n");
    const RunSummary* s = run->summary;
    const double inf = HUGE_VAL;
    if (std::isfinite(r->max_rms_m))
        requirement_row(h, "Global RMS(dZ)", "&#8804; " + metres(r->max_rms_m), metres(s->rms),
                        judge_one_limit(run, r->max_rms_m, inf));
    if (std::isfinite(r->max_abs_m))
        requirement_row(h, "Global largest |dz|", "&#8804; " + metres(r->max_abs_m), metres(std::fabs(s->max_dz)),
                        judge_one_limit(run, inf, r->max_abs_m));
    Tally lines = tally(run->verdicts->lines, run->verdicts->line_count);
    Tally pairs = tally(run->verdicts->pairs, run->verdicts->pair_count);
    requirement_row(h, "Every flightline within the limits", std::to_string(lines.judged) + " judged",
                    std::to_string(lines.passed) + " pass", tally_verdict(lines));
    requirement_row(h, "Every flightline pair within the limits", std::to_string(pairs.judged) + " judged",
                    std::to_string(pairs.passed) + " pass", tally_verdict(pairs));
    if (checked) check_requirement_rows(h, in->checks);
    html_raw(h, "</tbody>\n</table>\n</section>\n");
}

// ---- survey -------------------------------------------------------------

struct FileTotals {
    int32_t named, read, passed_over;
    int64_t points;
    int64_t squares, compared, small, dropped;
};

FileTotals file_totals(const RunFileLog* log) {
    FileTotals t = {};
    for (int32_t i = 0; log && i < log->count; ++i) {
        const FileRecord* f = &log->files[i];
        ++t.named;
        if (f->status == FileStatus::kPassedOver) {
            ++t.passed_over;
            continue;
        }
        ++t.read;
        t.points += f->points;
        t.squares += f->squares;
        t.compared += f->squares_compared;
        t.small += f->squares_passed_over;
        t.dropped += f->squares_dropped;
    }
    return t;
}

// The name a WKT text gives its system: its first quoted string.
std::string wkt_name(const char* wkt) {
    const char* a = std::strchr(wkt, '"');
    const char* b = a ? std::strchr(a + 1, '"') : nullptr;
    return b ? std::string(a + 1, b) : std::string();
}

void crs_fact(HtmlText* h, const HtmlInputs* in) {
    html_raw(h, "<dt>Coordinate system</dt><dd>");
    if (!in->crs || !*in->crs) {
        html_raw(h, "none declared");
        if (in->crs_note && *in->crs_note) {
            html_raw(h, " (");
            html_escaped(h, in->crs_note);
            html_raw(h, ")");
        }
    } else if (std::strncmp(in->crs, "EPSG:", 5) == 0) {
        html_escaped(h, in->crs);
    } else {
        std::string name = wkt_name(in->crs);
        html_escaped(h, name.empty() ? "WKT" : name.c_str());
        html_raw(h, "<div class=\"mono note\">");
        html_escaped(h, in->crs);
        html_raw(h, "</div>");
    }
    html_raw(h, "</dd>\n");
}

void section_survey(HtmlText* h, const HtmlInputs* in, const HtmlMap* map) {
    const SummaryInputs* run = in->run;
    FileTotals t = file_totals(run->files);
    html_raw(h, "<section id=\"survey\">\n<h2>Survey</h2>\n<dl class=\"facts\">\n");
    std::string files = count_text(t.named) + " named, " + count_text(t.read) + " read";
    if (t.passed_over > 0) files += ", " + count_text(t.passed_over) + " passed over";
    fact_markup(h, "Point files", files);
    fact_markup(h, "Points", count_text(t.points));
    fact_markup(h, "Flightlines", count_text(run->summary->line_count));
    fact_markup(h, "Squares of 100 m", count_text(t.squares) + " holding points (" +
                                           number_text("%.2f", int64_to_double(t.squares) / 100.0) +
                                           " km&#178;), " + count_text(t.compared) + " compared");
    if (map) {
        double cell = run->cell_size_m;
        fact_markup(h, "Sub-areas with data",
                    count_text(map->sub_areas) + " of " + shortest_text(cell) + " m (about " +
                        number_text("%.3f", int64_to_double(map->sub_areas) * cell * cell / 1e6) + " km&#178;)");
    }
    fact_markup(h, "Observations", count_text(run->summary->observations));
    crs_fact(h, in);
    html_raw(h, "</dl>\n</section>\n");
}

// ---- map ----------------------------------------------------------------

// A round length (1, 2 or 5 times a power of ten) of at most `at_most`.
double round_length(double at_most) {
    if (!(at_most > 0)) return 0;
    double p = std::pow(10.0, std::floor(std::log10(at_most)));
    for (double m : {5.0, 2.0, 1.0})
        if (m * p <= at_most) return m * p;
    return p;
}

std::string length_text(double m) {
    return m >= 1000 ? shortest_text(m / 1000) + " km" : shortest_text(m) + " m";
}

void map_overlay(HtmlText* h, const HtmlMap* map, int32_t width, int32_t height, int32_t block) {
    double metres_per_px = map->pixel_m * map->factor / block;
    double bar_m = round_length(width * metres_per_px / 4.0);
    double bar_px = bar_m / metres_per_px;
    double u = std::max(width, height) / 800.0;  // overlay units scale with the image
    if (u < 0.25) u = 0.25;
    html_format(h, "<svg viewBox=\"0 0 %d %d\" preserveAspectRatio=\"none\" role=\"img\" "
                   "aria-label=\"scale bar and north arrow\">\n", width, height);
    double x = 12 * u, y = height - 14 * u;
    html_format(h, "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#fff\" "
                   "fill-opacity=\"0.85\"/>\n", x - 6 * u, y - 24 * u, bar_px + 12 * u + 60 * u, 32 * u);
    html_format(h, "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#222\"/>\n", x, y - 6 * u,
                bar_px / 2, 6 * u);
    html_format(h, "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#fff\" stroke=\"#222\" "
                   "stroke-width=\"%.2f\"/>\n", x + bar_px / 2, y - 6 * u, bar_px / 2, 6 * u, u);
    html_format(h, "<text x=\"%.1f\" y=\"%.1f\" font-size=\"%.1f\" font-family=\"sans-serif\">0</text>\n", x,
                y - 10 * u, 12 * u);
    html_format(h, "<text x=\"%.1f\" y=\"%.1f\" font-size=\"%.1f\" font-family=\"sans-serif\" "
                   "text-anchor=\"middle\">%s</text>\n", x + bar_px, y - 10 * u, 12 * u, length_text(bar_m).c_str());
    double nx = width - 26 * u, ny = 14 * u;
    html_format(h, "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#fff\" fill-opacity=\"0.85\"/>\n",
                nx - 14 * u, ny - 6 * u, 28 * u, 50 * u);
    html_format(h, "<path d=\"M%.1f %.1f L%.1f %.1f L%.1f %.1f L%.1f %.1f Z\" fill=\"#222\"/>\n", nx, ny, nx + 9 * u,
                ny + 26 * u, nx, ny + 20 * u, nx - 9 * u, ny + 26 * u);
    html_format(h, "<text x=\"%.1f\" y=\"%.1f\" font-size=\"%.1f\" font-family=\"sans-serif\" font-weight=\"bold\" "
                   "text-anchor=\"middle\">N</text>\n", nx, ny + 40 * u, 13 * u);
    html_raw(h, "</svg>\n");
}

void map_legend(HtmlText* h, double limit_m) {
    const char* colours[3] = {"#1a9641", "#ffd92f", "#d7191c"};
    std::string a = metres(limit_m), b = metres(2.0 * limit_m);
    std::string labels[3] = {"RMS(dZ) &#8804; " + a, a + " &lt; RMS(dZ) &#8804; " + b, "RMS(dZ) &gt; " + b};
    html_raw(h, "<div class=\"legend\">");
    for (int k = 0; k < 3; ++k)
        html_format(h, "<span><span class=\"sw\" style=\"background:%s\"></span>%s</span>", colours[k],
                    labels[k].c_str());
    html_raw(h, "<span><span class=\"sw\"></span>no data</span></div>\n");
}

int section_map(HtmlText* h, const HtmlInputs* in, const HtmlMap* map, RunError* error) {
    html_raw(h, "<section id=\"map\" class=\"page\">\n<h2>Separation map</h2>\n");
    if (!map || map->columns == 0) {
        html_raw(h, "<p>No sub-area received a height difference: there is nothing to map.</p>\n</section>\n");
        return 1;
    }
    std::string png;
    if (!html_map_png(map, in->separation_limit_m, &png, error)) return 0;
    int32_t block = html_map_block(map);
    int32_t width = map->columns * block, height = map->rows * block;
    html_format(h, "<figure style=\"margin:0\">\n<div class=\"mapbox\">\n<img width=\"%d\" height=\"%d\" "
                   "alt=\"separation map\" src=\"data:image/png;base64,", width, height);
    base64_append(png, &h->out);
    html_raw(h, "\">\n");
    map_overlay(h, map, width, height, block);
    html_raw(h, "</div>\n");
    map_legend(h, in->separation_limit_m);
    double side = map->pixel_m * map->factor;
    html_format(h, "<figcaption class=\"note\">Sub-area RMS(dZ) against the separation limit of %s, "
                   "north up (grid north of the coordinate system). West edge x = %s m, north edge y = %s m; "
                   "one map pixel is %s m &#215; %s m",
                metres(in->separation_limit_m).c_str(), number_text("%.3f", map->min_x_m).c_str(),
                number_text("%.3f", map->max_y_m).c_str(), shortest_text(side).c_str(), shortest_text(side).c_str());
    if (map->factor > 1)
        html_format(h, ", %d &#215; %d cells of the regular grid combined from their sums (the map's long side is "
                       "kept within %d pixels; the GeoTIFF holds every cell)",
                    map->factor, map->factor, kHtmlMapMaxSide);
    html_raw(h, in->map_from_grid_file ? ". Values from the grid file (rounded to the millimetre).</figcaption>\n"
                                       : ".</figcaption>\n");
    html_raw(h, "</figure>\n</section>\n");
    return 1;
}

// ---- histogram ----------------------------------------------------------

int32_t histogram_span(const RunSummary* s) {
    int32_t last = 0;
    for (int b = 0; b < kHistogramBins; ++b)
        if (s->histogram[b] > 0) last = b + 1;
    for (int k = 0; k < kLevelCount; ++k)
        if (s->levels[k] + 1 > last) last = s->levels[k] + 1;
    if (last < 20) last = 20;
    last = (last + 9) / 10 * 10;
    return last > kHistogramBins ? kHistogramBins : last;
}

void histogram_svg(HtmlText* h, const RunSummary* s) {
    const double W = 860, H = 280, left = 56, right = 16, top = 16, bottom = 40;
    double pw = W - left - right, ph = H - top - bottom;
    int32_t span = histogram_span(s);
    double bw = pw / span;
    double largest = s->largest_bin > 0 ? s->largest_bin : 1;
    html_format(h, "<svg viewBox=\"0 0 %.0f %.0f\" width=\"100%%\" role=\"img\" aria-label=\"RMS histogram\" "
                   "font-family=\"sans-serif\" font-size=\"11\">\n", W, H);
    html_format(h, "<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" fill=\"#fafafa\" stroke=\"#999\"/>\n",
                left, top, pw, ph);
    for (int32_t b = 0; b < span; ++b) {
        if (s->histogram[b] <= 0) continue;
        double bh = s->histogram[b] / largest * ph;
        html_format(h, "<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"#31688e\"/>\n",
                    left + b * bw, top + ph - bh, bw > 1.5 ? bw - 0.5 : bw, bh);
    }
    double step = round_length(span / 8.0);
    if (step < 1) step = 1;
    for (double mm = 0; mm <= span; mm += step)
        html_format(h, "<line x1=\"%.2f\" x2=\"%.2f\" y1=\"%.0f\" y2=\"%.0f\" stroke=\"#666\"/><text x=\"%.2f\" "
                       "y=\"%.0f\" text-anchor=\"middle\">%.0f</text>\n",
                    left + mm * bw, left + mm * bw, top + ph, top + ph + 4, left + mm * bw, top + ph + 16, mm);
    html_format(h, "<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"middle\">sub-area RMS(dZ) [mm]</text>\n",
                left + pw / 2, H - 6);
    html_format(h, "<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"end\">%d</text><text x=\"%.0f\" y=\"%.0f\" "
                   "text-anchor=\"end\">0</text>\n", left - 4, top + 8, s->largest_bin, left - 4, top + ph);
    html_format(h, "<text x=\"14\" y=\"%.0f\" transform=\"rotate(-90 14 %.0f)\" text-anchor=\"middle\">"
                   "sub-areas</text>\n", top + ph / 2, top + ph / 2);
    for (int k = 0; k < kLevelCount; ++k) {
        if (s->levels[k] < 0) continue;
        double x = left + s->levels[k] * bw;
        html_format(h, "<line x1=\"%.2f\" x2=\"%.2f\" y1=\"%.0f\" y2=\"%.0f\" stroke=\"#222\" stroke-width=\"1.2\" "
                       "stroke-dasharray=\"4 3\"/><text x=\"%.2f\" y=\"%.0f\" fill=\"#222\">%d %%</text>\n",
                    x, x, top, top + ph, x + 3, top + 12 + 12 * k, kLevelPercents[k]);
    }
    html_raw(h, "</svg>\n");
}

void section_histogram(HtmlText* h, const HtmlInputs* in) {
    const RunSummary* s = in->run->summary;
    html_raw(h, "<section id=\"histogram\" class=\"page\">\n<h2>RMS histogram</h2>\n");
    html_format(h, "<p>%s sub-areas in bins of 1 mm; the largest bin holds %s.</p>\n",
                count_text(s->histogram_total).c_str(), count_text(s->largest_bin).c_str());
    if (s->histogram_total > 0) histogram_svg(h, s);
    int32_t span = histogram_span(s);
    int64_t beyond = 0;
    for (int b = span; b < kHistogramBins; ++b) beyond += s->histogram[b];
    if (beyond > 0)
        html_format(h, "<p class=\"note\">%s sub-areas have an RMS of %d mm or more and lie beyond the chart.</p>\n",
                    count_text(beyond).c_str(), span);
    html_raw(h, "<h3>RMS percentage</h3>\n<table>\n<thead><tr><th class=\"n\">Share of sub-areas</th>"
                "<th class=\"n\">RMS below</th></tr></thead>\n<tbody>\n");
    for (int k = 0; k < kLevelCount; ++k)
        html_format(h, "<tr><td class=\"n\">%d %%</td><td class=\"n\">%d mm</td></tr>\n", kLevelPercents[k],
                    s->levels[k]);
    html_raw(h, "</tbody>\n</table>\n");
    if (s->histogram_total == 0) html_raw(h, "<p class=\"note\">No sub-area has data: every level is -1.</p>\n");
    html_raw(h, "</section>\n");
}

// ---- flightlines --------------------------------------------------------

void magnitude_bar(HtmlText* h, double value, double largest) {
    double t = largest > 0 ? value / largest : 0;
    html_format(h, "<td><span class=\"track\"><span class=\"bar\" style=\"left:0;width:%.1f%%;background:%s\">"
                   "</span></span></td>", 100.0 * t, scale_colour(t).c_str());
}

void signed_bar(HtmlText* h, double value, double largest) {
    double t = largest > 0 ? std::fabs(value) / largest : 0;
    double w = 50.0 * t;
    html_format(h, "<td><span class=\"track\"><span class=\"bar\" style=\"left:%.1f%%;width:%.1f%%;"
                   "background:%s\"></span><span class=\"axis\"></span></span></td>",
                value < 0 ? 50.0 - w : 50.0, w, value < 0 ? "#3e4989" : "#35b779");
}

void section_flightlines(HtmlText* h, const HtmlInputs* in) {
    const RunSummary* s = in->run->summary;
    const RunVerdicts* v = in->run->verdicts;
    double largest_rms = 0, largest_mean = 0;
    for (int32_t L = 0; L < s->line_count; ++L) {
        largest_rms = std::max(largest_rms, s->lines[L].rms);
        largest_mean = std::max(largest_mean, std::fabs(s->lines[L].mean));
    }
    html_raw(h, "<section id=\"flightlines\" class=\"page\">\n<h2>Flightline statistics</h2>\n");
    html_raw(h, "<p class=\"note\">Differences of each flightline's points against the other flightlines' "
                "surfaces (metres); a positive mean: the line lies above the others.</p>\n");
    html_raw(h, "<table id=\"flightline-table\">\n<thead><tr><th class=\"n\">Flightline</th>"
                "<th class=\"n\">Observations</th><th class=\"n\">Mean (m)</th><th>Mean</th>"
                "<th class=\"n\">RMS(dZ) (m)</th><th>RMS(dZ)</th><th class=\"n\">Max (m)</th><th>Verdict</th>"
                "</tr></thead>\n<tbody>\n");
    for (int32_t L = 0; L < s->line_count; ++L) {
        const LineSummary* line = &s->lines[L];
        if (line->observations <= 0) {
            html_format(h, "<tr class=\"empty\"><td class=\"n\">%d</td><td class=\"n\">0</td><td colspan=\"6\" "
                           "class=\"note\">no observations (not in the report)</td></tr>\n", line->line);
            continue;
        }
        html_format(h, "<tr><td class=\"n\">%d</td><td class=\"n\">%d</td><td class=\"n\">%s</td>", line->line,
                    line->observations, number_text("%.3f", line->mean).c_str());
        signed_bar(h, line->mean, largest_mean);
        html_format(h, "<td class=\"n\">%s</td>", number_text("%.3f", line->rms).c_str());
        magnitude_bar(h, line->rms, largest_rms);
        html_format(h, "<td class=\"n\">%s</td><td>", number_text("%.3f", line->max_dz).c_str());
        verdict_tag(h, v && L < v->line_count ? v->lines[L] : Verdict::kNotJudged);
        html_raw(h, "</td></tr>\n");
    }
    html_format(h, "<tr class=\"total\"><th class=\"n\">all</th><th class=\"n\">%d</th><th></th><th></th>"
                   "<th class=\"n\">%s</th><th></th><th class=\"n\">%s</th><th>",
                s->observations, number_text("%.3f", s->rms).c_str(), number_text("%.3f", s->max_dz).c_str());
    verdict_tag(h, v ? v->global : Verdict::kNotJudged);
    html_raw(h, "</th></tr>\n</tbody>\n</table>\n</section>\n");
}

// ---- pairs --------------------------------------------------------------

std::vector<int32_t> sorted_line_numbers(const RunSummary* s) {
    std::vector<int32_t> lines;
    for (int32_t L = 0; L < s->line_count; ++L) lines.push_back(s->lines[L].line);
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    return lines;
}

int32_t line_position(const std::vector<int32_t>& lines, int32_t line) {
    auto it = std::lower_bound(lines.begin(), lines.end(), line);
    return it != lines.end() && *it == line ? static_cast<int32_t>(it - lines.begin()) : -1;
}

double largest_pair_rms(const PairTable* pairs) {
    double largest = 0;
    for (int32_t p = 0; p < pairs->count; ++p) largest = std::max(largest, pair_rms(&pairs->entries[p].accepted));
    return largest;
}

void pair_matrix(HtmlText* h, const PairTable* pairs, const std::vector<int32_t>& lines) {
    size_t n = lines.size();
    std::vector<int32_t> cell(n * n, -1);
    for (int32_t p = 0; p < pairs->count; ++p) {
        int32_t r = line_position(lines, pairs->entries[p].point_line);
        int32_t c = line_position(lines, pairs->entries[p].surface_line);
        if (r >= 0 && c >= 0) cell[static_cast<size_t>(r) * n + static_cast<size_t>(c)] = p;
    }
    double largest = largest_pair_rms(pairs);
    html_raw(h, "<table class=\"matrix\">\n<thead><tr><th>line \\ on</th>");
    for (int32_t line : lines) html_format(h, "<th>%d</th>", line);
    html_raw(h, "</tr></thead>\n<tbody>\n");
    for (size_t r = 0; r < n; ++r) {
        html_format(h, "<tr><th>%d</th>", lines[r]);
        for (size_t c = 0; c < n; ++c) {
            int32_t p = cell[r * n + c];
            const PairSums* a = p >= 0 ? &pairs->entries[p].accepted : nullptr;
            if (!a || a->observations <= 0) {
                html_raw(h, r == c ? "<td style=\"background:#eee\">&#183;</td>" : "<td></td>");
                continue;
            }
            double t = largest > 0 ? pair_rms(a) / largest : 0;
            std::string mean = number_text("%+.3f", pair_mean(a)), rms = number_text("%.3f", pair_rms(a));
            html_format(h, "<td style=\"background:%s;color:%s\" title=\"line %d on %d: mean %s m, RMS %s m, "
                           "%lld accepted\">%s<br>%s</td>",
                        scale_colour(t).c_str(), scale_ink(t), lines[r], lines[c], mean.c_str(), rms.c_str(),
                        static_cast<long long>(a->observations), mean.c_str(), rms.c_str());
        }
        html_raw(h, "</tr>\n");
    }
    html_raw(h, "</tbody>\n</table>\n");
    html_format(h, "<p class=\"note\">Each cell: mean (top) and RMS(dZ) (bottom) in metres of the points of the "
                   "row's line on the surface of the column's line; colour by RMS(dZ) from 0 "
                   "<span class=\"scale\" style=\"background:linear-gradient(to right,%s,%s,%s,%s,%s)\"></span> "
                   "to %s.</p>\n",
                scale_colour(0).c_str(), scale_colour(0.25).c_str(), scale_colour(0.5).c_str(),
                scale_colour(0.75).c_str(), scale_colour(1).c_str(), metres(largest).c_str());
}

void pair_rows(HtmlText* h, const HtmlInputs* in) {
    const PairTable* pairs = in->run->pairs;
    std::vector<int32_t> order(static_cast<size_t>(pairs->count));
    for (int32_t p = 0; p < pairs->count; ++p) order[static_cast<size_t>(p)] = p;
    std::sort(order.begin(), order.end(), [pairs](int32_t x, int32_t y) {
        const PairEntry *a = &pairs->entries[x], *b = &pairs->entries[y];
        return a->point_line != b->point_line ? a->point_line < b->point_line : a->surface_line < b->surface_line;
    });
    const RunVerdicts* v = in->run->verdicts;
    for (int32_t p : order) {
        const PairEntry* e = &pairs->entries[p];
        html_format(h, "<tr><td class=\"n\">%d</td><td class=\"n\">%d</td><td class=\"n\">%lld</td>"
                       "<td class=\"n\">%s</td><td class=\"n\">%s</td><td class=\"n\">%s</td><td class=\"n\">%lld</td>"
                       "<td class=\"n\">%s</td><td class=\"n\">%s</td><td>",
                    e->point_line, e->surface_line, static_cast<long long>(e->accepted.observations),
                    number_text("%+.3f", pair_mean(&e->accepted)).c_str(),
                    number_text("%.3f", pair_rms(&e->accepted)).c_str(),
                    number_text("%+.3f", e->accepted.max_dz).c_str(), static_cast<long long>(e->all.observations),
                    number_text("%.3f", pair_rms(&e->all)).c_str(), number_text("%+.3f", e->all.max_dz).c_str());
        verdict_tag(h, v && p < v->pair_count ? v->pairs[p] : Verdict::kNotJudged);
        html_raw(h, "</td></tr>\n");
    }
}

void section_pairs(HtmlText* h, const HtmlInputs* in) {
    const PairTable* pairs = in->run->pairs;
    html_raw(h, "<section id=\"pairs\" class=\"page\">\n<h2>Flightline pairs</h2>\n");
    if (!pairs || pairs->count == 0) {
        html_raw(h, "<p>No flightline was measured on another's surface.</p>\n</section>\n");
        return;
    }
    std::vector<int32_t> lines = sorted_line_numbers(in->run->summary);
    if (static_cast<int32_t>(lines.size()) <= kMatrixMaxLines) pair_matrix(h, pairs, lines);
    else
        html_format(h, "<p class=\"note\">%d flightlines are too many for a readable matrix; the table lists "
                       "every pair.</p>\n", static_cast<int32_t>(lines.size()));
    html_raw(h, "<table id=\"pair-table\">\n<thead><tr><th class=\"n\">Line</th><th class=\"n\">On</th>"
                "<th class=\"n\">Accepted</th><th class=\"n\">Mean</th><th class=\"n\">RMS</th><th class=\"n\">Max</th>"
                "<th class=\"n\">All</th><th class=\"n\">RMS</th><th class=\"n\">Max</th><th>Verdict</th></tr></thead>\n"
                "<tbody>\n");
    pair_rows(h, in);
    html_format(h, "</tbody>\n</table>\n<p class=\"note\">Metres. Accepted: |dz| &lt; %s m (the differences the "
                   "report counts); all: every interpolated difference.</p>\n</section>\n",
                shortest_text(in->run->dz_limit_m).c_str());
}

// ---- gaps ---------------------------------------------------------------

void section_gaps(HtmlText* h, const HtmlInputs* in) {
    const SummaryInputs* run = in->run;
    html_raw(h, "<section id=\"gaps\" class=\"page\">\n<h2>Passed-over files and dropped squares</h2>\n");
    int32_t passed = 0;
    for (int32_t i = 0; run->files && i < run->files->count; ++i)
        passed += run->files->files[i].status == FileStatus::kPassedOver;
    if (passed == 0 && run->dropped_count == 0) {
        html_raw(h, "<p>None: every point file named was read and every square with enough points compared.</p>\n");
    }
    if (passed > 0) {
        html_raw(h, "<h3>Point files passed over (could not be opened)</h3>\n<ul>\n");
        for (int32_t i = 0; i < run->files->count; ++i) {
            if (run->files->files[i].status != FileStatus::kPassedOver) continue;
            html_raw(h, "<li><code>");
            html_escaped(h, run->files->files[i].path);
            html_raw(h, "</code></li>\n");
        }
        html_raw(h, "</ul>\n");
    }
    if (run->dropped_count > 0) {
        html_raw(h, "<h3>Squares dropped for lack of memory</h3>\n<table>\n<thead><tr><th>Point file</th>"
                    "<th class=\"n\">Row</th><th class=\"n\">Column</th></tr></thead>\n<tbody>\n");
        for (int32_t k = 0; k < run->dropped_count; ++k) {
            const SquarePlace* d = &run->dropped[k];
            int32_t index = d->file_index;
            const char* path = nullptr;
            for (int32_t i = 0; run->files && i < run->files->count && !path; ++i)
                if (run->files->files[i].status != FileStatus::kPassedOver && index-- == 0)
                    path = run->files->files[i].path;
            html_raw(h, "<tr><td><code>");
            html_escaped(h, path ? path : "?");
            html_format(h, "</code></td><td class=\"n\">%d</td><td class=\"n\">%d</td></tr>\n", d->row, d->column);
        }
        html_raw(h, "</tbody>\n</table>\n");
    }
    html_raw(h, "</section>\n");
}

// ---- settings -----------------------------------------------------------

void section_settings(HtmlText* h, const HtmlInputs* in) {
    const SummaryInputs* run = in->run;
    html_raw(h, "<section id=\"settings\">\n<h2>Settings</h2>\n<dl class=\"facts\">\n");
    if (run->job_list) fact(h, "Job list", run->job_list);
    else fact_markup(h, "Job list", "none (point files given directly)");
    if (run->report) fact(h, "Report", run->report);
    if (run->grid) fact(h, "Grid file", run->grid);
    std::string classes;
    for (int32_t k = 0; k < run->class_count; ++k) classes += (k ? ", " : "") + std::to_string(run->classes[k]);
    fact_markup(h, "Classes", classes.empty() ? "none" : classes);
    fact_markup(h, "Cell size", shortest_text(run->cell_size_m) + " m");
    fact_markup(h, "dz limit", shortest_text(run->dz_limit_m) + " m");
    fact_markup(h, "Square size / longest edge", "100 m / 5 m");
    fact_markup(h, "Files as one point set", run->one_point_set ? "yes" : "no");
    fact(h, "Returns", run->returns ? run->returns : "all");
    fact_markup(h, "Slope limit", run->max_slope_deg > 0 ? shortest_text(run->max_slope_deg) + "&#176;" : "none");
    fact_markup(h, "Flightlines from GPS time",
                run->recover_flightlines_s > 0 ? "gaps over " + shortest_text(run->recover_flightlines_s) + " s"
                                               : "no (point source IDs)");
    const Requirement* r = run->requirement;
    if (r && r->active) {
        std::string text = r->class_name[0] ? std::string(r->class_name) + ": " : std::string("explicit: ");
        text += std::isfinite(r->max_rms_m) ? "RMS(dZ) &#8804; " + metres(r->max_rms_m) : "RMS(dZ) not limited";
        text += std::isfinite(r->max_abs_m) ? ", |dz| &#8804; " + metres(r->max_abs_m) : ", |dz| not limited";
        fact_markup(h, "Requirement", text);
    } else {
        fact_markup(h, "Requirement", "none");
    }
    html_raw(h, "</dl>\n</section>\n");
}

}  // namespace

int render_sections(HtmlText* h, const HtmlInputs* in, const HtmlMap* map, RunError* error) {
    section_title(h, in);
    section_verdicts(h, in);
    section_survey(h, in, map);
    if (!section_map(h, in, map, error)) return 0;
    section_histogram(h, in);
    section_flightlines(h, in);
    section_pairs(h, in);
    if (in->run->line_bias) section_line_bias(h, in->run->line_bias, in->run->pairs);
    if (in->checks) section_checkpoints(h, in->checks);
    section_gaps(h, in);
    section_settings(h, in);
    return 1;
}

}  // namespace vork
