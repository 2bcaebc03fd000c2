// The job list: whitespace-separated tokens, of which a keyword starting with
// "B" (and not having "S" as its sixth character) is followed by the path of
// a point file. Tokens of any length are read whole; only their first
// 64 KiB are kept (a longer token is longer than any path).
#include <cerrno>
#include <cstring>

#include "base/fault.h"
#include "run/run_state.h"

namespace vork {

namespace {

int is_job_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

int append_char(TokenBuffer* buffer, char c) {
    if (buffer->length + 1 >= buffer->capacity) {
        if (buffer->capacity > SIZE_MAX / 2) return 0;
        size_t capacity = buffer->capacity ? buffer->capacity * 2 : 128;
        char* grown = static_cast<char*>(vork_realloc(buffer->text, capacity));
        if (!grown) return 0;
        buffer->text = grown;
        buffer->capacity = capacity;
    }
    buffer->text[buffer->length++] = c;
    buffer->text[buffer->length] = '\0';
    return 1;
}

// Reads the next token into `buffer`: `entry` when one was read.
JobListRead read_token(RunState* state, FILE* stream, TokenBuffer* buffer) {
    buffer->length = 0;
    buffer->truncated = 0;
    int c;
    do c = std::getc(stream); while (c != EOF && is_job_space(c));
    while (c != EOF && !is_job_space(c)) {
        if (buffer->length >= kMaxTokenLength) buffer->truncated = 1;
        else if (!append_char(buffer, static_cast<char>(c))) {
            set_run_error(&state->error, VORK_ERROR_MEMORY, "out of memory reading the job list");
            return JobListRead::failed;
        }
        c = std::getc(stream);
    }
    if (std::ferror(stream)) {
        set_run_error(&state->error, VORK_ERROR_JOB_LIST, "cannot read the job list: %s",
                      std::strerror(errno));
        return JobListRead::failed;
    }
    return buffer->length > 0 ? JobListRead::entry : JobListRead::exhausted;
}

int is_keyword(const TokenBuffer* token) {
    return token->text[0] == 'B' && (token->length < 6 || token->text[5] != 'S');
}

}  // namespace

JobListRead next_point_file(RunState* state, FILE* joblist) {
    for (;;) {
        JobListRead got = read_token(state, joblist, &state->textstring);
        if (got != JobListRead::entry) return got;
        // The token after a keyword is the path, never itself a keyword; a
        // keyword that ends the list ends it with no entry.
        if (is_keyword(&state->textstring)) return read_token(state, joblist, &state->binfilename);
    }
}

void free_token_buffer(TokenBuffer* buffer) {
    vork_free(buffer->text);
    buffer->text = nullptr;
    buffer->length = buffer->capacity = 0;
    buffer->truncated = 0;
}

}  // namespace vork
