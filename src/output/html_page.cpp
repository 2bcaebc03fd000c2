// Escaping, number texts and the colour scale of the HTML report.
#include "output/html_page.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

namespace vork {

namespace {

// Length of the valid UTF-8 sequence at p (1 to 4), or 0 when it is not one.
int utf8_length(const unsigned char* p) {
    unsigned char c = p[0];
    if (c < 0x80) return 1;
    int n = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
    for (int k = 1; k < n; ++k)
        if ((p[k] & 0xc0) != 0x80) return 0;
    if (n == 3 && ((c == 0xe0 && p[1] < 0xa0) || (c == 0xed && p[1] >= 0xa0))) return 0;  // overlong, surrogate
    if (n == 4 && ((c == 0xf0 && p[1] < 0x90) || (c == 0xf4 && p[1] >= 0x90))) return 0;  // overlong, too large
    return n;
}

// Viridis at ten even steps (from matplotlib's published table).
const unsigned char kViridis[10][3] = {{0x44, 0x01, 0x54}, {0x48, 0x28, 0x78}, {0x3e, 0x49, 0x89},
                                       {0x31, 0x68, 0x8e}, {0x26, 0x82, 0x8e}, {0x1f, 0x9e, 0x89},
                                       {0x35, 0xb7, 0x79}, {0x6e, 0xce, 0x58}, {0xb5, 0xde, 0x2b},
                                       {0xfd, 0xe7, 0x25}};

}  // namespace

void html_raw(HtmlText* h, const char* markup) { h->out += markup; }

void html_escaped(HtmlText* h, const char* text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text ? text : "");
    while (*p) {
        int n = utf8_length(p);
        if (n == 0) {
            h->out += "\xEF\xBF\xBD";
            ++p;
            continue;
        }
        switch (*p) {
            case '&': h->out += "&amp;"; break;
            case '<': h->out += "&lt;"; break;
            case '>': h->out += "&gt;"; break;
            case '"': h->out += "&quot;"; break;
            case '\'': h->out += "&#39;"; break;
            default:
                // Control characters other than tab and line end are not
                // allowed in HTML text; they are shown as U+FFFD.
                if (*p < 0x20 && *p != '\t' && *p != '\n') h->out += "\xEF\xBF\xBD";
                else h->out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
        }
        p += n;
    }
}

void html_format(HtmlText* h, const char* format, ...) {
    char small[512];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
        h->out.append(small, static_cast<size_t>(n));
    } else if (n > 0) {
        std::vector<char> big(static_cast<size_t>(n) + 1);
        std::vsnprintf(big.data(), big.size(), format, again);
        h->out.append(big.data(), static_cast<size_t>(n));
    }
    va_end(again);
}

std::string number_text(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string shortest_text(double value) {
    char text[40];
    auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string scale_colour(double t) {
    if (!(t > 0)) t = 0;
    if (t > 1) t = 1;
    double at = t * 9.0;
    int i = static_cast<int>(at);
    if (i > 8) i = 8;
    double f = at - i;
    char text[8];
    int rgb[3];
    for (int k = 0; k < 3; ++k) rgb[k] = static_cast<int>(std::lround(kViridis[i][k] + f * (kViridis[i + 1][k] - kViridis[i][k])));
    std::snprintf(text, sizeof text, "#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
    return text;
}

const char* scale_ink(double t) { return t < 0.6 ? "#ffffff" : "#000000"; }

}  // namespace vork
