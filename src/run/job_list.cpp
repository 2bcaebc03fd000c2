// The job-list reader. Tokens of any length are read whole; only their
// first 64 KiB are kept (a longer token is longer than any path). The kept
// entries are bounded in bytes, so a job list of endless tokens, from a
// file or a pipe, is refused instead of growing memory.
#include "run/job_list.h"

#include <cerrno>
#include <cstring>

#include "base/fault.h"
#include "run/list_growth.h"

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
JobListRead read_token(JobListReader* reader, FILE* stream, TokenBuffer* buffer) {
    buffer->length = 0;
    buffer->truncated = 0;
    int c;
    do c = std::getc(stream); while (c != EOF && is_job_space(c));
    while (c != EOF && !is_job_space(c)) {
        if (buffer->length >= kMaxTokenLength) buffer->truncated = 1;
        else if (!append_char(buffer, static_cast<char>(c))) {
            set_run_error(&reader->error, VORK_ERROR_MEMORY, "out of memory reading the job list");
            return JobListRead::failed;
        }
        c = std::getc(stream);
    }
    if (std::ferror(stream)) {
        set_run_error(&reader->error, VORK_ERROR_JOB_LIST, "cannot read the job list: %s",
                      std::strerror(errno));
        return JobListRead::failed;
    }
    return buffer->length > 0 ? JobListRead::entry : JobListRead::exhausted;
}

int is_keyword(const TokenBuffer* token) {
    return token->text[0] == 'B' && (token->length < 6 || token->text[5] != 'S');
}

void free_token_buffer(TokenBuffer* buffer) {
    vork_free(buffer->text);
    buffer->text = nullptr;
    buffer->length = buffer->capacity = 0;
    buffer->truncated = 0;
}

// A path with a NUL byte inside cannot name a file, nor can one longer than
// the part kept of it: neither is opened under a shortened name.
int token_names_file(const TokenBuffer* token) {
    return !token->truncated && std::strlen(token->text) == token->length;
}

// Keeps the entry the reader found last; 0 with the reason.
int keep_entry(JobList* list, const TokenBuffer* token, RunError* error) {
    list->bytes += token->length + 1;
    if (list->bytes > kMaxJobListBytes)
        return set_run_error(error, VORK_ERROR_JOB_LIST, "the job list names more than %d MiB of paths",
                             static_cast<int>(kMaxJobListBytes >> 20));
    char* copy = static_cast<char*>(vork_malloc(token->length + 1));
    if (!copy || !reserve_list_entry(reinterpret_cast<void**>(&list->entries), list->count, &list->capacity,
                                     sizeof(JobEntry))) {
        vork_free(copy);
        return set_run_error(error, VORK_ERROR_MEMORY, "out of memory keeping the job list");
    }
    std::memcpy(copy, token->text, token->length + 1);
    list->entries[list->count++] = {copy, token->length, token_names_file(token)};
    return 1;
}

}  // namespace

JobListRead next_point_file(JobListReader* reader, FILE* joblist) {
    for (;;) {
        JobListRead got = read_token(reader, joblist, &reader->textstring);
        if (got != JobListRead::entry) return got;
        // The token after a keyword is the path, never itself a keyword; a
        // keyword that ends the list ends it with no entry.
        if (is_keyword(&reader->textstring)) return read_token(reader, joblist, &reader->binfilename);
    }
}

void free_job_list_reader(JobListReader* reader) {
    free_token_buffer(&reader->textstring);
    free_token_buffer(&reader->binfilename);
}

int read_job_list_stream(FILE* joblist, JobList* list, RunError* error) {
    JobListReader reader;
    std::memset(&reader, 0, sizeof reader);
    JobListRead got;
    int ok = 1;
    while (ok && (got = next_point_file(&reader, joblist)) == JobListRead::entry)
        ok = keep_entry(list, &reader.binfilename, error);
    if (ok && got == JobListRead::failed) ok = 0, *error = reader.error;
    free_job_list_reader(&reader);
    return ok;
}

int read_job_list(const char* path, JobList* list, RunError* error) {
    FILE* joblist = vork_fopen(path, "r");
    if (!joblist) return set_run_errno(error, VORK_ERROR_JOB_LIST, "cannot open job list", path);
    int ok = read_job_list_stream(joblist, list, error);
    std::fclose(joblist);
    return ok;
}

void free_job_list(JobList* list) {
    for (int32_t i = 0; list->entries && i < list->count; ++i) vork_free(list->entries[i].text);
    vork_free(list->entries);
    std::memset(list, 0, sizeof *list);
}

}  // namespace vork
