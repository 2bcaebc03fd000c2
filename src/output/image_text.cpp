// Text drawn on the images: the survey's name for their titles, and any
// text made valid UTF-8 first, since a cairo context that is given bytes
// that are not UTF-8 stops drawing altogether.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "output/raster_write.h"

namespace vork {

namespace {

// Bytes of the well-formed UTF-8 sequence at `p` (at most `left` bytes), 0
// when there is none there.
size_t utf8_sequence(const unsigned char* p, size_t left) {
    unsigned char c = p[0];
    if (c < 0x80) return 1;
    size_t n = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
    if (n == 0 || n > left) return 0;
    for (size_t k = 1; k < n; ++k)
        if ((p[k] & 0xc0) != 0x80) return 0;
    // Overlong forms, surrogates and code points beyond U+10FFFF.
    if (c == 0xe0 && p[1] < 0xa0) return 0;
    if (c == 0xed && p[1] > 0x9f) return 0;
    if (c == 0xf0 && p[1] < 0x90) return 0;
    if (c == 0xf4 && p[1] > 0x8f) return 0;
    return n;
}

}  // namespace

void drawable_text(const char* text, char* out, size_t size) {
    if (size == 0) return;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : "");
    size_t left = std::strlen(reinterpret_cast<const char*>(p)), used = 0;
    while (left > 0) {
        size_t n = utf8_sequence(p, left);
        int replaced = n == 0 || (n == 1 && (p[0] < 0x20 || p[0] == 0x7f));
        size_t take = replaced ? 1 : n;
        if (used + take + 1 > size) break;
        if (replaced) out[used] = '?';
        else std::memcpy(out + used, p, n);
        used += take;
        p += replaced ? 1 : n;
        left -= replaced ? 1 : n;
    }
    out[used] = '\0';
}

void survey_title(const char* joblist, const char* const* files, int32_t file_count, char* out, size_t size) {
    if (size == 0) return;
    if (joblist) std::snprintf(out, size, "%s", joblist);
    else if (file_count > 2 && files && files[0])
        std::snprintf(out, size, "%s and %d more files", files[0], file_count - 1);
    else if (file_count == 2 && files && files[0] && files[1])
        std::snprintf(out, size, "%s and %s", files[0], files[1]);
    else if (file_count == 1 && files && files[0])
        std::snprintf(out, size, "%s", files[0]);
    else
        out[0] = '\0';
}

}  // namespace vork
