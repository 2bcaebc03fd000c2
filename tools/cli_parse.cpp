// The argument scanner and strict number parsing for command-line options.
#include "cli_parse.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <strings.h>
#include <sys/stat.h>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "base/cpu_count.h"
#include "base/file_identity.h"

namespace vork_tool {

namespace {

// The table entry that `arg` spells ("--name", "--name=VALUE" when it takes
// a value, or the exact short name), or null.
const CliOption* find_option(const CliScan* scan, const char* arg) {
    for (int k = 0; k < scan->option_count; ++k) {
        const CliOption* o = &scan->options[k];
        if (o->short_name && std::strcmp(arg, o->short_name) == 0) return o;
        // "--classes=2" matches "--classes" because the first nine characters agree and arg[9] is
        // '='. "--class" already fails in strncmp, and "--quiet=1" finds no entry when --quiet
        // takes no value, so it ends as an unknown option.
        size_t n = std::strlen(o->name);
        if (std::strncmp(arg, o->name, n) != 0) continue;
        if (arg[n] == '\0' || (arg[n] == '=' && o->takes_value)) return o;
    }
    return nullptr;
}

int is_help(const char* arg) { return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0; }

// strtol and strtod skip leading white space; a value written " 2" or a list
// written "2, 6" is refused like any other stray character.
int starts_a_number(const char* text) { return *text != '\0' && !std::isspace(static_cast<unsigned char>(*text)); }

// Moves *p past a run of digits and tells whether there was at least one. Callers need both: the
// place to go on from, and the refusal of an empty run as in "-" or "1e".
int digits_from(const char** p) {
    const char* start = *p;
    while (std::isdigit(static_cast<unsigned char>(**p))) ++*p;
    return *p > start;
}

// A whole number written in decimal: an optional minus and digits. strtoll
// also takes "+2" and, with base 0, "0x10"; neither is the plain decimal
// the options are documented in.
int is_decimal_integer(const char* text, const char* end) {
    // strtoll has already chosen `end`, and this walk must stop at the same place. For "+2" it
    // stops at the '+' without a digit, so the answer is 0.
    const char* p = text;
    if (*p == '-') ++p;
    return digits_from(&p) && p == end;
}

// A decimal number: an optional minus, digits with an optional fraction, an
// optional exponent; or the words strtod knows for the values that are no
// numbers ("nan", "inf"), which the options then refuse by their meaning.
// strtod also takes "+5" and hexadecimal ("0x10", "0x1p3").
int is_decimal_real(const char* text, const char* end) {
    const char* p = text;
    if (*p == '-') ++p;
    if (std::isalpha(static_cast<unsigned char>(*p)))
        return strncasecmp(p, "nan", 3) == 0 || strncasecmp(p, "inf", 3) == 0;
    // Digits on one side of the point are enough, so "5." and ".5" pass while "." and "-" do not.
    // For "0x10" strtod ends after the last digit but this walk stops at the 'x', so the final
    // comparison fails.
    int whole = digits_from(&p);
    int fraction = 0;
    if (*p == '.') ++p, fraction = digits_from(&p);
    if (!whole && !fraction) return 0;
    if (*p == 'e' || *p == 'E') {
        ++p;
        if (*p == '+' || *p == '-') ++p;
        if (!digits_from(&p)) return 0;
    }
    return p == end;
}

}  // namespace

void cli_scan_init(CliScan* scan, int argc, char** argv, const CliOption* options, int option_count,
                   int flags) {
    scan->argc = argc;
    scan->argv = argv;
    scan->options = options;
    scan->option_count = option_count;
    scan->flags = flags;
    scan->next = 1;
    scan->options_ended = 0;
    scan->arg = nullptr;
    scan->option = nullptr;
    scan->value = nullptr;
}

CliEvent cli_next(CliScan* scan) {
    if (scan->next >= scan->argc) return CliEvent::done;
    // The index moves on before the argument is classified, so whichever event is returned, the
    // next call starts at the following word.
    const char* arg = scan->argv[scan->next++];
    scan->arg = arg;
    scan->option = nullptr;
    scan->value = nullptr;
    // A lone "-" and the empty string are positional. After "--" so is everything else, even
    // "--help", which is why this test comes before the one for help.
    if (scan->options_ended || arg[0] != '-' || arg[1] == '\0') return CliEvent::positional;
    if ((scan->flags & kCliDoubleDashEndsOptions) && std::strcmp(arg, "--") == 0) {
        scan->options_ended = 1;
        // This nests at most once: options_ended is already set, so the inner call returns either
        // done or positional.
        return cli_next(scan);
    }
    if (is_help(arg)) return CliEvent::help;
    const CliOption* o = find_option(scan, arg);
    if (!o) {
        // "-q" is a mistyped option unless a file of that name is there.
        struct stat info;
        // The table is asked first, so a file named like a known short option still counts as the
        // option. Words with two dashes never get this chance, even when such a file exists.
        if ((scan->flags & kCliDashWordsArePositional) && arg[1] != '-' && stat(arg, &info) == 0)
            return CliEvent::positional;
        return CliEvent::unknown_option;
    }
    // The option and its spelling are filled in before the value is looked for, so a caller can
    // name the option when the event is missing_value.
    scan->option = o;
    const char* eq = std::strchr(arg, '=');
    // For "--csv=out.csv" eq - arg is 5 and the spelling becomes "--csv". A short option is kept
    // whole, since it only matches in full.
    scan->spelled.assign(arg, eq && arg[1] == '-' ? static_cast<size_t>(eq - arg) : std::strlen(arg));
    if (!o->takes_value) return CliEvent::option;
    // "--csv=" gives an empty string as the value, not a missing one; refusing it is left to the
    // command.
    if (eq && arg[1] == '-') {
        scan->value = eq + 1;
        return CliEvent::option;
    }
    if (scan->next >= scan->argc) return CliEvent::missing_value;
    scan->value = scan->argv[scan->next++];
    return CliEvent::option;
}

namespace {

// Edits (insertions, deletions, substitutions) between two short words.
size_t edit_distance(const std::string& a, const std::string& b) {
    // row[j] is the distance between the first i characters of a and the first j of b, so one row
    // does instead of a whole table. With i at 0, reaching j characters takes j insertions.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // row[j] still belongs to the previous i here. It must be saved before it is
            // overwritten, as the next column needs it as its diagonal. "quit" against "quiet"
            // ends at 1, for the inserted e.
            size_t above = row[j];
            size_t substitute = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
            row[j] = std::min(std::min(row[j] + 1, row[j - 1] + 1), substitute);
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The word of an option: "--cell-size=3" and "-cell-size" give "cell-size".
std::string option_word(const char* arg) {
    while (*arg == '-') ++arg;
    const char* eq = std::strchr(arg, '=');
    return eq ? std::string(arg, eq) : std::string(arg);
}

}  // namespace

const char* nearest_option(const CliOption* options, int option_count, const char* arg) {
    const std::string word = option_word(arg);
    if (word.empty()) return nullptr;
    const char* prefixed = nullptr;
    int prefix_matches = 0;
    const char* nearest = nullptr;
    // The test in the loop is strict, so a start of 3 admits distances 0 to 2. Of two equally near
    // names the earlier one in the table stays.
    size_t nearest_distance = 3;
    for (int k = 0; k < option_count; ++k) {
        const std::string name = option_word(options[k].name);
        if (name.compare(0, word.size(), word) == 0) {
            prefixed = options[k].name;
            prefix_matches += 1;
        }
        size_t d = edit_distance(word, name);
        // The second test asks that something of the name survives: a two-letter name with both
        // letters replaced has distance 2, equal to its size, and is not offered.
        if (d < nearest_distance && d < name.size()) {
            nearest = options[k].name;
            nearest_distance = d;
        }
    }
    // A prefix of exactly one name wins over any near spelling. "--max" begins both --max-nva and
    // --max-vva, so there the prefix decides nothing, and at four edits neither is near enough.
    if (prefix_matches == 1) return prefixed;
    return nearest;
}

std::string unknown_option_text(const CliScan* scan) {
    std::string text = std::string("unknown option '") + printable(scan->arg) + "'";
    const char* near = nearest_option(scan->options, scan->option_count, scan->arg);
    if (near) text += std::string(" (did you mean ") + near + "?)";
    else if (scan->arg[0] == '-' && scan->arg[1] != '-')
        text += " (options are spelled --name; a file whose name begins with '-' goes after --)";
    return text;
}

namespace {

// The length of the UTF-8 sequence at `s` (of `left` bytes), 0 when none is.
size_t utf8_sequence_length(const unsigned char* s, size_t left) {
    size_t n = s[0] >= 0xF0 && s[0] <= 0xF4 ? 4 : s[0] >= 0xE0 ? 3 : s[0] >= 0xC2 && s[0] < 0xE0 ? 2 : 0;
    // A sequence cut off by the end of the text counts as none. The test must come before the
    // loop, which would otherwise read past the last byte.
    if (n == 0 || n > left) return 0;
    for (size_t i = 1; i < n; ++i)
        if ((s[i] & 0xC0) != 0x80) return 0;
    return n;
}

}  // namespace

std::string printable(const std::string& text) {
    std::string shown;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t size = text.size();
    for (size_t i = 0; i < size;) {
        unsigned char c = s[i];
        size_t n = c >= 0x80 ? utf8_sequence_length(s + i, size - i) : 0;
        if (n > 0) {
            shown.append(text, i, n);
            i += n;
            continue;
        }
        // Bytes from 0x80 up get here only when no sequence starts at them. One byte is escaped
        // and the index moves by one, so the next is judged afresh: 0xC3 followed by "a" gives
        // "\xC3a".
        if (c < 0x20 || c == 0x7F || c >= 0x80) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            shown += escaped;
        } else {
            shown += static_cast<char>(c);
        }
        i += 1;
    }
    return shown;
}

int parse_int_list(const char* text, std::vector<int32_t>* values) {
    // The new list replaces the old one. On failure the vector keeps the numbers read before the
    // bad one: "2,x" gives 0 and leaves 2 in it.
    values->clear();
    if (*text == '\0') return 1;
    const char* p = text;
    for (;;) {
        int64_t v;
        char* end;
        // strtoll reports overflow through errno but does not clear it on success, so a value left
        // by an earlier call would refuse a good number.
        errno = 0;
        if (!starts_a_number(p)) return 0;
        long long parsed = std::strtoll(p, &end, 10);
        // The range is tested on the wide value, before the cast, so "3000000000" is refused and
        // not wrapped.
        if (end == p || errno != 0 || parsed < INT32_MIN || parsed > INT32_MAX || !is_decimal_integer(p, end))
            return 0;
        v = parsed;
        values->push_back(static_cast<int32_t>(v));
        if (*end == '\0') return 1;
        if (*end != ',') return 0;
        // A comma must be followed by a number: in "2,6," the rest is empty, which starts_a_number
        // refuses on the next round.
        p = end + 1;
    }
}

// *value is written only on success, so a caller's default survives a refused text. "nan" and
// "inf" pass; a caller that needs a finite number has to test for it.
int parse_float(const char* text, float* value) {
    if (!starts_a_number(text)) return 0;
    char* end;
    errno = 0;
    float v = std::strtof(text, &end);
    if (end == text || *end != '\0' || errno == ERANGE || !is_decimal_real(text, end)) return 0;
    *value = v;
    return 1;
}

int parse_double(const char* text, double* value) {
    if (!starts_a_number(text)) return 0;
    char* end;
    errno = 0;
    double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || errno == ERANGE || !is_decimal_real(text, end)) return 0;
    *value = v;
    return 1;
}

