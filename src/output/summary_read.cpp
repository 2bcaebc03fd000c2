// Reading a summary file back, with nlohmann::json. Every field the HTML
// report prints is required and checked for its type; a missing or
// mistyped one fails with its name. No exception leaves this file.
#include "output/summary_read.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <unordered_map>
#include <vector>

#ifdef VORK_HAVE_JSON
#include <nlohmann/json.hpp>
#endif

#include "base/fault.h"
#include "output/extra_outputs.h"

namespace vork {

#ifdef VORK_HAVE_JSON

namespace {

using nlohmann::json;

// A field that is missing or of the wrong type: the reason names it.
struct BadField {
    // The bare key that failed, without its parents: a missing "occupied" inside "squares" is
    // reported as 'occupied'. A few checks on a whole list put in a path such as "line_bias.pairs"
    // instead.
    std::string name;
};

// The lookup that the required readers go through. The key is tested first because operator[] on a
// const json does not insert a missing key and must not be called for one. The result refers into
// the parsed document, so it is valid only while that document lives.
const json& field(const json& object, const char* name) {
    if (!object.is_object() || !object.contains(name)) throw BadField{name};
    return object[name];
}

// Takes integers as well as floating-point numbers, so a length written as 1 reads as 1.0. A null
// is not a number and fails here; number_or is the reader for values that may be null.
double number(const json& object, const char* name) {
    const json& v = field(object, name);
    if (!v.is_number()) throw BadField{name};
    return v.get<double>();
}

// A missing key and an explicit null both give `absent`, but a value of another type still fails:
// with NAN as `absent`, null reads as NaN while "0.1" in quotes throws.
double number_or(const json& object, const char* name, double absent) {
    if (!object.is_object() || !object.contains(name) || object[name].is_null()) return absent;
    return number(object, name);
}

// Checks how the number was written, not just its value: 3 is accepted, while 3.0 parses as
// floating point and is rejected.
int64_t integer(const json& object, const char* name) {
    const json& v = field(object, name);
    if (!v.is_number_integer()) throw BadField{name};
    return v.get<int64_t>();
}

// Reads at 64 bits first so that the range can be tested before narrowing: 2147483648 throws,
// where a direct 32-bit read would silently change it.
int32_t integer32(const json& object, const char* name) {
    int64_t v = integer(object, name);
    if (v < INT32_MIN || v > INT32_MAX) throw BadField{name};
    return static_cast<int32_t>(v);
}

std::string text(const json& object, const char* name) {
    const json& v = field(object, name);
    if (!v.is_string()) throw BadField{name};
    return v.get<std::string>();
}

// Missing, null and "" all come back as the empty string. A caller that must tell null from "" has
// to test the field itself, as read_settings does for the job list.
std::string text_or_empty(const json& object, const char* name) {
    if (!object.is_object() || !object.contains(name) || object[name].is_null()) return "";
    return text(object, name);
}

// Guards the loops and size checks that follow: iterating a json value that is a lone number or
// string would otherwise run once over that value rather than fail.
const json& array(const json& object, const char* name) {
    const json& v = field(object, name);
    if (!v.is_array()) throw BadField{name};
    return v;
}

// Matches the exact spelling, case included. An unknown word throws under the key it was read
// from, so a verdict is never guessed or replaced by a default.
Verdict verdict_of(const json& object, const char* name) {
    std::string v = text(object, name);
    if (v == "pass") return Verdict::kPass;
    if (v == "fail") return Verdict::kFail;
    if (v == "no data") return Verdict::kNoData;
    if (v == "not judged") return Verdict::kNotJudged;
    throw BadField{name};
}

void read_settings(const json& doc, SavedSummary* s) {
    const json& settings = field(doc, "settings");
    // The key must be present but may be null. The flag keeps that difference, which the string
    // alone loses; saved_summary_inputs turns it back into a null pointer.
    s->has_job_list = !field(settings, "job_list").is_null();
    s->job_list = text_or_empty(settings, "job_list");
    s->report = text_or_empty(settings, "report");
    s->grid = text_or_empty(settings, "grid");
    for (const json& c : array(settings, "classes")) {
        if (!c.is_number_integer()) throw BadField{"classes"};
        s->classes.push_back(c.get<int32_t>());
    }
    s->cell_size_m = number(settings, "cell_size_m");
    s->dz_limit_m = number(settings, "dz_limit_m");
    // An optional flag: only a literal true sets it. A missing key or a value of another type
    // counts as false and does not fail the read.
    s->one_point_set = settings.contains("merge") && settings["merge"].is_boolean() && settings["merge"].get<bool>();
    // Only a missing key falls back to "all"; a null goes to text() and fails.
    s->returns = settings.contains("returns") ? text(settings, "returns") : "all";
    s->max_slope_deg = number_or(settings, "max_slope_deg", 0.0);
    s->recover_flightlines_s = number_or(settings, "recover_flightlines_s", 0.0);
    // Written as !(x > 0) so that a NaN is refused along with zero and negative sizes.
    if (!(s->cell_size_m > 0) || !std::isfinite(s->cell_size_m)) throw BadField{"cell_size_m"};
}

FileStatus file_status_of(const std::string& name) {
    if (name == "read") return FileStatus::kRead;
    if (name == "passed over") return FileStatus::kPassedOver;
    if (name == "failed") return FileStatus::kFailed;
    throw BadField{"status"};
}

// Paths and records are pushed together, so index i means the same file in both vectors.
void read_files(const json& doc, SavedSummary* s) {
    for (const json& f : array(doc, "point_files")) {
        s->file_paths.push_back(text(f, "path"));
        FileRecord r;
        // Zeroing leaves `path` null and gives a defined value to whatever the lines below do not
        // set.
        std::memset(&r, 0, sizeof r);
        r.status = file_status_of(text(f, "status"));
        r.points = integer(f, "points");
        r.flightlines = integer32(f, "flightlines");
        const json& squares = field(f, "squares");
        r.squares = integer32(squares, "occupied");
        r.squares_compared = integer32(squares, "compared");
        r.squares_passed_over = integer32(squares, "passed_over");
        r.squares_dropped = integer32(squares, "dropped");
        s->file_records.push_back(r);
    }
    // The pointers are taken only once file_paths has stopped growing. A push_back may reallocate
    // the vector and move the strings, which would leave earlier pointers dangling.
    for (size_t i = 0; i < s->file_records.size(); ++i) s->file_records[i].path = s->file_paths[i].data();
}

// Each turn appends one line and one verdict, which keeps lines[i] and line_verdicts[i] about the
// same flightline. The counts published by link_records rely on this pairing.
void read_lines(const json& doc, SavedSummary* s) {
    for (const json& l : array(doc, "flightlines")) {
        LineSummary line;
        line.line = integer32(l, "line");
        line.observations = integer32(l, "observations");
        line.rms = number(l, "rms_m");
        line.mean = number(l, "mean_m");
        line.max_dz = number(l, "max_dz_m");
        line.sum_dz = number(l, "sum_dz_m");
        line.sum_dz2 = number(l, "sum_dz2_m2");
        s->lines.push_back(line);
        s->line_verdicts.push_back(verdict_of(l, "verdict"));
    }
}

PairSums pair_sums_of(const json& object) {
    PairSums sums;
    sums.observations = integer(object, "observations");
    sums.sum_dz = number(object, "sum_dz_m");
    sums.sum_dz2 = number(object, "sum_dz2_m2");
    sums.max_dz = number(object, "max_dz_m");
    return sums;
}

// Keeps the document's order, because read_line_bias later compares its residuals with
// pair_entries index by index. Entry and verdict are appended together, as for the flightlines.
void read_pairs(const json& doc, SavedSummary* s) {
    for (const json& p : array(doc, "pairs")) {
        PairEntry e;
        e.point_line = integer32(p, "point_line");
        e.surface_line = integer32(p, "surface_line");
        e.all = pair_sums_of(field(p, "all"));
        e.accepted = pair_sums_of(field(p, "accepted"));
        s->pair_entries.push_back(e);
        s->pair_verdicts.push_back(verdict_of(p, "verdict"));
    }
}

void read_histogram(const json& doc, RunSummary* summary) {
    const json& h = field(doc, "histogram");
    const json& counts = array(h, "counts");
    // The target is a fixed array, so the length must equal kHistogramBins exactly: a longer list
    // would be cut and a shorter one indexed past its end. The levels are checked in the same way.
    if (counts.size() != static_cast<size_t>(kHistogramBins)) throw BadField{"counts"};
    for (int b = 0; b < kHistogramBins; ++b) {
        if (!counts[b].is_number_integer()) throw BadField{"counts"};
        summary->histogram[b] = counts[b].get<int32_t>();
    }
    summary->largest_bin = integer32(h, "largest_bin");
    summary->histogram_total = integer32(h, "total");
    summary->bar_scale = integer32(h, "bar_scale");
    const json& levels = array(h, "levels");
    if (levels.size() != static_cast<size_t>(kLevelCount)) throw BadField{"levels"};
    for (int k = 0; k < kLevelCount; ++k) summary->levels[k] = integer32(levels[k], "below_mm");
}

// Fills only the run-wide figures. It expects a summary that read_document has already zeroed, and
// leaves the flightlines and the histogram to the other readers.
void read_global(const json& doc, RunSummary* summary) {
    const json& g = field(doc, "global");
    summary->observations = integer32(g, "observations");
    summary->rms = number(g, "rms_m");
    summary->max_dz = number(g, "max_dz_m");
    summary->sum_dz2 = number(g, "sum_dz2_m2");
}

void read_requirement(const json& doc, SavedSummary* s) {
    std::memset(&s->requirement, 0, sizeof s->requirement);
    // Set before the null test, so a run without a requirement ends up inactive and with both
    // verdicts not judged. Once a requirement is present, both verdicts become mandatory.
    s->verdicts.overall = s->verdicts.global = Verdict::kNotJudged;
    const json& r = field(doc, "requirement");
    if (r.is_null()) return;
    Requirement* q = &s->requirement;
    q->active = 1;
    // Bounded by the size of class_name, eight bytes: a name of more than seven characters is cut
    // and still terminated.
    std::snprintf(q->class_name, sizeof q->class_name, "%s", text_or_empty(r, "class").c_str());
    // JSON has no infinity, so a limit that is missing or null is read as +inf, the value that
    // Requirement uses for "not limited".
    q->max_rms_m = number_or(r, "max_rms_m", HUGE_VAL);
    q->max_abs_m = number_or(r, "max_abs_m", HUGE_VAL);
    s->verdicts.global = verdict_of(r, "global");
    s->verdicts.overall = verdict_of(r, "overall");
}

void read_dropped(const json& doc, SavedSummary* s) {
    for (const json& d : array(doc, "dropped_squares"))
        s->dropped.push_back({integer32(d, "file_index"), integer32(d, "row"), integer32(d, "column")});
}

// Must run after read_requirement: the separation limit is first derived from that requirement,
// and a value recorded under "rasters" then replaces it. Without rasters the derived limit stands.
void read_rasters(const json& doc, SavedSummary* s) {
    s->separation_limit_m = separation_limit(&s->requirement);
    // One branch is a temporary, so the conditional yields a json by value, copied from the
    // document when the key exists. Binding it to a const reference keeps it alive until the
    // function returns.
    const json& r = doc.contains("rasters") ? doc["rasters"] : json(nullptr);
    s->has_rasters = !r.is_null();
    if (!s->has_rasters) {
        s->crs_note = "not recorded: the run wrote no raster";
        return;
    }
    s->crs = text_or_empty(r, "crs");
    s->crs_note = text_or_empty(r, "crs_note");
    s->separation_limit_m = number_or(r, "separation_limit_m", s->separation_limit_m);
}

void read_line_bias(const json& doc, SavedSummary* s) {
    s->has_line_bias = doc.contains("line_bias");
    // Cleared before the early return, so a run without a line bias has null pointers and zero
    // counts instead of stale ones.
    std::memset(&s->line_bias, 0, sizeof s->line_bias);
    if (!s->has_line_bias) return;
    const json& b = field(doc, "line_bias");
    for (const json& l : array(b, "lines")) {
        LineBiasLine line;
        std::memset(&line, 0, sizeof line);
        line.line = integer32(l, "line");
        const json& estimated = field(l, "estimated");
        if (!estimated.is_boolean()) throw BadField{"estimated"};
        line.estimated = estimated.get<bool>() ? 1 : 0;
        // An estimate's figures are required only when there is one. Otherwise block is -1 and the
        // lengths are 0.0, so `estimated` has to be tested before a 0.0 is taken for a result.
        line.block = line.estimated ? integer32(l, "block") : -1;
        line.offset_m = line.estimated ? number(l, "offset_m") : 0.0;
        line.std_error_m = line.estimated ? number(l, "std_error_m") : 0.0;
        line.worst_residual_m = line.estimated ? number(l, "worst_residual_m") : 0.0;
        line.pair_count = integer32(l, "pairs");
        line.observations = integer(l, "observations");
        const json& misfit = field(l, "misfit");
        if (!misfit.is_boolean()) throw BadField{"misfit"};
        line.misfit = misfit.get<bool>() ? 1 : 0;
        s->bias_lines.push_back(line);
    }
    // The residuals follow the pair table's order; a pair of other lines
    // there means the document was not written by one run.
    const json& pairs = array(b, "pairs");
    // Tested before the loop because pair_entries is indexed by p. A shorter list passes this test
    // and is matched against the leading entries; pair_count is later taken from the residuals
    // read.
    if (pairs.size() > s->pair_entries.size()) throw BadField{"line_bias.pairs"};
    for (size_t p = 0; p < pairs.size(); ++p) {
        if (integer32(pairs[p], "point_line") != s->pair_entries[p].point_line ||
            integer32(pairs[p], "surface_line") != s->pair_entries[p].surface_line)
            throw BadField{"line_bias.pairs"};
        // A pair without a residual still gets an entry, NaN, so that the positions stay in step
        // with the pair table.
        s->bias_residuals.push_back(number_or(pairs[p], "residual_m", NAN));
    }
    LineBias* bias = &s->line_bias;
    bias->tolerance_m = number(b, "tolerance_m");
    bias->sigma_m = number_or(b, "sigma_m", NAN);
    bias->sigma_fit_m = number_or(b, "sigma_fit_m", NAN);
    bias->sigma_points_m = number_or(b, "sigma_points_m", NAN);
    bias->degrees_of_freedom = integer(b, "degrees_of_freedom");
    bias->block_count = integer32(b, "blocks");
    bias->misfit_count = integer32(b, "misfit_lines");
    // Has to wait until block_count is known. With 2 blocks an estimated line may carry 0 or 1,
    // and 2 fails; lines that were not estimated keep their -1 and are skipped.
    for (const LineBiasLine& line : s->bias_lines)
        if (line.estimated && (line.block < 0 || line.block >= bias->block_count)) throw BadField{"block"};
}

// ---- a check against checkpoints ----------------------------------------

// As many checkpoints as a check takes; counts of them add up within int32.
constexpr size_t kMaxSavedCheckpoints = 10000000;

// Only the count is mandatory. A statistic that is missing or null becomes NaN, which keeps "no
// value" apart from a true 0.0.
DzFigures figures_from(const json& f) {
    DzFigures d;
    d.count = integer32(f, "count");
    d.mean = number_or(f, "mean_m", NAN);
    d.std_dev = number_or(f, "std_dev_m", NAN);
    d.rmse = number_or(f, "rmse_m", NAN);
    d.min = number_or(f, "min_m", NAN);
    d.max = number_or(f, "max_m", NAN);
    d.accuracy_95 = number_or(f, "accuracy_95_m", NAN);
    d.percentile_95 = number_or(f, "percentile_95_abs_m", NAN);
    d.rmse_combined = number_or(f, "rmse_with_checkpoints_m", NAN);
    return d;
}

// Compares with the names check_flag_name gives for codes 0 to 5, so the spellings live in one
// place. A new flag needs the bound raised here and in the flag count loop of read_check_figures.
CheckFlag flag_of(const std::string& name) {
    for (int f = 0; f < 6; ++f)
        if (name == check_flag_name(static_cast<CheckFlag>(f))) return static_cast<CheckFlag>(f);
    throw BadField{"flag"};
}

CoverKind kind_of(const std::string& name) {
    for (int k = 0; k < 3; ++k)
        if (name == cover_kind_name(static_cast<CoverKind>(k))) return static_cast<CoverKind>(k);
    throw BadField{"kind"};
}

// Like flag_of it searches the names of the codes, here 0 to 3, but it reports the caller's key,
// so the error tells which of the verdicts was wrong.
CheckVerdict check_verdict_of(const json& object, const char* name) {
    std::string v = text(object, name);
    for (int k = 0; k < 4; ++k)
        if (v == check_verdict_name(static_cast<CheckVerdict>(k))) return static_cast<CheckVerdict>(k);
    throw BadField{name};
}

void read_check_settings(const json& c, SavedCheck* s) {
    const json& settings = field(c, "settings");
    s->has_checkpoints_path = !field(settings, "checkpoints").is_null();
    s->checkpoints_path = text_or_empty(settings, "checkpoints");
    for (const json& k : array(settings, "classes")) {
        if (!k.is_number_integer()) throw BadField{"classes"};
        s->classes.push_back(k.get<int32_t>());
    }
    s->report.max_edge_m = number(settings, "max_edge_m");
    // Any text other than "given" counts as not given; only a missing or non-string rule fails.
    s->report.max_edge_given = text(settings, "max_edge_rule") == "given";
    s->report.nominal_spacing_m = number_or(settings, "nominal_spacing_m", NAN);
    s->report.band_m = number(settings, "band_m");
    s->report.checkpoint_rmse_m = number(settings, "checkpoint_rmse_m");
    for (const json& f : array(c, "files")) {
        s->file_paths.push_back(text(f, "path"));
        // The path stays null until link_check, because file_paths may still reallocate while this
        // loop runs.
        s->files.push_back({nullptr, integer(f, "points")});
    }
}

void read_check_rows(const json& c, SavedCheck* s) {
    for (const json& p : array(c, "checkpoints")) {
        s->ids.push_back(text(p, "id"));
        s->groups.push_back(text(p, "group"));
        CheckpointRow row{};
        row.x = number(p, "x");
        row.y = number(p, "y");
        row.z = number(p, "z");
        row.flag = flag_of(text(p, "flag"));
        // The key must be there, and null means that no lidar height was found. In that case dz is
        // not looked at and both values are 0.0 placeholders, so readers must test has_lidar_z
        // first.
        row.has_lidar_z = !field(p, "lidar_z").is_null();
        row.lidar_z = row.has_lidar_z ? number(p, "lidar_z") : 0.0;
        row.dz = row.has_lidar_z ? number(p, "dz") : 0.0;
        s->rows.push_back(row);
    }
    // This cap also bounds the groups and outliers, which may not outnumber the rows, so the casts
    // of these counts to int32 in link_check cannot overflow.
    if (s->rows.size() > kMaxSavedCheckpoints) throw BadField{"checkpoints"};
    if (array(c, "groups").size() > s->rows.size()) throw BadField{"groups"};
    for (const json& g : array(c, "groups")) {
        s->group_names.push_back(text(g, "name"));
        s->group_figures.push_back(
            {nullptr, kind_of(text(g, "kind")), integer32(g, "checkpoints"), figures_from(field(g, "statistics"))});
    }
    // An outlier is named by its id and dz: the first row of both not yet
    // named (ids may repeat).
    const json& outliers = array(c, "outliers");
    if (outliers.size() > s->rows.size()) throw BadField{"outliers"};
    std::unordered_map<std::string, std::vector<size_t>> rows_of;
    // Walks the rows backwards so that each id's list ends with its lowest row. If rows 2 and 5
    // share an id the list is {5, 2}, and the search below, which starts at the end, meets row 2
    // first.
    for (size_t k = s->rows.size(); k-- > 0;) rows_of[s->ids[k]].push_back(k);
    for (const json& o : outliers) {
        double dz = number(o, "dz");
        // An unknown id makes operator[] insert an empty list; begin then equals end and the test
        // below throws.
        std::vector<size_t>& candidates = rows_of[text(o, "id")];
        auto it = candidates.end();
        while (it != candidates.begin() && !(s->rows[*(it - 1)].has_lidar_z && s->rows[*(it - 1)].dz == dz)) --it;
        // `it` stands one past the matching element, so begin means that nothing matched. The dz
        // values are compared exactly, which works because the file's numbers read back to the
        // same doubles.
        if (it == candidates.begin()) throw BadField{"outliers"};
        s->outliers.push_back(static_cast<int32_t>(*(it - 1)));
        // Removes the row so that it is used once. If rows 2 and 5 share both id and dz, the first
        // such outlier takes 2, the second takes 5 and a third fails.
        candidates.erase(it - 1);
    }
    for (const json& w : array(c, "warnings")) {
        if (!w.is_string()) throw BadField{"warnings"};
        s->warnings += w.get<std::string>() + "\n";
    }
}

void read_check_figures(const json& c, SavedCheck* s) {
    CheckReport* r = &s->report;
    r->nva = figures_from(field(c, "nva"));
    r->vva = figures_from(field(c, "vva"));
    r->overall = figures_from(field(c, "overall"));
    const json& flags = field(c, "flags");
    // Each count is one of the rows', so sums of them cannot overflow.
    for (int f = 0; f < 6; ++f) {
        r->flag_counts[f] = integer32(flags, check_flag_name(static_cast<CheckFlag>(f)));
        // Needs the rows already read. With at most 10000000 rows the six counts add up to no more
        // than 60000000, well inside int32.
        if (r->flag_counts[f] < 0 || static_cast<size_t>(r->flag_counts[f]) > s->rows.size()) throw BadField{"flags"};
    }
    const json& q = field(c, "requirement");
    std::memset(&s->requirement, 0, sizeof s->requirement);
    std::string level = text_or_empty(q, "level");
    // The level must leave room for its terminating zero, since size + 1 bytes are copied. Unlike
    // the class name of a run's requirement, one that is too long is refused, not cut.
    if (level.size() >= sizeof s->requirement.level) throw BadField{"level"};
    std::memcpy(s->requirement.level, level.c_str(), level.size() + 1);
    // A limit that is missing or null is stored as 0.0 here, whereas read_requirement stores +inf
    // for the same case.
    s->requirement.max_nva_rmse = number_or(q, "max_nva_rmse_m", 0.0);
    s->requirement.max_vva_p95 = number_or(q, "max_vva_percentile_95_m", 0.0);
    r->nva_verdict = check_verdict_of(q, "nva_verdict");
    r->vva_verdict = check_verdict_of(q, "vva_verdict");
    r->verdict = check_verdict_of(q, "verdict");
}

// Runs last, when no vector or string of the check will change again. The report then points into
// this very SavedCheck, including its own strings and requirement, so copying or moving the object
// afterwards leaves the new report pointing at the old one.
void link_check(SavedCheck* s) {
    CheckReport* r = &s->report;
    for (size_t k = 0; k < s->files.size(); ++k) s->files[k].path = s->file_paths[k].c_str();
    for (size_t k = 0; k < s->rows.size(); ++k) {
        s->rows[k].id = s->ids[k].c_str();
        s->rows[k].group = s->groups[k].c_str();
    }
    for (size_t g = 0; g < s->group_figures.size(); ++g) s->group_figures[g].name = s->group_names[g].c_str();
    r->version = s->version.c_str();
    r->checkpoints_path = s->has_checkpoints_path ? s->checkpoints_path.c_str() : nullptr;
    r->file_count = static_cast<int32_t>(s->files.size());
    r->files = s->files.data();
    r->class_count = static_cast<int32_t>(s->classes.size());
    r->classes = s->classes.data();
    r->rows = s->rows.data();
    r->row_count = static_cast<int32_t>(s->rows.size());
    r->groups = s->group_figures.data();
    r->group_count = static_cast<int32_t>(s->group_figures.size());
    r->requirement = &s->requirement;
    r->outliers = s->outliers.data();
    r->outlier_count = static_cast<int32_t>(s->outliers.size());
    r->warnings = s->warnings.c_str();
}

// Shared by a run's "checkpoints" and the document of vork check. The rows must come before the
// figures, whose flag counts are checked against them, and linking comes last. The vectors and the
// warnings are appended to, so `s` must start out empty.
void read_check_document(const json& c, const std::string& version, SavedCheck* s) {
    s->report = CheckReport{};
    s->version = version;
    read_check_settings(c, s);
    read_check_rows(c, s);
    read_check_figures(c, s);
    link_check(s);
}

// Points the plain records at the storage of the vectors.
void link_records(SavedSummary* s) {
    s->summary.line_count = static_cast<int32_t>(s->lines.size());
    s->summary.lines = s->lines.data();
    // Zeroing leaves the table without an index, so it serves for walking the entries in order,
    // not for lookups. Its storage belongs to pair_entries and must not be freed or grown through
    // the table.
    std::memset(&s->pairs, 0, sizeof s->pairs);
    s->pairs.count = s->pairs.capacity = static_cast<int32_t>(s->pair_entries.size());
    s->pairs.entries = s->pair_entries.data();
    s->files.count = s->files.capacity = static_cast<int32_t>(s->file_records.size());
    s->files.files = s->file_records.data();
    s->verdicts.line_count = static_cast<int32_t>(s->line_verdicts.size());
    s->verdicts.lines = s->line_verdicts.data();
    s->verdicts.pair_count = static_cast<int32_t>(s->pair_verdicts.size());
    s->verdicts.pairs = s->pair_verdicts.data();
}

void read_document(const json& doc, SavedSummary* s) {
    s->version = text(doc, "vork_version");
    s->outcome = text(doc, "outcome");
    read_settings(doc, s);
    read_files(doc, s);
    // The summary is cleared before read_global and read_histogram fill their parts. Further down,
    // the pairs must precede the line bias, which compares itself with them, and the requirement
    // must precede the rasters, which take their default limit from it.
    std::memset(&s->summary, 0, sizeof s->summary);
    read_global(doc, &s->summary);
    read_lines(doc, s);
    read_pairs(doc, s);
    read_histogram(doc, &s->summary);
    read_dropped(doc, s);
    read_requirement(doc, s);
    read_rasters(doc, s);
    read_line_bias(doc, s);
    s->has_check = doc.contains("checkpoints");
    if (s->has_check) read_check_document(field(doc, "checkpoints"), s->version, &s->check);
    link_records(s);
    // link_records does not touch the line bias, so its arrays are attached here. Without a line
    // bias both vectors are empty and the counts stay 0.
    s->line_bias.line_count = static_cast<int32_t>(s->bias_lines.size());
    s->line_bias.lines = s->bias_lines.data();
    s->line_bias.pair_count = static_cast<int32_t>(s->bias_residuals.size());
    s->line_bias.residuals_m = s->bias_residuals.data();
}

// Opens and parses `path`; 0 with the reason when it is no JSON object.
int parse_document(const char* path, json* doc, RunError* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        set_run_error(error, VORK_ERROR_ARGUMENT, "cannot open summary file '%s'", path);
        return 0;
    }
    *doc = json::parse(in, nullptr, false);
    if (doc->is_discarded() || !doc->is_object()) {
        set_run_error(error, VORK_ERROR_ARGUMENT, "'%s' is not a JSON summary file", path);
        return 0;
    }
    return 1;
}

}  // namespace

