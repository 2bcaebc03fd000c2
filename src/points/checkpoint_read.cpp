// Reading checkpoint files. The separator is taken from the first line that
// is not a comment: a semicolon, else a tab, else a comma, else runs of
// spaces. Where the separator is not a comma, a decimal comma is read as a
// point ("512,31"), as European survey software writes them. A first line
// whose coordinate fields are not numbers is a header and names the
// columns; without one the columns are id, x, y, z and an optional group.
#include "points/checkpoint_read.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/fault.h"
#include "base/numeric.h"

namespace vork {

namespace {

constexpr int kMaxFields = 64;
constexpr size_t kMaxLine = 65536;

enum Column { kId, kX, kY, kZ, kGroup, kColumns };

struct Layout {
    char separator;            // ';', '\t', ',' or ' ' (runs of blanks)
    int known;                 // 1 once the separator is chosen
    int column[kColumns];      // field index of each column, -1 when absent
    int fields_without_header; // 3, 4 or 5 once the first data line is seen; 0 before
};

struct Fields {
    char* at[kMaxFields];
    int count;
};

char* copy_text(const char* text) {
    size_t n = std::strlen(text);
    char* copy = static_cast<char*>(vork_malloc(n + 1));
    if (copy) std::memcpy(copy, text, n + 1);
    return copy;
}

char* trim_blanks(char* s) {
    while (*s == ' ' || *s == '\t') ++s;
    size_t n = std::strlen(s);
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t')) s[--n] = '\0';
    return s;
}

char* trim(char* s) {
    s = trim_blanks(s);
    size_t n = std::strlen(s);
    // A field quoted as spreadsheets write it: "CP 1".
    if (n >= 2 && s[0] == '"' && s[n - 1] == '"') {
        s[n - 1] = '\0';
        ++s;
    }
    return s;
}

char choose_separator(const char* line) {
    if (std::strchr(line, ';')) return ';';
    if (std::strchr(line, '\t')) return '\t';
    if (std::strchr(line, ',')) return ',';
    return ' ';
}

// Splits `line` in place. 0 when it has more fields than any layout uses.
int split_fields(char* line, char separator, Fields* fields) {
    fields->count = 0;
    char* s = line;
    if (separator == ' ') {
        for (;;) {
            while (*s == ' ' || *s == '\t') ++s;
            if (!*s) return 1;
            if (fields->count == kMaxFields) return 0;
            fields->at[fields->count++] = s;
            while (*s && *s != ' ' && *s != '\t') ++s;
            if (*s) *s++ = '\0';
        }
    }
    for (;;) {
        if (fields->count == kMaxFields) return 0;
        char* end = std::strchr(s, separator);
        if (end) *end = '\0';
        fields->at[fields->count++] = trim(s);
        if (!end) return 1;
        s = end + 1;
    }
}

// A number taken whole: no trailing characters, finite.
int parse_number(const char* text, char separator, double* value) {
    char buffer[64];
    size_t n = std::strlen(text);
    if (n == 0 || n >= sizeof buffer) return 0;
    std::memcpy(buffer, text, n + 1);
    if (separator != ',') {
        char* comma = std::strchr(buffer, ',');
        if (comma && !std::strchr(comma + 1, ',') && !std::strchr(buffer, '.')) *comma = '.';
    }
    char* end = nullptr;
    errno = 0;
    double x = std::strtod(buffer, &end);
    if (end == buffer || *end != '\0' || !std::isfinite(x)) return 0;
    *value = x;
    return 1;
}

int same_word(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        char ca = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a - 'A' + 'a') : *a;
        if (ca != *b) return 0;
    }
    return *a == *b;
}

int column_of_name(const char* name) {
    static const char* const ids[] = {"id", "name", "point", "pt", "point_id", "pointid", "cp", "checkpoint"};
    static const char* const xs[] = {"x", "easting", "east", "e"};
    static const char* const ys[] = {"y", "northing", "north", "n"};
    static const char* const zs[] = {"z", "elevation", "elev", "height", "h", "ortho_height", "orthometric_height"};
    static const char* const groups[] = {"group", "class", "landcover", "land_cover", "land cover", "cover",
                                         "type", "category", "nva/vva", "accuracy_class"};
    struct { const char* const* names; size_t count; int column; } const table[] = {
        {ids, sizeof ids / sizeof *ids, kId},         {xs, sizeof xs / sizeof *xs, kX},
        {ys, sizeof ys / sizeof *ys, kY},             {zs, sizeof zs / sizeof *zs, kZ},
        {groups, sizeof groups / sizeof *groups, kGroup},
    };
    for (const auto& entry : table)
        for (size_t k = 0; k < entry.count; ++k)
            if (same_word(name, entry.names[k])) return entry.column;
    return -1;
}