int parse_int64(const char* text, int64_t* value) {
    if (!starts_a_number(text)) return 0;
    char* end;
    errno = 0;
    long long v = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || !is_decimal_integer(text, end)) return 0;
    *value = v;
    return 1;
}

int parse_thread_count(const char* text, int32_t* threads) {
    int64_t n = 0;
    // The bounds are checked in 64 bits before the value is narrowed; cast first, "4294967297"
    // would become 1.
    if (!parse_int64(text, &n) || n < 0 || n > vork::kMaxThreadRequest) return 0;
    *threads = static_cast<int32_t>(n);
    return 1;
}

int usage_error(const char* command, const std::string& reason) {
    std::fprintf(stderr, "%s: %s\n(see %s --help)\n", command, reason.c_str(), command);
    return 2;
}

int usage_errorf(const char* command, const char* format, ...) {
    va_list args, again;
    va_start(args, format);
    // The first vsnprintf, which only measures, uses up args, so the second one needs a copy of
    // its own.
    va_copy(again, args);
    int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // A reason as long as the paths it names: none is cut short.
    std::string reason(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    // The size given includes the closing NUL, which lands on the string's own terminator; with
    // size() alone the last character would be lost. A negative length leaves the reason empty.
    if (length > 0) std::vsnprintf(reason.data(), reason.size() + 1, format, again);
    va_end(again);
    return usage_error(command, reason);
}

int parse_paths_only(int argc, char** argv, const char* command, const char* usage,
                     std::vector<const char*>* paths) {
    CliScan scan;
    // With an empty table neither option nor missing_value can occur, so the default branch below
    // sees only unknown options.
    cli_scan_init(&scan, argc, argv, nullptr, 0, kCliDoubleDashEndsOptions);
    for (;;) {
        switch (cli_next(&scan)) {
        case CliEvent::done: return -1;
        // The pointers go into argv itself, so argv must live as long as the list.
        case CliEvent::positional: paths->push_back(scan.arg); break;
        case CliEvent::help: std::fputs(usage, stdout); return 0;
        default:
            return usage_error(command, std::string("unknown option ") + scan.arg);
        }
    }
}

namespace {

#if defined(_WIN32)
int may_write(const char* path, int) { return _access(path, 2) == 0; }
int is_folder_separator(char c) { return c == '/' || c == '\\'; }
#else
// Creating a name in a POSIX folder takes search permission (X_OK) as well as write permission; a
// file needs only the latter.
int may_write(const char* path, int folder) { return access(path, folder ? W_OK | X_OK : W_OK) == 0; }
int is_folder_separator(char c) { return c == '/'; }
#endif

}  // namespace

int check_output_path(const std::string& path, std::string* reason) {
    struct stat info;
    if (stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) *reason = "'" + path + "' is a folder";
        else if (!may_write(path.c_str(), 0)) *reason = "cannot write '" + path + "': " + std::strerror(errno);
        else return 1;
        return 0;
    }
    size_t cut = path.size();
    while (cut > 0 && !is_folder_separator(path[cut - 1])) --cut;
    // The separator itself is dropped except at the root: "out/a.csv" has cut 4 and gives "out",
    // "/a.csv" has cut 1 and gives "/", and "a.csv" has cut 0 and gives the current folder.
    std::string folder = cut == 0 ? "." : cut == 1 ? path.substr(0, 1) : path.substr(0, cut - 1);
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        *reason = "the folder of '" + path + "' does not exist";
    else if (!may_write(folder.c_str(), 1))
        *reason = "cannot write in the folder of '" + path + "': " + std::strerror(errno);
    else return 1;
    return 0;
}