// Expects a fresh `saved`, since the readers append to its vectors. After a failure it may be
// partly filled and not yet linked, so its contents must not be used.
int read_saved_summary(const char* path, SavedSummary* saved, RunError* error) {
    try {
        json doc;
        if (!parse_document(path, &doc, error)) return 0;
        read_document(doc, saved);
        return 1;
    } catch (const BadField& bad) {
        set_run_error(error, VORK_ERROR_ARGUMENT,
                      "'%s' is not a vork summary file: field '%s' is missing or malformed", path,
                      bad.name.c_str());
    } catch (const std::bad_alloc&) {
        // bad_alloc derives from std::exception, so this handler has to stand before the general
        // one or memory exhaustion would be reported as a malformed field.
        set_run_error(error, VORK_ERROR_MEMORY, "out of memory reading summary file '%s'", path);
    } catch (const std::exception&) {
        set_run_error(error, VORK_ERROR_ARGUMENT, "'%s' is not a vork summary file: a field is malformed", path);
    }
    return 0;
}

// Looks for the checkpoint report under "check", while a run's summary keeps its own under
// "checkpoints"; a document without "check" therefore fails with that name. `saved` must be fresh
// here too.
int read_saved_check(const char* path, SavedCheck* saved, RunError* error) {
    try {
        json doc;
        if (!parse_document(path, &doc, error)) return 0;
        read_check_document(field(doc, "check"), text(doc, "vork_version"), saved);
        return 1;
    } catch (const BadField& bad) {
        set_run_error(error, VORK_ERROR_ARGUMENT,
                      "'%s' is not a summary of vork check: field '%s' is missing or malformed",
                      path, bad.name.c_str());
    } catch (const std::bad_alloc&) {
        set_run_error(error, VORK_ERROR_MEMORY, "out of memory reading summary file '%s'", path);
    } catch (const std::exception&) {
        set_run_error(error, VORK_ERROR_ARGUMENT, "'%s' is not a summary of vork check: a field is malformed", path);
    }
    return 0;
}