int fail_line(RunError* error, const char* name, int32_t line, const char* format, const char* a, const char* b) {
    set_run_error(error, VORK_ERROR_ARGUMENT, format, a, b);
    return prefix_run_error(error, VORK_OK, "checkpoint file %s: line %d: ", name, line);
}

// 1 when the fields name the columns: a coordinate field that is not a number
// where a line without header would hold one.
int looks_like_header(const Fields* f, char separator) {
    double value;
    int numbers = 0;
    for (int k = 0; k < f->count; ++k) numbers += parse_number(f->at[k], separator, &value);
    return numbers == 0 && f->count >= 3;
}

int take_header(const Fields* f, Layout* layout, RunError* error, const char* name, int32_t line) {
    for (int c = 0; c < kColumns; ++c) layout->column[c] = -1;
    for (int k = 0; k < f->count; ++k) {
        int c = column_of_name(f->at[k]);
        if (c < 0) continue;  // a column of the survey's own (code, description): not read
        if (layout->column[c] >= 0) return fail_line(error, name, line, "the header names column '%s' twice%s", f->at[k], "");
        layout->column[c] = k;
    }
    static const char* const needed[] = {"id", "x (easting)", "y (northing)", "z (elevation)"};
    for (int c = kId; c <= kZ; ++c)
        if (layout->column[c] < 0) return fail_line(error, name, line, "the header has no %s column%s", needed[c], "");
    return 1;
}

// Columns by position: x y z, id x y z, or id x y z group.
int take_positions(const Fields* f, Layout* layout, RunError* error, const char* name, int32_t line) {
    if (f->count < 3 || f->count > 5) {
        char count[16];
        std::snprintf(count, sizeof count, "%d", f->count);
        return fail_line(error, name, line, "%s fields; expected id, x, y, z and an optional group%s", count, "");
    }
    int first = f->count == 3 ? 0 : 1;
    layout->column[kId] = f->count == 3 ? -1 : 0;
    layout->column[kX] = first;
    layout->column[kY] = first + 1;
    layout->column[kZ] = first + 2;
    layout->column[kGroup] = f->count == 5 ? 4 : -1;
    layout->fields_without_header = f->count;
    return 1;
}

int read_point_line(CheckpointList* list, const Fields* f, const Layout* layout, RunError* error,
                    const char* name, int32_t line) {
    if (list->count >= kMaxCheckpoints) return fail_line(error, name, line, "more than 10000000 checkpoints%s%s", "", "");
    if (layout->fields_without_header && f->count != layout->fields_without_header) {
        char got[16], want[16];
        std::snprintf(got, sizeof got, "%d", f->count);
        std::snprintf(want, sizeof want, "%d", layout->fields_without_header);
        return fail_line(error, name, line, "%s fields where the first line has %s", got, want);
    }
    for (int c = 0; c < kColumns; ++c)
        if (layout->column[c] >= f->count)
            return fail_line(error, name, line, "the line ends before the column the header names for %s%s",
                             c == kGroup ? "the group" : c == kId ? "the id" : "a coordinate", "");
    static const char* const names[] = {"id", "x", "y", "z"};
    double value[kColumns] = {};
    for (int c = kX; c <= kZ; ++c)
        if (!parse_number(f->at[layout->column[c]], layout->separator, &value[c]))
            return fail_line(error, name, line, "%s '%s' is not a finite number", names[c], f->at[layout->column[c]]);
    char own_id[24];
    const char* id = own_id;
    if (layout->column[kId] >= 0) {
        id = f->at[layout->column[kId]];
        if (!*id) return fail_line(error, name, line, "the id is empty%s%s", "", "");
    } else {
        std::snprintf(own_id, sizeof own_id, "%d", line);  // x y z lines: the line number is the id
    }
    const char* group = layout->column[kGroup] >= 0 ? f->at[layout->column[kGroup]] : "";
    if (!add_checkpoint(list, id, value[kX], value[kY], value[kZ], group, line))
        return set_run_error(error, VORK_ERROR_MEMORY, "checkpoint file %s: out of memory at line %d", name, line);
    return 1;
}

int take_line(CheckpointList* list, char* text, Layout* layout, RunError* error, const char* name, int32_t line) {
    size_t n = std::strlen(text);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) text[--n] = '\0';
    if (line == 1 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
        static_cast<unsigned char>(text[2]) == 0xBF)
        std::memmove(text, text + 3, n - 2);  // a UTF-8 byte order mark
    char* s = trim_blanks(text);
    if (!*s || *s == '#') return 1;
    Fields fields;
    if (!layout->known) {
        layout->separator = choose_separator(s);
        layout->known = 1;
        if (!split_fields(s, layout->separator, &fields))
            return fail_line(error, name, line, "more than 64 fields%s%s", "", "");
        if (looks_like_header(&fields, layout->separator)) return take_header(&fields, layout, error, name, line);
        if (!take_positions(&fields, layout, error, name, line)) return 0;
        return read_point_line(list, &fields, layout, error, name, line);
    }
    if (!split_fields(s, layout->separator, &fields)) return fail_line(error, name, line, "more than 64 fields%s%s", "", "");
    return read_point_line(list, &fields, layout, error, name, line);
}

