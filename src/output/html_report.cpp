// The HTML report: the document's frame (head, style sheets, sections in
// their order) and the file it is written to. Every section prints from the
// summary record and its companions, in the formats of the report and the
// pair table, so each figure reads as it does there.
#include "output/html_report.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "base/fault.h"
#include "output/html_map.h"
#include "output/html_page.h"
#include "output/html_sections.h"
#include "output/html_tables.h"
#include "output/temp_file.h"

namespace vork {

namespace {

const char kStyle[] =
    "body{font:14px/1.45 system-ui,'DejaVu Sans',sans-serif;color:#1b1b1b;background:#fff;margin:0}\n"
    "main{max-width:1000px;margin:0 auto;padding:16px 24px 48px}\n"
    "h1{font-size:24px;margin:8px 0 4px}h2{font-size:19px;border-bottom:2px solid #3e4989;padding-bottom:3px;"
    "margin:28px 0 10px}\n"
    "section{margin-bottom:12px}\n"
    "table{border-collapse:collapse;margin:6px 0}th,td{padding:3px 8px;border-bottom:1px solid #ddd;"
    "text-align:left;vertical-align:middle}\n"
    "th{background:#f2f2f5;font-weight:600}td.n,th.n{text-align:right;font-variant-numeric:tabular-nums;"
    "white-space:nowrap}\n"
    "dl.facts{display:grid;grid-template-columns:max-content auto;gap:3px 16px;margin:6px 0}"
    "dl.facts dt{font-weight:600}dl.facts dd{margin:0;overflow-wrap:anywhere}\n"
    "code,.mono{font-family:'DejaVu Sans Mono',monospace;font-size:12.5px;overflow-wrap:anywhere}\n"
    ".banner{border:2px solid;border-radius:6px;padding:10px 14px;margin:14px 0}\n"
    ".banner h2{border:none;margin:0 0 6px;padding:0}\n"
    ".pass{border-color:#1a9641;background:#eef8f0}.fail{border-color:#d7191c;background:#fdeeee}"
    ".nodata,.notjudged{border-color:#888;background:#f4f4f4}\n"
    ".tag{display:inline-block;padding:0 6px;border-radius:3px;font-weight:600;font-size:12px;color:#fff}"
    ".tag.pass{background:#1a7d39}.tag.fail{background:#c0161a}.tag.nodata,.tag.notjudged{background:#666}\n"
    ".bar{display:inline-block;height:11px;vertical-align:middle}\n"
    ".track{display:inline-block;position:relative;width:140px;height:11px;background:#f0f0f0}\n"
    ".track .bar{position:absolute;top:0}\n"
    ".track .axis{position:absolute;left:50%;top:-2px;width:1px;height:15px;background:#555}\n"
    ".mapbox{position:relative;display:inline-block;max-width:100%;border:1px solid #bbb;"
    "background:repeating-conic-gradient(#f4f4f4 0 25%,#fff 0 50%) 0 0/16px 16px}\n"
    ".mapbox img{display:block;max-width:100%;height:auto;image-rendering:pixelated}\n"
    ".mapbox svg{position:absolute;left:0;top:0;width:100%;height:100%}\n"
    ".legend{display:flex;flex-wrap:wrap;gap:6px 18px;margin:8px 0}.legend span.sw{display:inline-block;"
    "width:14px;height:14px;border:1px solid #333;vertical-align:-2px;margin-right:5px}\n"
    "table.matrix td{text-align:center;font-size:11.5px;line-height:1.2;min-width:48px;border:1px solid #fff}\n"
    "table.matrix th{text-align:center}.note{color:#555;font-size:12.5px}\n"
    ".scale{display:inline-block;width:220px;height:12px;vertical-align:middle;border:1px solid #999}\n"
    "@media print{@page{margin:14mm}body{font-size:11px}main{max-width:none;padding:0}"
    "section.page{break-before:page}h2{break-after:avoid}table,figure,.banner,.mapbox{break-inside:avoid}"
    "tr{break-inside:avoid}thead{display:table-header-group}"
    "*{-webkit-print-color-adjust:exact;print-color-adjust:exact}}\n";

// No request may leave the file, also where a mail client would allow one.
const char kPolicy[] =
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data:; "
    "style-src 'unsafe-inline'\">\n";

void render_head(HtmlText* h, const char* title) {
    html_raw(h, "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n");
    html_raw(h, kPolicy);
    html_raw(h, "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>");
    html_raw(h, "vork QC report: ");
    html_escaped(h, title);
    html_raw(h, "</title>\n<style>\n");
    html_raw(h, kStyle);
    html_raw(h, "</style>\n</head>\n<body>\n<main>\n");
}

int render_document(const HtmlInputs* in, HtmlText* h, RunError* error) {
    HtmlMap map;
    std::memset(&map, 0, sizeof map);
    if (in->map && !build_html_map(in->map, &map, error)) return 0;
    render_head(h, in->title);
    int ok = render_sections(h, in, in->map ? &map : nullptr, error);
    free_html_map(&map);
    if (ok) html_raw(h, "</main>\n</body>\n</html>\n");
    return ok;
}

// Runs `render` into a fresh text; memory exhausted on the way is a failure
// with its reason, never an exception leaving the library.
template <typename Render>
int render_guarded(Render render, std::string* html, RunError* error) {
    try {
        HtmlText h;
        h.out.reserve(1 << 16);
        if (!render(&h)) return 0;
        html->swap(h.out);
        return 1;
    } catch (const std::bad_alloc&) {
        set_run_error(error, VORK_ERROR_MEMORY, "out of memory writing the HTML report");
    } catch (...) {
        set_run_error(error, VORK_ERROR_OUTPUT, "cannot write the HTML report");
    }
    return 0;
}

// Writes the rendered page; a page that could not be rendered has its reason
// in `error` already, and the path goes in front of it.
int write_rendered(int rendered, const std::string& html, const char* path, RunError* error) {
    if (!rendered) return prefix_run_error(error, VORK_OK, "cannot write HTML report '%s': ", path);
    return write_text_output(html, path, "HTML report", error);
}

}  // namespace

int can_write_html() {
#ifdef VORK_HAVE_CAIRO
    return 1;
#else
    return 0;
#endif
}

int render_html_report(const HtmlInputs* in, std::string* html, RunError* error) {
    return render_guarded([&](HtmlText* h) { return render_document(in, h, error); }, html, error);
}

int write_html_report(const HtmlInputs* in, const char* path, RunError* error) {
    std::string html;
    int rendered = render_html_report(in, &html, error);
    return write_rendered(rendered, html, path, error);
}

int render_check_html(const CheckHtmlInputs* in, std::string* html, RunError* error) {
    return render_guarded(
        [&](HtmlText* h) {
            render_head(h, in->title);
            render_check_sections(h, in);
            html_raw(h, "</main>\n</body>\n</html>\n");
            return 1;
        },
        html, error);
}

int write_check_html(const CheckHtmlInputs* in, const char* path, RunError* error) {
    std::string html;
    int rendered = render_check_html(in, &html, error);
    return write_rendered(rendered, html, path, error);
}

std::string survey_name_of(const char* job_list, const char* first_file) {
    const char* path = job_list ? job_list : first_file;
    if (!path || !*path) return "survey";
    std::string name(path);
    while (name.size() > 1 && (name.back() == '/' || name.back() == '\\')) name.pop_back();
    size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name.erase(0, slash + 1);
    size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    // A job list of a generic name says nothing; the folder it lies in
    // usually names the survey.
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (job_list && (lower == "joblist" || lower == "job_list" || lower == "jobs" || lower == "list")) {
        std::string folder(path, slash == std::string::npos ? 0 : slash);
        if (!folder.empty() && folder != "." && folder != "..") return survey_name_of(folder.c_str(), nullptr);
    }
    return name.empty() ? "survey" : name;
}

std::string html_date_text(int64_t seconds) {
    const char* fixed = std::getenv("SOURCE_DATE_EPOCH");
    if (fixed && *fixed) {
        char* end = nullptr;
        long long value = std::strtoll(fixed, &end, 10);
        if (end && !*end && value >= 0) seconds = value;
    }
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm parts;
#ifdef _WIN32
    // The Windows C runtime keeps gmtime's record per thread.
    const std::tm* utc = std::gmtime(&t);
    if (!utc) return "unknown";
    parts = *utc;
#else
    if (!gmtime_r(&t, &parts)) return "unknown";
#endif
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &parts);
    return text;
}

}  // namespace vork