#else  // built without nlohmann-json

// Keeps the same interface for callers: the read fails with a reason and the output record is left
// untouched.
int read_saved_summary(const char*, SavedSummary*, RunError* error) {
    set_run_error(error, VORK_ERROR_ARGUMENT, "this build of vork cannot read summary files (no JSON support)");
    return 0;
}

int read_saved_check(const char*, SavedCheck*, RunError* error) {
    set_run_error(error, VORK_ERROR_ARGUMENT, "this build of vork cannot read summary files (no JSON support)");
    return 0;
}

#endif

// Copies no text or arrays; the inputs borrow them from `s`, which must stay alive and unchanged
// meanwhile. An empty report or grid path becomes null, but an empty job list stays "" when one
// was recorded.
void saved_summary_inputs(const SavedSummary* s, SummaryInputs* in) {
    std::memset(in, 0, sizeof *in);
    in->version = s->version.c_str();
    in->outcome = s->outcome.c_str();
    in->job_list = s->has_job_list ? s->job_list.c_str() : nullptr;
    in->report = s->report.empty() ? nullptr : s->report.c_str();
    in->grid = s->grid.empty() ? nullptr : s->grid.c_str();
    in->class_count = static_cast<int32_t>(s->classes.size());
    in->classes = s->classes.data();
    in->cell_size_m = s->cell_size_m;
    in->dz_limit_m = s->dz_limit_m;
    in->files = &s->files;
    in->summary = &s->summary;
    in->pairs = &s->pairs;
    in->requirement = &s->requirement;
    in->verdicts = &s->verdicts;
    in->dropped_count = static_cast<int32_t>(s->dropped.size());
    in->dropped = s->dropped.data();
    in->separation_limit_m = s->separation_limit_m;
    in->one_point_set = s->one_point_set;
    in->returns = s->returns.c_str();
    in->max_slope_deg = s->max_slope_deg;
    in->recover_flightlines_s = s->recover_flightlines_s;
    // Null tells the writers that no line bias was estimated, so they need not interpret a zeroed
    // record.
    in->line_bias = s->has_line_bias ? &s->line_bias : nullptr;
}

