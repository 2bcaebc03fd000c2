// Fuzz target: the job-list reader on arbitrary bytes. Every entry it
// returns must be a complete token (no white space, its stored length that
// of the text, at most 64 KiB of it kept), and the reader must end: each
// call consumes input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "run/job_list.h"

namespace {

int is_job_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

void check_token(const vork::TokenBuffer* token) {
    if (token->length == 0 || token->length >= token->capacity || token->text[token->length] != '\0')
        std::abort();
    if (token->length > vork::kMaxTokenLength || (token->truncated && token->length != vork::kMaxTokenLength))
        std::abort();
    for (size_t i = 0; i < token->length; ++i)
        if (is_job_space(token->text[i])) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;  // fmemopen refuses an empty buffer
    FILE* joblist = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (!joblist) return 0;
    // The list a run keeps of the same bytes, entry for entry what the
    // reader returns.
    FILE* again = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (!again) {
        std::fclose(joblist);
        return 0;
    }
    vork::JobList kept;
    std::memset(&kept, 0, sizeof kept);
    vork::RunError error{};
    int whole = vork::read_job_list_stream(again, &kept, &error);
    std::fclose(again);
    auto* state = static_cast<vork::JobListReader*>(std::calloc(1, sizeof(vork::JobListReader)));
    // At most one entry per two bytes: more calls than that means the reader
    // returned an entry without consuming input.
    size_t entries = 0;
    vork::JobListRead got;
    while ((got = vork::next_point_file(state, joblist)) == vork::JobListRead::entry) {
        check_token(&state->binfilename);
        if (whole && (entries >= static_cast<size_t>(kept.count) ||
                      kept.entries[entries].length != state->binfilename.length ||
                      std::memcmp(kept.entries[entries].text, state->binfilename.text, state->binfilename.length) != 0))
            std::abort();
        if (++entries > size / 2 + 1) std::abort();
    }
    if (whole && entries != static_cast<size_t>(kept.count)) std::abort();
    vork::free_job_list(&kept);
    if (got != vork::JobListRead::exhausted) std::abort();  // a memory stream neither fails to read nor runs out of memory
    std::fclose(joblist);
    vork::free_job_list_reader(state);
    std::free(state);
    return 0;
}
