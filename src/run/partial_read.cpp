// Reading partials for a merge. Every partial is checked whole (CRC-32,
// magic, version, trailer) before a byte of it is trusted, and every count
// in it is checked against the bytes left before anything is allocated, so
// a damaged or foreign partial is refused with its name rather than
// replayed. A checksum only says that the bytes arrived as written, so the
// records are also held to what a run can write (finite differences
// accepted exactly as the dz limit decides, flightline numbers of 16 bits,
// rows ending at the last square, counts the points can have) before they
// go through the run's loop and commit.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/checksum.h"
#include "base/fault.h"
#include "base/file_io.h"
#include "base/numeric.h"
#include "compare/compare.h"
#include "run/partial.h"
#include "run/partial_bytes.h"
#include "run/run_state.h"
#include "run/square_engine.h"

namespace vork {

namespace {

constexpr size_t kNameSize = 256;
constexpr uint64_t kMinHeaderSize = sizeof kPartialMagic + 4 + 4 + 4 + 4;
constexpr uint64_t kDifferenceSize = 8 + 4 + 4 + 1;
constexpr uint64_t kCellSize = 4 + 4 + 8 + 8;
// A square record without strips, differences or sub-areas: tag, row,
// column, count, outcome, reached, strip lines, difference count, bounds,
// sub-area dimensions and the sub-area flag.
constexpr uint64_t kLeastSquareSize = 1 + 4 + 4 + 4 + 1 + 1 + 4 + 8 + 4 * 8 + 4 + 4 + 1;
// A point's flightline is 16 bits wide (point records, LAS point source IDs).
constexpr int32_t kFlightlineNumbers = 65536;
// The widest span of int32 coordinates, in file units.
constexpr double kWidestSpan = 4294967295.0;

// One partial being read: a file or a block of the host's memory.
struct PartialInput {
    // Null for a block of the host's memory; in_seek and in_read choose between stream and memory
    // by this pointer alone.
    FILE* file;
    const unsigned char* data;
    uint64_t size;
    // Kept for both kinds of input, since limits are checked against it and messages quote it.
    // Moving the stream without in_seek or in_read would put the two out of step.
    uint64_t pos;
    // The limit of the record getters, so that a damaged count cannot make them read trailer bytes
    // as record fields.
    uint64_t records_end;     // where the trailer starts
    uint32_t version;
    char name[kNameSize];
};

// What the head and the trailer of a partial say.
struct PartialFacts {
    int32_t class_count;
    int32_t* classes;         // owned
    // The raw bits of the two floats, compared as integers: partials agree only when the values
    // are identical to the last bit.
    uint32_t cell_bits, dz_bits;
    // The slice is half open: from 0, to 40 holds entries 0 to 39, and the next partial must start
    // at 40.
    int64_t from, to, total;
    uint32_t list_digest;
    uint64_t records_start;
    char* joblist;            // owned; "" when the run had the host's list
};

}  // namespace

struct PartialReader {
    const VorkRunOptions* options;
    int32_t next_file;        // the next of options->partials to open
    int verified_all;         // the files were checked up front
    PartialInput in;
    int in_open;
    PartialFacts first;       // of the first partial: what the others must match
    int have_first;
    int64_t next_from;        // the entry the next partial must start at
    char* path;               // the current entry's path
    size_t path_capacity;
    char* text;               // the current file's coordinate system (WKT)
    size_t text_capacity;
    int32_t strip_count;      // of the current point file
    int32_t* strip_to_run;
    int32_t map_capacity;
    // Indexed by flightline number, so that a file of many flightlines is
    // entered in linear time: the run's line index + 1 (0: not yet in the
    // run), and the serial of the last file that had it as a strip.
    int32_t* line_to_run;
    uint32_t* line_file;
    uint32_t file_serial;
    int32_t squares_left;
    int64_t points_left;      // of the file's record count, not yet in a square
    int32_t last_row, last_column;   // of the file's last square; row -1 before the first
};

namespace {

// "partial NAME: " and the formatted reason.
int refuse(RunState* state, const PartialInput* in, const char* format, ...) __attribute__((format(printf, 3, 4)));
int refuse(RunState* state, const PartialInput* in, const char* format, ...) {
    char text[kRunErrorSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return set_run_error(&state->error, VORK_ERROR_PARTIAL, "partial %s: %s", in->name, text);
}

// ---- Bytes of one input --------------------------------------------------------

int in_seek(PartialInput* in, uint64_t pos) {
    in->pos = pos;
    if (!in->file) return 1;
    return file_seek(in->file, static_cast<int64_t>(pos), SEEK_SET) == 0;
}

// Reads `n` bytes at the current position, within `limit`.
int in_read(PartialInput* in, void* out, uint64_t n, uint64_t limit) {
    // Written as a subtraction so that no sum can wrap: with n no larger than limit, limit - n
    // cannot underflow, whereas pos + n could overflow for a huge n. A refused read leaves pos
    // where it was.
    if (n > limit || in->pos > limit - n) return 0;
    if (in->file) {
        if (std::fread(out, 1, n, in->file) != n) return 0;
    } else {
        std::memcpy(out, in->data + in->pos, n);
    }
    in->pos += n;
    return 1;
}

// Clears both sources, so a second call does nothing. The host's block is only forgotten, not
// freed, because the reader never owned it.
void close_input(PartialInput* in) {
    if (in->file) std::fclose(in->file);
    in->file = nullptr;
    in->data = nullptr;
}

// The CRC-32 of everything before the last four bytes against them.
int checksum_matches(PartialInput* in) {
    if (!in_seek(in, 0)) return 0;
    uint32_t crc = kCrc32Start;
    // Cannot underflow, because check_input has refused inputs too short for a head and a trailer
    // before it asks for the checksum. The loop stops right at the stored CRC, which the last read
    // then takes.
    uint64_t body = in->size - 4;
    unsigned char buffer[1 << 15];
    while (in->pos < body) {
        uint64_t n = body - in->pos < sizeof buffer ? body - in->pos : sizeof buffer;
        if (!in_read(in, buffer, n, body)) return 0;
        crc = crc32_update(crc, buffer, n);
    }
    unsigned char stored[4];
    return in_read(in, stored, 4, in->size) && decode_u32(stored) == crc;
}

int read_head(RunState* state, PartialInput* in, PartialFacts* f) {
    unsigned char head[kMinHeaderSize];
    if (!in_seek(in, 0) || !in_read(in, head, 16, in->size)) return refuse(state, in, "cannot be read");
    uint32_t version = decode_u32(head + 8);
    if (version < kPartialOldestVersion || version > kPartialVersion) {
        return refuse(state, in, "version %u, this vork reads versions %u to %u", version,
                      kPartialOldestVersion, kPartialVersion);
    }
    in->version = version;
    int32_t count = static_cast<int32_t>(decode_u32(head + 12));
    if (count < 0 || static_cast<uint64_t>(count) > (in->size - kMinHeaderSize) / 4)
        return refuse(state, in, "damaged (bad class count)");
    f->class_count = count;
    f->classes = static_cast<int32_t*>(vork_malloc(sizeof(int32_t) * static_cast<size_t>(count)));
    if (!f->classes) return set_run_error(&state->error, VORK_ERROR_MEMORY, "out of memory reading partial %s", in->name);
    for (int32_t i = 0; i < count; ++i) {
        unsigned char b[4];
        if (!in_read(in, b, 4, in->size)) return refuse(state, in, "truncated");
        f->classes[i] = static_cast<int32_t>(decode_u32(b));
    }
    unsigned char b[8];
    if (!in_read(in, b, 8, in->size)) return refuse(state, in, "truncated");
    f->cell_bits = decode_u32(b);
    f->dz_bits = decode_u32(b + 4);
    // A run takes a positive finite cell size and any dz limit but NaN.
    float cell_size = bits_float(f->cell_bits), dz_limit = bits_float(f->dz_bits);
    if (!(std::isfinite(cell_size) && cell_size > 0.0f) || std::isnan(dz_limit))
        return refuse(state, in, "holds what no run writes (a cell size or dz limit no run takes)");
    if (!in_read(in, b, 4, in->size)) return refuse(state, in, "truncated");
    uint32_t length = decode_u32(b);
    if (length > in->size - in->pos || static_cast<uint64_t>(length) + 1 > SIZE_MAX)
        return refuse(state, in, "damaged (bad job list name)");
    f->joblist = static_cast<char*>(vork_malloc(static_cast<size_t>(length) + 1));
    if (!f->joblist) return set_run_error(&state->error, VORK_ERROR_MEMORY, "out of memory reading partial %s", in->name);
    if (!in_read(in, f->joblist, length, in->size)) return refuse(state, in, "truncated");
    f->joblist[length] = '\0';
    f->records_start = in->pos;
    return 1;
}

// Finds the trailer from the end of the input, as its size is fixed. Offsets within it: from at 0,
// to at 8, total at 16, the list checksum at 24, the end mark at 28, and the CRC at 32, which
// checksum_matches deals with.
int read_trailer(RunState* state, PartialInput* in, PartialFacts* f) {
    unsigned char t[kPartialTrailerSize];
    if (!in_seek(in, in->size - kPartialTrailerSize) || !in_read(in, t, sizeof t, in->size))
        return refuse(state, in, "cannot be read");
    if (std::memcmp(t + 28, kPartialEndMagic, sizeof kPartialEndMagic) != 0)
        return refuse(state, in, "damaged (no end mark)");
    f->from = static_cast<int64_t>(decode_u64(t));
    f->to = static_cast<int64_t>(decode_u64(t + 8));
    f->total = static_cast<int64_t>(decode_u64(t + 16));
    f->list_digest = decode_u32(t + 24);
    // An empty slice (from equal to to) is valid. The three comparisons also rule out a negative
    // `to` or `total`, since both are at least `from`.
    if (f->from < 0 || f->from > f->to || f->to > f->total)
        return refuse(state, in, "damaged (bad entry range)");
    return 1;
}

// Checks a whole input: magic, size, checksum, version, head and trailer.
// Without `full` the checksum is taken as checked already.
int check_input(RunState* state, PartialInput* in, PartialFacts* f, int full) {
    // Zeroed before anything can fail, so the callers can free the two owned pointers after any
    // outcome.
    std::memset(f, 0, sizeof *f);
    unsigned char magic[sizeof kPartialMagic];
    if (!in_seek(in, 0) || in->size < sizeof magic || !in_read(in, magic, sizeof magic, in->size) ||
        std::memcmp(magic, kPartialMagic, sizeof magic) != 0)
        return refuse(state, in, "not a vork partial");
    if (in->size < kMinHeaderSize + 1 + kPartialTrailerSize) return refuse(state, in, "truncated");
    if (full && !checksum_matches(in)) return refuse(state, in, "damaged or truncated (checksum mismatch)");
    if (!read_head(state, in, f) || !read_trailer(state, in, f)) return 0;
    in->records_end = in->size - kPartialTrailerSize;
    // Leaves the input at its first record tag, where partial_next_entry goes on reading.
    return in_seek(in, f->records_start) ? 1 : refuse(state, in, "cannot be read");
}

// Classes are compared position by position, so the same classes listed in another order count as
// different settings.
int same_settings(const PartialFacts* a, const PartialFacts* b) {
    if (a->class_count != b->class_count || a->cell_bits != b->cell_bits || a->dz_bits != b->dz_bits)
        return 0;
    for (int32_t i = 0; i < a->class_count; ++i)
        if (a->classes[i] != b->classes[i]) return 0;
    return 1;
}

// Fits a checked partial into the sequence: same run settings and job list
// as the first, and starting where the one before ended.
int fit_partial(RunState* state, PartialReader* r, PartialInput* in, PartialFacts* f) {
    if (!r->have_first) {
        r->first = *f;
        f->classes = nullptr;   // the reader keeps them
        f->joblist = nullptr;
        r->have_first = 1;
        r->next_from = 0;
    } else {
        if (!same_settings(&r->first, f))
            return refuse(state, in, "made with other classes, cell size or dz limit than the first partial");
        if (f->total != r->first.total || f->list_digest != r->first.list_digest)
            return refuse(state, in, "made from another job list than the first partial");
        vork_free(f->classes);
        f->classes = nullptr;
        vork_free(f->joblist);
        f->joblist = nullptr;
    }
    if (f->from != r->next_from) {
        return refuse(state, in, "holds entries %lld to %lld, the next expected entry is %lld (%s)",
                      static_cast<long long>(f->from), static_cast<long long>(f->to),
                      static_cast<long long>(r->next_from), f->from > r->next_from ? "a gap" : "an overlap");
    }
    r->next_from = f->to;
    return 1;
}

void set_name(PartialInput* in, const char* name) {
    // A longer name is cut to 255 characters; it serves messages only, and files are opened by
    // their full path.
    std::snprintf(in->name, sizeof in->name, "%s", name ? name : "(unnamed)");
}

// Measures the file by seeking to its end and leaves the stream there, while pos is 0. The input
// can be read only after an in_seek, which check_input does first.
int open_file_input(RunState* state, PartialInput* in, const char* path) {
    std::memset(in, 0, sizeof *in);
    set_name(in, path);
    in->file = vork_fopen(path, "rb");
    if (!in->file) return set_run_errno(&state->error, VORK_ERROR_PARTIAL, "cannot open partial", path);
    int64_t size = file_seek(in->file, 0, SEEK_END) == 0 ? file_tell(in->file) : -1;
    if (size < 0) {
        close_input(in);
        return set_run_errno(&state->error, VORK_ERROR_PARTIAL, "cannot read partial", path);
    }
    in->size = static_cast<uint64_t>(size);
    return 1;
}

// Opens, checks and fits the next partial given as a file.
int next_file_input(RunState* state, PartialReader* r) {
    const char* path = r->options->partials[r->next_file++];
    if (!open_file_input(state, &r->in, path)) return 0;
    PartialFacts f;
    // The first pass does the full check and the fit. In the replay pass the fit must not run
    // again: next_from already stands at the end of the list, so the first partial would look like
    // an overlap.
    int ok = check_input(state, &r->in, &f, !r->verified_all) && (r->verified_all || fit_partial(state, r, &r->in, &f));
    vork_free(f.classes);
    vork_free(f.joblist);
    if (!ok) close_input(&r->in);
    return ok;
}

// What opening the next partial gave.
enum class NextInput {
    opened,      // r->in holds the next partial, checked
    none_left,   // every partial was taken
    failed,      // reason in state->error
};

// The next block of the host.
NextInput next_host_input(RunState* state, PartialReader* r) {
    const VorkRunOptions* o = r->options;
    const void* data = nullptr;
    size_t size = 0;
    const char* name = nullptr;
    char error[kRunErrorSize];
    error[0] = '\0';
    int32_t got = o->next_partial(o->partial_user, &data, &size, &name, error, sizeof error);
    if (got == VORK_PARTIAL_NONE_LEFT) return NextInput::none_left;
    if (got != VORK_PARTIAL_GIVEN) {
        set_run_error(&state->error, VORK_ERROR_PARTIAL, "%s", error[0] ? error : "the host failed");
        return NextInput::failed;
    }
    std::memset(&r->in, 0, sizeof r->in);
    set_name(&r->in, name);
    r->in.data = static_cast<const unsigned char*>(data);
    r->in.size = size;
    PartialFacts f;
    int ok = check_input(state, &r->in, &f, 1) && fit_partial(state, r, &r->in, &f);
    vork_free(f.classes);
    vork_free(f.joblist);
    return ok ? NextInput::opened : NextInput::failed;
}

// Opens the next partial, a file or a block of the host.
NextInput open_next_input(RunState* state, PartialReader* r) {
    const VorkRunOptions* o = r->options;
    NextInput got;
    if (o->partial_count == 0) got = next_host_input(state, r);
    else if (r->next_file >= o->partial_count) got = NextInput::none_left;
    else got = next_file_input(state, r) ? NextInput::opened : NextInput::failed;
    r->in_open = got == NextInput::opened;
    return got;
}

// ---- Fields of the records -----------------------------------------------------

int get_u8(PartialReader* r, uint8_t* v) { return in_read(&r->in, v, 1, r->in.records_end); }
// The getters share one pattern: read the bytes within records_end, decode, and return 0 with the
// output untouched when too few are left. They set no reason; that is up to the caller, mostly
// through malformed.
int get_u32(PartialReader* r, uint32_t* v) {
    unsigned char b[4];
    if (!in_read(&r->in, b, 4, r->in.records_end)) return 0;
    *v = decode_u32(b);
    return 1;
}
int get_i32(PartialReader* r, int32_t* v) {
    uint32_t u;
    if (!get_u32(r, &u)) return 0;
    *v = static_cast<int32_t>(u);
    return 1;
}
int get_u64(PartialReader* r, uint64_t* v) {
    unsigned char b[8];
    if (!in_read(&r->in, b, 8, r->in.records_end)) return 0;
    *v = decode_u64(b);
    return 1;
}
int get_i64(PartialReader* r, int64_t* v) {
    uint64_t u;
    if (!get_u64(r, &u)) return 0;
    *v = static_cast<int64_t>(u);
    return 1;
}
int get_f64(PartialReader* r, double* v) {
    uint64_t u;
    if (!get_u64(r, &u)) return 0;
    *v = bits_double(u);
    return 1;
}
// Upper bound for the stored counts, taken after the count itself was read. Dividing it by the
// size of one item, rather than multiplying the count, avoids overflow.
uint64_t bytes_left(const PartialReader* r) { return r->in.records_end - r->in.pos; }

int malformed(RunState* state, PartialReader* r, const char* what) {
    return refuse(state, &r->in, "damaged (bad %s at byte %llu)", what,
                  static_cast<unsigned long long>(r->in.pos));
}

// A record that is whole but holds what no run writes: the writer was
// faulty or not vork, and replaying it would print what no run prints.
int unwritable(RunState* state, PartialReader* r, const char* what) {
    return refuse(state, &r->in, "holds what no run writes (%s, at byte %llu)", what,
                  static_cast<unsigned long long>(r->in.pos));
}

// A string field into *text (grown as needed), ended by a NUL it must not
// hold itself.
int get_text(RunState* state, PartialReader* r, char** text, size_t* capacity, const char* what) {
    uint32_t length;
    if (!get_u32(r, &length) || length > bytes_left(r) || static_cast<uint64_t>(length) + 1 > SIZE_MAX)
        return malformed(state, r, what);
    // The buffer only grows and is reused, so text from an earlier call is overwritten by the next
    // one. An empty string still needs 1 byte, for its NUL.
    if (static_cast<size_t>(length) + 1 > *capacity) {
        char* grown = static_cast<char*>(vork_realloc(*text, static_cast<size_t>(length) + 1));
        if (!grown) return set_run_error(&state->error, VORK_ERROR_MEMORY, "out of memory reading partial %s", r->in.name);
        *text = grown;
        *capacity = static_cast<size_t>(length) + 1;
    }
    if (!in_read(&r->in, *text, length, r->in.records_end)) return malformed(state, r, what);
    (*text)[length] = '\0';
    // An embedded NUL would cut the string short for every later user: a field of length 5 holding
    // "ab", NUL, "cd" measures 2 and is refused.
    if (std::strlen(*text) != length) return malformed(state, r, what);
    return 1;
}

int get_path(RunState* state, PartialReader* r) { return get_text(state, r, &r->path, &r->path_capacity, "path"); }

// Reads field by field, not as one struct, so neither padding nor the machine's byte order
// matters. The order of the calls is the format itself and has to match what was written.
int get_point_header(PartialReader* r, PointFileHeader* h) {
    return in_read(&r->in, h->reserved0, sizeof h->reserved0, r->in.records_end) && get_i32(r, &h->record_count) &&
           get_i32(r, &h->units_per_metre) && get_f64(r, &h->x_offset) && get_f64(r, &h->y_offset) &&
           get_f64(r, &h->z_offset) && get_i32(r, &h->tag_flag) &&
           in_read(&r->in, h->reserved1, sizeof h->reserved1, r->in.records_end);
}

}  // namespace

// ---- The merge's side of the run ----------------------------------------------

int replays_partials(const VorkRunOptions* o) { return o->partial_count > 0 || o->next_partial != nullptr; }

namespace {

// The survey options: a partial holds neither the options nor, for a
// merged set or flightlines numbered over all files, what a slice would need
// from the other slices, so partials and merges refuse them.
int asks_survey_options(const VorkRunOptions* o) {
    return o->one_point_set || o->returns != VORK_RETURNS_ALL || o->max_slope != 0.0 || o->recover_flightlines != 0.0;
}

const char kNoSurveyOptions[] =
    "partial runs and merges take no merged point set, returns selection, slope limit or flightline recovery";

}  // namespace

SplitCheck check_split_options(const VorkRunOptions* o, RunError* error) {
    const char* reason = nullptr;
    if (replays_partials(o)) {
        if (!o->report_path || !o->grid_path) reason = "a file path is missing";
        else if (asks_survey_options(o)) reason = kNoSurveyOptions;
        else if (o->joblist_path || o->point_file_count != 0) reason = "a merge takes partials, not point files";
        else if (o->partial_path) reason = "a merge cannot write a partial";
        else if (o->partial_count < 0) reason = "the partial count is negative";
        else if (o->partial_count > 0 && !o->partials) reason = "the partial list is missing";
        for (int32_t i = 0; !reason && i < o->partial_count; ++i)
            if (!o->partials[i]) reason = "a partial path is missing";
        if (!reason && o->partial_count > 0 && o->next_partial) reason = "partials are given twice";
    } else if (o->partial_path || o->entry_slice) {
        if (o->entry_slice && (o->entry_from < 0 || o->entry_to < o->entry_from))
            reason = "the entry range must be FROM:TO with 0 <= FROM <= TO";
        else if (!o->partial_path) return SplitCheck::plain_checks;
        else if (!o->joblist_path && o->point_file_count == 0) reason = "a file path is missing";
        else if (asks_survey_options(o)) reason = kNoSurveyOptions;
        else return SplitCheck::plain_checks;
    } else {
        return SplitCheck::plain_checks;
    }
    if (!reason) return SplitCheck::merge_accepted;
    set_run_error(error, VORK_ERROR_ARGUMENT, "%s", reason);
    return SplitCheck::refused;
}

int partial_reader_open(RunState* state, VorkRunOptions* o) {
    PartialReader* r = static_cast<PartialReader*>(vork_calloc(1, sizeof(PartialReader)));
    if (!r) return set_run_error(&state->error, VORK_ERROR_MEMORY, "out of memory for the merge");
    r->options = o;
    state->partial_in = r;
    // Files are all checked before the first is replayed, so that a merge
    // never starts its outputs on a sequence it would refuse later.
    if (o->partial_count > 0) {
        while (r->next_file < o->partial_count) {
            if (!next_file_input(state, r)) return 0;
            close_input(&r->in);
        }
        if (r->next_from != r->first.total)
            return set_run_error(&state->error, VORK_ERROR_PARTIAL,
                                 "the partials end at entry %lld, the job list has %lld entries",
                                 static_cast<long long>(r->next_from), static_cast<long long>(r->first.total));
        r->next_file = 0;
        r->verified_all = 1;
    } else {
        NextInput got = open_next_input(state, r);
        if (got == NextInput::failed) return 0;
        if (got == NextInput::none_left) return set_run_error(&state->error, VORK_ERROR_PARTIAL, "no partial to merge");
    }
    // The status counts the job list's entries, as one run of the list does.
    int64_t total = r->first.total;
    state->status.now.file_count = total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
    o->class_count = r->first.class_count;
    o->classes = r->first.classes;
    o->cell_size = bits_float(r->first.cell_bits);
    o->dz_limit = bits_float(r->first.dz_bits);
    // Only the summary reads it from here on: the entries come from the partials.
    if (r->first.joblist && r->first.joblist[0]) o->joblist_path = r->first.joblist;
    return 1;
}

PartialEntry partial_next_entry(RunState* state, const char** path) {
    PartialReader* r = state->partial_in;
    for (;;) {
        if (!r->in_open) {
            NextInput got = open_next_input(state, r);
            if (got == NextInput::failed) return PartialEntry::failed;
            if (got == NextInput::none_left) {
                if (r->next_from == r->first.total) return PartialEntry::exhausted;
                set_run_error(&state->error, VORK_ERROR_PARTIAL,
                              "the partials end at entry %lld, the job list has %lld entries",
                              static_cast<long long>(r->next_from), static_cast<long long>(r->first.total));
                return PartialEntry::failed;
            }
        }
        uint8_t tag;
        if (!get_u8(r, &tag)) return malformed(state, r, "record"), PartialEntry::failed;
        if (tag == kTagEnd) {
            if (r->in.pos != r->in.records_end) return malformed(state, r, "end"), PartialEntry::failed;
            close_input(&r->in);
            r->in_open = 0;
            continue;
        }
        if (tag != kTagMissing && tag != kTagFile) return malformed(state, r, "record"), PartialEntry::failed;
        if (!get_path(state, r)) return PartialEntry::failed;
        *path = r->path;
        return tag == kTagMissing ? PartialEntry::missing : PartialEntry::file;
    }
}

namespace {

// The tables indexed by flightline number, made at the first file.
int make_line_tables(RunState* state, PartialReader* r) {
    if (r->line_to_run) return 1;
    r->line_to_run = static_cast<int32_t*>(vork_calloc(kFlightlineNumbers, sizeof(int32_t)));
    r->line_file = static_cast<uint32_t*>(vork_calloc(kFlightlineNumbers, sizeof(uint32_t)));
    if (r->line_to_run && r->line_file) return 1;
    return set_run_error(&state->error, VORK_ERROR_MEMORY, "out of memory reading partial %s", r->in.name);
}

// A serial for the next file's strips, never 0 (the tables' "none").
void next_file_serial(PartialReader* r) {
    r->file_serial += 1;
    if (r->file_serial != 0) return;
    std::memset(r->line_file, 0, sizeof(uint32_t) * kFlightlineNumbers);
    r->file_serial = 1;
}

// The file's strips, entered in the strip table and, where new to the run,
// in the run's line table, in the order loading entered them. Every point
// has a flightline, so a file of points has one strip or more, and no more
// strips than points.
int read_strips(RunState* state, PartialReader* r) {
    int32_t count;
    if (!get_i32(r, &count) || count < 0 || static_cast<uint64_t>(count) > bytes_left(r) / 4)
        return malformed(state, r, "strip count");
    int32_t points = state->settings.header.record_count;
    if (count > points || (count == 0 && points > 0))
        return unwritable(state, r, "a flightline count its points cannot have");
    if (!make_line_tables(state, r)) return 0;
    next_file_serial(r);
    if (count > r->map_capacity) {
        void* grown = vork_realloc(r->strip_to_run, sizeof(int32_t) * static_cast<size_t>(count));
        if (!grown) return set_run_error(&state->error, VORK_ERROR_MEMORY, "out of memory reading partial %s", r->in.name);
        r->strip_to_run = static_cast<int32_t*>(grown);
        r->map_capacity = count;
    }
    for (int32_t i = 0; i < count; ++i) {
        int32_t line;
        if (!get_i32(r, &line)) return malformed(state, r, "strip");
        if (line < 0 || line >= kFlightlineNumbers)
            return unwritable(state, r, "a flightline number outside 0 to 65535");
        if (r->line_file[line] == r->file_serial) return malformed(state, r, "strip");
        r->line_file[line] = r->file_serial;
        int32_t run_line = r->line_to_run[line] - 1;
        if (add_strip(&state->settings, line) < 0 || (run_line < 0 && (run_line = add_line(&state->totals, line)) < 0))
            return set_run_error(&state->error, VORK_ERROR_MEMORY, "out of memory for the flightline table");
        r->line_to_run[line] = run_line + 1;
        r->strip_to_run[i] = run_line;
    }
    r->strip_count = count;
    return 1;
}

}  // namespace

namespace {

// The coordinate system the file declared, noted for the rasters as the
// run that wrote the partial would have noted it.
int read_file_crs(RunState* state, PartialReader* r) {
    int32_t epsg;
    char note[200];
    if (!get_i32(r, &epsg) || !get_text(state, r, &r->text, &r->text_capacity, "coordinate system")) return 0;
    const char* wkt = r->text;
    uint32_t length;
    // The length must be below 200, which leaves room for the closing NUL in the fixed buffer.
    if (!get_u32(r, &length) || length >= sizeof note || !in_read(&r->in, note, length, r->in.records_end))
        return malformed(state, r, "coordinate system note");
    note[length] = '\0';
    // Tested only after all three fields were read: they have to be consumed even when no raster
    // is wanted, or the first square would be read from the middle of them.
    if (!state->extras.want_raster) return 1;
    if (!note_file_crs(&state->extras.crs, epsg, wkt, note))
        return set_run_error(&state->error, VORK_ERROR_MEMORY, "out of memory for a coordinate system");
    return 1;
}

}  // namespace

namespace {

// The file's rows and squares against its points: a file of no points has
// none of either; the points of any other file lie in one square or more,
// in at least one row and at most the rows the widest int32 span covers.
int check_rows_and_squares(RunState* state, PartialReader* r, int32_t rows, int32_t squares) {
    int32_t points = state->settings.header.record_count;
    double most_rows = kWidestSpan / state->settings.square_size + 1.0;
    if (points == 0 ? rows != 0 : (rows < 1 || static_cast<double>(rows) > most_rows))
        return unwritable(state, r, "a row count its points cannot span");
    if (points == 0 ? squares != 0 : (squares < 1 || squares > points))
        return unwritable(state, r, "a square count its points cannot fill");
    return 1;
}

}  // namespace

int partial_read_file(RunState* state, int32_t* stepI, int32_t* square_count) {
    PartialReader* r = state->partial_in;
    FileSettings* s = &state->settings;
    // The run's settings in metres, as loading found them before it
    // converted them to the file's units.
    double cell_m = s->cell_size, square_m = s->square_size;
    int32_t max_edge, squares;
    if (!get_point_header(r, &s->header) || s->header.units_per_metre <= 0 || s->header.record_count < 0)
        return malformed(state, r, "file header");
    double upm = static_cast<double>(s->header.units_per_metre);
    if (!get_f64(r, &s->cell_size) || !get_f64(r, &s->square_size) || !get_i32(r, &max_edge))
        return malformed(state, r, "file settings");
    if (!(s->cell_size == cell_m * upm) || !(s->square_size == square_m * upm) || max_edge != s->max_edge_m)
        return unwritable(state, r, "file settings other than the run's in the file's units");
    if (!read_strips(state, r)) return 0;
    if (!get_i32(r, stepI) || *stepI < 0) return malformed(state, r, "row count");
    if (!get_i32(r, &squares) || squares < 0 || static_cast<uint64_t>(squares) > bytes_left(r) / kLeastSquareSize)
        return malformed(state, r, "square count");
    if (!check_rows_and_squares(state, r, *stepI, squares)) return 0;
    r->squares_left = squares;
    r->points_left = s->header.record_count;
    r->last_row = -1;
    r->last_column = -1;
    *square_count = squares;
    return r->in.version < 2 || read_file_crs(state, r);
}

namespace {

// The square's message counts and the room of its difference log, in one
// block as the comparison keeps them. Measuring prints strip lines and
// logs differences only once the strip TINs were built.
int read_square_lines(RunState* state, PartialReader* r, SquareResult* res) {
    int32_t strip_lines;
    int64_t count;
    if (!get_i32(r, &strip_lines) || strip_lines < 0 || strip_lines > r->strip_count)
        return malformed(state, r, "strip lines");
    if (strip_lines > 0 && !res->reached_measuring)
        return unwritable(state, r, "strip lines of a square that measuring did not print");
    if (!get_i64(r, &count) || count < 0 || static_cast<uint64_t>(count) > bytes_left(r) / kDifferenceSize)
        return malformed(state, r, "difference count");
    if (count > 0 && strip_lines == 0) return unwritable(state, r, "differences of a square that was not measured");
    uint64_t outside_bytes = sizeof(int64_t) * static_cast<uint64_t>(strip_lines), log_bytes, total;
    if (!mul_size(static_cast<uint64_t>(count), sizeof(Difference), &log_bytes) ||
        !add_size(outside_bytes, log_bytes, &total) || total > SIZE_MAX)
        return set_run_error(&state->error, VORK_ERROR_MEMORY, "out of memory reading partial %s", r->in.name);
    char* block = static_cast<char*>(vork_malloc(static_cast<size_t>(total)));
    if (!block) return set_run_error(&state->error, VORK_ERROR_MEMORY, "out of memory reading partial %s", r->in.name);
    res->measure_block = block;
    res->outside_matrix = reinterpret_cast<int64_t*>(block);
    res->differences.entries = reinterpret_cast<Difference*>(block + outside_bytes);
    res->differences.capacity = count;
    res->strip_lines = strip_lines;
    for (int32_t s = 0; s < strip_lines; ++s)
        if (!get_i64(r, &res->outside_matrix[s]) || res->outside_matrix[s] < 0)
            return malformed(state, r, "message count");
    return 1;
}

// The "Error: Outside matrix" messages of the square: one per accepted
// difference that fell outside the sub-areas, so never more than those.
int check_message_counts(RunState* state, PartialReader* r, const SquareResult* res, int64_t accepted) {
    int64_t messages = 0;
    for (int32_t s = 0; s < res->strip_lines; ++s) {
        if (res->outside_matrix[s] > accepted - messages)
            return unwritable(state, r, "more outside-matrix messages than accepted differences");
        messages += res->outside_matrix[s];
    }
    return 1;
}

// The differences, each a finite height difference of a point measured on
// another strip, accepted exactly when its magnitude is below the dz limit
// (as measuring decides it).
int read_difference_entries(RunState* state, PartialReader* r, SquareResult* res) {
    DifferenceLog* log = &res->differences;
    double dz_limit = static_cast<double>(state->settings.dz_limit);
    int64_t accepted_count = 0;
    for (int64_t i = 0; i < log->capacity; ++i) {
        double dz;
        int32_t ps, ts;
        uint8_t accepted;
        if (!get_f64(r, &dz) || !get_i32(r, &ps) || !get_i32(r, &ts) || !get_u8(r, &accepted) || ps < 0 ||
            ps >= r->strip_count || ts < 0 || ts >= r->strip_count || accepted > 1)
            return malformed(state, r, "difference");
        if (!std::isfinite(dz)) return unwritable(state, r, "a height difference that is not a finite number");
        if (accepted != (std::fabs(dz) < dz_limit ? 1 : 0))
            return unwritable(state, r, accepted ? "an accepted difference beyond the dz limit"
                                                 : "a refused difference within the dz limit");
        if (ps == ts) return unwritable(state, r, "a point measured on its own flightline");
        accepted_count += accepted;
        log_difference(log, r->strip_to_run[ps], r->strip_to_run[ts], dz, accepted);
    }
    return check_message_counts(state, r, res, accepted_count);
}

// Puts one sub-area's sums into the square, in either form; the cells come
// in row, column order, each once, as the run's walk gave them.
int put_cell(SquareState* sq, int32_t i, int32_t j, double sum, double obs) {
    // cell_obs tells the two forms apart: when it is set the sums go into tables indexed by row
    // and column, otherwise they are appended to a list sorted by key.
    if (sq->cell_obs) {
        sq->cell_sum_dz2[i][j] = sum;
        sq->cell_obs[i][j] = obs;
        return 1;
    }
    // Numbers the sub-areas row by row: with 25 columns, row 2 and column 3 give 2 * 25 + 3 = 53.
    // The cast comes before the product, so large dimensions cannot overflow an int32.
    int64_t key = static_cast<int64_t>(i) * sq->cell_columns + j;
    // The list takes a key only when it is greater than the last one, which refuses both
    // duplicates and cells out of order, and never writes past the room allocated.
    if (sq->cell_count == sq->cell_capacity || (sq->cell_count > 0 && sq->cells[sq->cell_count - 1].key >= key))
        return 0;
    sq->cells[sq->cell_count++] = {key, sum, obs};
    return 1;
}

// The sub-areas a compared square's bounds give, as the comparison counts
// them; bounds of int32 coordinates are finite.
int sub_areas_fit_bounds(const SquareState* sq, double cell_size) {
    if (!std::isfinite(sq->square_min_u) || !std::isfinite(sq->square_max_u) || !std::isfinite(sq->square_min_v) ||
        !std::isfinite(sq->square_max_v) || !(sq->square_min_u <= sq->square_max_u) ||
        !(sq->square_min_v <= sq->square_max_v))
        return 0;
    return sq->cell_rows == sub_area_count(sq->square_max_u - sq->square_min_u, cell_size) &&
           sq->cell_columns == sub_area_count(sq->square_max_v - sq->square_min_v, cell_size);
}

// A sub-area's sums: a sum of squares, and a whole positive count.
int sub_area_sums_possible(double sum, double obs) {
    return std::isfinite(sum) && sum >= 0.0 && std::isfinite(obs) && obs > 0.0 && obs == std::floor(obs);
}

int read_cells(RunState* state, PartialReader* r, SquareState* sq, SquareOutcome outcome) {
    uint8_t has;
    if (!get_f64(r, &sq->square_min_u) || !get_f64(r, &sq->square_max_u) || !get_f64(r, &sq->square_min_v) ||
        !get_f64(r, &sq->square_max_v) || !get_i32(r, &sq->cell_rows) || !get_i32(r, &sq->cell_columns) ||
        !get_u8(r, &has) || has > 1)
        return malformed(state, r, "square bounds");
    if (!has) return 1;
    if (outcome == SquareOutcome::too_few_points)
        return unwritable(state, r, "sub-areas of a square that was passed over");
    // A square's sub-areas cover at most its side and one cell more.
    double most = state->settings.square_size / state->settings.cell_size + 2.0;
    if (sq->cell_rows < 1 || sq->cell_columns < 1 || sq->cell_rows > most || sq->cell_columns > most)
        return malformed(state, r, "sub-area dimensions");
    if (!sub_areas_fit_bounds(sq, state->settings.cell_size))
        return unwritable(state, r, "sub-areas that do not fit the square's bounds");
    int64_t cells;
    if (!get_i64(r, &cells) || cells < 0 || static_cast<uint64_t>(cells) > bytes_left(r) / kCellSize ||
        cells > static_cast<int64_t>(sq->cell_rows) * sq->cell_columns || cells > INT32_MAX)
        return malformed(state, r, "sub-area count");
    int32_t rows = sq->cell_rows, columns = sq->cell_columns;
    if (!alloc_sub_areas(sq, rows, columns, static_cast<int32_t>(cells)))
        return set_run_error(&state->error, VORK_ERROR_MEMORY, "out of memory reading partial %s", r->in.name);
    for (int64_t k = 0; k < cells; ++k) {
        int32_t i, j;
        double sum, obs;
        if (!get_i32(r, &i) || !get_i32(r, &j) || !get_f64(r, &sum) || !get_f64(r, &obs) || i < 0 || i >= rows ||
            j < 0 || j >= columns || !(obs > 0) || !put_cell(sq, i, j, sum, obs))
            return malformed(state, r, "sub-area");
        if (!sub_area_sums_possible(sum, obs)) return unwritable(state, r, "sub-area sums no measurement gives");
    }
    return 1;
}

// Reads the next square record into `square` and `res` (left for
// release_square_result whatever happens).
int read_square(RunState* state, PartialReader* r, Square* square, SquareResult* res) {
    uint8_t tag, outcome;
    square->points = nullptr;
    if (!get_u8(r, &tag) || tag != kTagSquare) return malformed(state, r, "square record");
    if (!get_i32(r, &square->row) || !get_i32(r, &square->column) || !get_i32(r, &square->count) ||
        square->count < 0 || !get_u8(r, &outcome))
        return malformed(state, r, "square");
    if (outcome != static_cast<uint8_t>(SquareOutcome::compared) &&
        outcome != static_cast<uint8_t>(SquareOutcome::too_few_points) &&
        outcome != static_cast<uint8_t>(SquareOutcome::dropped))
        return malformed(state, r, "square outcome");
    res->outcome = static_cast<SquareOutcome>(outcome);
    // Only squares that hold points exist, every point in one of them.
    if (square->count < 1 || square->count > r->points_left)
        return unwritable(state, r, "a square point count the file's points cannot fill");
    r->points_left -= square->count;
    if ((square->count < kMinComparedPoints) != (res->outcome == SquareOutcome::too_few_points))
        return unwritable(state, r, "an outcome the square's point count cannot have");
    uint8_t reached;
    if (!get_u8(r, &reached) || reached > 1) return malformed(state, r, "square");
    if (reached && res->outcome == SquareOutcome::too_few_points)
        return unwritable(state, r, "a square passed over and measured");
    if (reached) {
        size_t n = static_cast<size_t>(r->strip_count);
        res->measured_strips = static_cast<int32_t*>(vork_malloc(sizeof(int32_t) * (n ? n : 1)));
        if (!res->measured_strips)
            return set_run_error(&state->error, VORK_ERROR_MEMORY, "out of memory reading partial %s", r->in.name);
        res->reached_measuring = 1;
        int32_t measured = 0;
        for (size_t s = 0; s < n; ++s) {
            uint8_t flag;
            if (!get_u8(r, &flag) || flag > 1) return malformed(state, r, "measured strips");
            res->measured_strips[s] = flag;
            measured += flag;
        }
        // A measured strip has kMinMeasuredPoints of the square's points.
        if (measured > square->count / kMinMeasuredPoints)
            return unwritable(state, r, "more measured flightlines than the square's points make");
    }
    if (!read_square_lines(state, r, res)) return 0;
    return read_difference_entries(state, r, res) && read_cells(state, r, &res->square, res->outcome);
}

// A square follows the one before in visit order (rows, and columns within
// a row, increasing) inside the file's grid; the first lies in row 0, where
// the file's smallest u is.
int square_in_order(RunState* state, PartialReader* r, const Square* square, int32_t rows) {
    double most_columns = kWidestSpan / state->settings.square_size + 1.0;
    if (square->row < 0 || square->row >= rows || square->column < 0 ||
        static_cast<double>(square->column) >= most_columns || square->row < r->last_row ||
        (square->row == r->last_row && square->column <= r->last_column))
        return malformed(state, r, "square order");
    if (r->last_row < 0 && square->row != 0) return unwritable(state, r, "a first square outside the first row");
    r->last_row = square->row;
    r->last_column = square->column;
    return 1;
}

}  // namespace

int partial_replay_squares(RunState* state, FILE* grid_stream, int32_t stepI) {
    PartialReader* r = state->partial_in;
    Square square;
    SquareResult result;
    init_square_result(&result);
    int have = 0, ok = 1;
    for (int32_t row = 0; ok && row < stepI; ++row) {
        // The row line as the visit of the loaded file prints it.
        emit_progress(&state->progress, "  Square row %d\n", row);
        while (ok) {
            if (!have) {
                if (r->squares_left == 0) break;
                r->squares_left -= 1;
                ok = read_square(state, r, &square, &result) && square_in_order(state, r, &square, stepI);
                if (!ok) break;
                have = 1;
            }
            if (square.row != row) break;
            // The pairs are listed as the comparison lists them and
            // reserved in visit order, as the run does.
            if (result.reached_measuring && !list_square_pairs(&result)) drop_measured(&result);
            if (result.reached_measuring && !reserve_square_pairs(&state->totals, &state->settings, &result))
                drop_measured(&result);
            ok = commit_square(state, grid_stream, &square, &result);
            release_square_result(&result);
            have = 0;
        }
        // The file's largest u lies in its last row: the rows end with the
        // squares, and none are printed past the last one.
        if (ok && !have && r->squares_left == 0 && row + 1 < stepI)
            ok = unwritable(state, r, "rows beyond the file's last square");
    }
    if (ok && (have || r->squares_left != 0)) ok = malformed(state, r, "square row");
    if (ok && r->points_left != 0) ok = unwritable(state, r, "squares that hold fewer points than the file");
    release_square_result(&result);
    return ok;
}

void partial_reader_close(RunState* state) {
    PartialReader* r = state->partial_in;
    if (!r) return;
    close_input(&r->in);
    vork_free(r->first.classes);
    vork_free(r->first.joblist);
    vork_free(r->path);
    vork_free(r->text);
    vork_free(r->strip_to_run);
    vork_free(r->line_to_run);
    vork_free(r->line_file);
    vork_free(r);
    state->partial_in = nullptr;
}

}  // namespace vork