int compare_ids(const void* a, const void* b) {
    const Checkpoint* p = *static_cast<const Checkpoint* const*>(a);
    const Checkpoint* q = *static_cast<const Checkpoint* const*>(b);
    int c = std::strcmp(p->id, q->id);
    if (c) return c;
    return p < q ? -1 : p > q ? 1 : 0;
}

}  // namespace

int add_checkpoint(CheckpointList* list, const char* id, double x, double y, double z, const char* group,
                   int32_t line) {
    if (list->count == list->capacity) {
        if (list->capacity > kMaxCheckpoints) return 0;
        int32_t grown = list->capacity ? list->capacity * 2 : 64;
        uint64_t bytes = 0;
        if (!mul_size(static_cast<uint64_t>(grown), sizeof(Checkpoint), &bytes) || bytes > SIZE_MAX) return 0;
        void* block = vork_realloc(list->items, static_cast<size_t>(bytes));
        if (!block) return 0;
        list->items = static_cast<Checkpoint*>(block);
        list->capacity = grown;
    }
    Checkpoint* c = &list->items[list->count];
    c->id = copy_text(id);
    c->group = copy_text(group ? group : "");
    if (!c->id || !c->group) {
        vork_free(c->id);
        vork_free(c->group);
        return 0;
    }
    c->x = x;
    c->y = y;
    c->z = z;
    c->line = line;
    list->count++;
    return 1;
}

int check_unique_ids(const CheckpointList* list, const char* name, RunError* error) {
    if (list->count < 2) return 1;
    const Checkpoint** order = static_cast<const Checkpoint**>(vork_calloc(static_cast<size_t>(list->count), sizeof(Checkpoint*)));
    if (!order) return set_run_error(error, VORK_ERROR_MEMORY, "out of memory checking %d checkpoint ids", list->count);
    for (int32_t k = 0; k < list->count; ++k) order[k] = &list->items[k];
    std::qsort(order, static_cast<size_t>(list->count), sizeof *order, compare_ids);
    // Of equal ids the later in the list is the one refused.
    const Checkpoint* first = nullptr;
    const Checkpoint* again = nullptr;
    for (int32_t k = 1; k < list->count; ++k) {
        if (std::strcmp(order[k - 1]->id, order[k]->id) != 0) continue;
        if (!again || order[k] < again) {
            first = order[k - 1];
            again = order[k];
        }
    }
    int ok = 1;
    if (again && again->line > 0)
        ok = set_run_error(error, VORK_ERROR_ARGUMENT, "checkpoint file %s: line %d: duplicate id '%s' (first on line %d)",
                           name, again->line, again->id, first->line);
    else if (again)
        ok = set_run_error(error, VORK_ERROR_ARGUMENT, "checkpoints: duplicate id '%s' (checkpoints %d and %d)",
                           again->id, static_cast<int>(first - list->items) + 1,
                           static_cast<int>(again - list->items) + 1);
    vork_free(order);
    return ok;
}

int read_checkpoints(FILE* stream, const char* name, CheckpointList* list, RunError* error) {
    *list = CheckpointList{};
    char* text = static_cast<char*>(vork_malloc(kMaxLine));
    if (!text) return set_run_error(error, VORK_ERROR_MEMORY, "out of memory reading checkpoint file %s", name);
    Layout layout{};
    int ok = 1;
    int32_t line = 0;
    while (ok && std::fgets(text, static_cast<int>(kMaxLine), stream)) {
        ++line;
        size_t n = std::strlen(text);
        if (n == kMaxLine - 1 && text[n - 1] != '\n' && !std::feof(stream)) {
            ok = fail_line(error, name, line, "longer than 65535 characters%s%s", "", "");
            break;
        }
        ok = take_line(list, text, &layout, error, name, line);
    }
    if (ok && std::ferror(stream)) ok = set_run_errno(error, VORK_ERROR_ARGUMENT, "cannot read checkpoint file", name);
    if (ok && list->count == 0) ok = set_run_error(error, VORK_ERROR_ARGUMENT, "checkpoint file %s holds no checkpoint", name);
    if (ok) ok = check_unique_ids(list, name, error);
    vork_free(text);
    if (!ok) free_checkpoints(list);
    return ok;
}

void free_checkpoints(CheckpointList* list) {
    for (int32_t k = 0; k < list->count; ++k) {
        vork_free(list->items[k].id);
        vork_free(list->items[k].group);
    }
    vork_free(list->items);
    *list = CheckpointList{};
}

}  // namespace vork