// Adds line by line and stops at the first bad one. Sub-areas from earlier lines stay in `raster`,
// so after a failure the caller holds a partial map.
int read_grid_file_map(const char* path, RasterAccumulator* raster, RunError* error) {
    FILE* f = vork_fopen(path, "r");
    if (!f) {
        set_run_error(error, VORK_ERROR_ARGUMENT, "cannot open grid file '%s'", path);
        return 0;
    }
    char line[256];
    int64_t number = 0;
    int ok = 1;
    while (ok && std::fgets(line, sizeof line, f)) {
        ++number;
        double x, y, rms;
        char tail;
        // Blank lines are skipped after being counted, so the number in an error still matches the
        // file.
        if (line[0] == '\n' || (line[0] == '\r' && line[1] == '\n')) continue;
        // The trailing %c catches extra text: "1 2 0.05" gives 3 conversions, "1 2 0.05 7" gives 4
        // and "1 2" gives 2, and only 3 passes. The space before it swallows the line end.
        if (std::sscanf(line, "%lf %lf %lf %c", &x, &y, &rms, &tail) != 3 || !std::isfinite(rms) || rms < 0) {
            set_run_error(error, VORK_ERROR_ARGUMENT, "grid file '%s', line %lld: not \"x y rms\"", path,
                          static_cast<long long>(number));
            ok = 0;
        } else if (!raster_add_sums(raster, x, y, rms * rms, 1.0)) {
            set_run_error(error, raster->out_of_memory ? VORK_ERROR_MEMORY : VORK_ERROR_ARGUMENT,
                          "grid file '%s', line %lld: %s", path, static_cast<long long>(number),
                          raster->out_of_memory ? "out of memory" : "a sub-area too far out to map");
            ok = 0;
        }
    }
    // fgets returns null both at the end of the file and on a read error; without this test a
    // broken read would pass as a complete map.
    if (ok && std::ferror(f)) {
        set_run_error(error, VORK_ERROR_ARGUMENT, "cannot read grid file '%s'", path);
        ok = 0;
    }
    std::fclose(f);
    return ok;
}

}  // namespace vork
