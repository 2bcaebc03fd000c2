// Building blocks of the HTML report: a text buffer with escaping, number
// formats of the report and the colour scale. Shared by the report's
// sections (html_report.cpp, html_sections.cpp).
#pragma once
#include <cstdarg>
#include <cstdint>
#include <string>

namespace vork {

struct HtmlText {
    std::string out;
};

// Appends raw markup.
void html_raw(HtmlText* h, const char* markup);

// Appends text from input (a path, a command line, WKT) escaped for element
// content and attribute values; bytes that are not UTF-8 become U+FFFD, so
// the document stays valid whatever a file name holds.
void html_escaped(HtmlText* h, const char* text);

// Appends printf-formatted markup; the values are numbers or literal markup,
// never text from input (that goes through html_escaped).
void html_format(HtmlText* h, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A number as printf would write it with `format`, e.g. the report's "%.3f".
std::string number_text(const char* format, double value);

// The shortest decimal text that reads back to the same double.
std::string shortest_text(double value);

// "#rrggbb" of the viridis-like scale at t in [0, 1] (clamped).
std::string scale_colour(double t);

// "#ffffff" or "#000000", whichever reads on the scale's colour at t.
const char* scale_ink(double t);

}  // namespace vork