int same_existing_or_new_file(const std::string& a, const std::string& b) {
    // When either identity cannot be told the answer is 0, so 0 means "not known to be the same",
    // not that the files differ.
    vork::FileIdentity ia, ib;
    return vork::file_identity(a.c_str(), &ia) == vork::IdentityResult::known &&
           vork::file_identity(b.c_str(), &ib) == vork::IdentityResult::known && vork::same_file(&ia, &ib);
}

namespace {

int needs_quotes(const char* arg) {
    // Without quotes an empty argument would vanish from the pasted command and shift the ones
    // after it.
    if (!*arg) return 1;
    for (const char* p = arg; *p; ++p)
        if (!std::isalnum(static_cast<unsigned char>(*p)) && !std::strchr("-_./:=,+@%", *p)) return 1;
    return 0;
}

}  // namespace

std::string command_line_text(int argc, char** argv) {
    std::string text = "vork";
    for (int i = 0; i < argc; ++i) {
        text += ' ';
        if (!needs_quotes(argv[i])) {
            text += argv[i];
            continue;
        }
        text += '\'';
        for (const char* p = argv[i]; *p; ++p) {
            // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
            // written and a new one opened: it's becomes 'it'\''s'.
            if (*p == '\'') text += "'\\''";
            else text += *p;
        }
        text += '\'';
    }
    return text;
}

}  // namespace vork_tool
