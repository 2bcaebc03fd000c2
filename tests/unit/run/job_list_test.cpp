// Tests of the job-list reader: which tokens start an entry, which token is
// taken as the path, tokens of any length, and read errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#ifdef __linux__
#include <sys/inotify.h>
#include <unistd.h>
#endif

#include "fixture.h"
#include "las_fixture.h"
#include "run/job_list.h"
#include "vork.h"

namespace {

using vork_test::TempDir;

struct ReaderDeleter {
    void operator()(vork::JobListReader* r) const {
        vork::free_job_list_reader(r);
        delete r;
    }
};
using StatePtr = std::unique_ptr<vork::JobListReader, ReaderDeleter>;

StatePtr fresh_state() { return StatePtr(new vork::JobListReader{}); }

// Every entry of a job list with the given text, in order; `last` gets the
// result of the call that ended the list.
std::vector<std::string> entries_of(const std::string& text, vork::JobListRead* last = nullptr) {
    TempDir dir;
    std::string path = dir.file("jobs.txt");
    vork_test::write_text(path, text);
    FILE* stream = std::fopen(path.c_str(), "r");
    EXPECT_NE(stream, nullptr);
    StatePtr state = fresh_state();
    std::vector<std::string> entries;
    vork::JobListRead got;
    while ((got = vork::next_point_file(state.get(), stream)) == vork::JobListRead::entry)
        entries.emplace_back(state->binfilename.text, state->binfilename.length);
    std::fclose(stream);
    if (last) *last = got;
    return entries;
}

using Entries = std::vector<std::string>;

struct KeywordCase {
    const char* name;
    std::string text;
    Entries expected;
};

TEST(JobList, KeywordRules) {
    const KeywordCase cases[] = {
        {"empty list", "", {}},
        {"only white space", " \n\t\r\v\f  ", {}},
        {"B alone is a keyword", "B a.bin", {"a.bin"}},
        {"five-character B token", "Bxxxx a.bin", {"a.bin"}},
        {"S in sixth place is passed over, next token examined", "BxxxxS a.bin Bq b.bin", {"b.bin"}},
        {"S in sixth place of a longer token", "BxxxxSyyy a.bin", {}},
        {"S in seventh place does not stop", "BxxxxxS a.bin", {"a.bin"}},
        {"path beginning with B is a path", "B Bpath B c.bin", {"Bpath", "c.bin"}},
        {"path that looks like a passed-over keyword", "B BxxxxS B c.bin", {"BxxxxS", "c.bin"}},
        {"lower-case b is no keyword", "b a.bin B c.bin", {"c.bin"}},
        {"lower-case s does not stop", "Bxxxxs a.bin", {"a.bin"}},
        {"keyword as last token", "B a.bin B", {"a.bin"}},
        {"keyword as only token", "Bfile", {}},
        {"same path twice", "B a.bin\nB a.bin\n", {"a.bin", "a.bin"}},
        {"B word inside free text", "see the Big picture here", {"picture"}},
        {"numbers and words are passed over", "12 3.5 name B a.bin 7 x", {"a.bin"}},
        {"every white-space kind separates", "x\r\nB\ta.bin\v\fBin\r\n\r\nc.bin", {"a.bin", "c.bin"}},
        {"line structure has no meaning", "B\n\n\na.bin", {"a.bin"}},
    };
    for (const KeywordCase& c : cases) EXPECT_EQ(entries_of(c.text), c.expected) << c.name;
}

TEST(JobList, ExhaustedListReturnsZeroAndKeepsThePath) {
    TempDir dir;
    std::string path = dir.file("jobs.txt");
    vork_test::write_text(path, "B first.bin trailing words B");
    FILE* stream = std::fopen(path.c_str(), "r");
    ASSERT_NE(stream, nullptr);
    StatePtr state = fresh_state();
    ASSERT_EQ(vork::next_point_file(state.get(), stream), vork::JobListRead::entry);
    EXPECT_STREQ(state->binfilename.text, "first.bin");
    EXPECT_EQ(vork::next_point_file(state.get(), stream), vork::JobListRead::exhausted);
    EXPECT_EQ(vork::next_point_file(state.get(), stream), vork::JobListRead::exhausted);
    std::fclose(stream);
}

// Tokens of any length are read through to their end, but only their first
// 64 KiB are kept: a longer token is marked as one that names no file, and a
// 10 MB token costs no more memory than a 64 KiB one.
TEST(JobList, TokensOfAnyLengthAreReadThroughButKeptUpTo64KiB) {
    const std::string long_path = "/some/dir/" + std::string(200, 'p') + ".bin";
    EXPECT_EQ(entries_of("B " + long_path), Entries{long_path});

    const std::string at_cap(vork::kMaxTokenLength, 'y');
    EXPECT_EQ(entries_of("B " + at_cap), Entries{at_cap}) << "a 64 KiB path is kept whole";
    const std::string ten_mb(10u << 20, 'x');
    const std::string kept(vork::kMaxTokenLength, 'x');
    EXPECT_EQ(entries_of("B " + ten_mb + " B next"), (Entries{kept, "next"})) << "10 MB path";
    {
        TempDir dir;
        std::string path = dir.file("jobs.txt");
        vork_test::write_text(path, "B " + at_cap + " B " + ten_mb + " B next");
        FILE* stream = std::fopen(path.c_str(), "r");
        ASSERT_NE(stream, nullptr);
        StatePtr state = fresh_state();
        ASSERT_EQ(vork::next_point_file(state.get(), stream), vork::JobListRead::entry);
        EXPECT_FALSE(state->binfilename.truncated);
        ASSERT_EQ(vork::next_point_file(state.get(), stream), vork::JobListRead::entry);
        EXPECT_TRUE(state->binfilename.truncated);
        EXPECT_EQ(state->binfilename.length, vork::kMaxTokenLength);
        EXPECT_LE(state->binfilename.capacity, 2 * vork::kMaxTokenLength) << "memory grew with the token";
        ASSERT_EQ(vork::next_point_file(state.get(), stream), vork::JobListRead::entry);
        EXPECT_FALSE(state->binfilename.truncated);
        EXPECT_STREQ(state->binfilename.text, "next");
        std::fclose(stream);
    }
    EXPECT_EQ(entries_of("B" + ten_mb + " p.bin"), Entries{"p.bin"}) << "10 MB keyword";
    // A long token that begins "BxxxxS" is passed over whole: no part of it
    // becomes a keyword or a path.
    EXPECT_EQ(entries_of("BxxxxS" + ten_mb + "B q B r.bin"), Entries{"r.bin"}) << "10 MB passed-over token";
}

TEST(JobList, ReadErrorEndsTheListAsFailure) {
    TempDir dir;
    // A directory opens for reading on this platform, but every read fails.
    FILE* stream = std::fopen(dir.path.c_str(), "r");
    if (!stream) GTEST_SKIP() << "a directory cannot be opened as a stream here";
    StatePtr state = fresh_state();
    EXPECT_EQ(vork::next_point_file(state.get(), stream), vork::JobListRead::failed);
    EXPECT_NE(std::string(state->error.text), "");
    std::fclose(stream);
}

#ifdef __linux__
// The openings of one file, seen by the kernel: inotify reports every open
// of the watched file, by whichever stream or thread of the process. Reads
// and closes are watched too: inotify merges an event into the one before
// when both are alike and unread, so two opens in a row would count once.
class OpenCounter {
public:
    explicit OpenCounter(const std::string& path) {
        fd_ = inotify_init1(IN_NONBLOCK);
        if (fd_ >= 0) watch_ = inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_ACCESS | IN_CLOSE);
    }
    ~OpenCounter() {
        if (fd_ >= 0) close(fd_);
    }
    bool watching() const { return fd_ >= 0 && watch_ >= 0; }
    // Openings since the last call.
    int take() {
        int opens = 0;
        alignas(inotify_event) char buffer[4096];
        ssize_t got;
        while ((got = read(fd_, buffer, sizeof buffer)) > 0)
            for (char* p = buffer; p < buffer + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                if (event->mask & IN_OPEN) ++opens;
                p += sizeof(inotify_event) + event->len;
            }
        return opens;
    }

private:
    int fd_ = -1;
    int watch_ = -1;
};

struct OpeningCase {
    const char* name;
    int32_t threads;
    bool missing_entry;   // an entry naming no file between the two
    int32_t merge;        // the files read as one point set
    bool partial;         // a partial run of the whole list
    double recover;       // the GPS-time pass before the run (LAS files with GPS times)
};

// A LAS file of a few points of flightline `line` with GPS times.
void write_timed_las(const std::string& path, uint16_t line) {
    las_fixture::LasSpec las;
    las.point_format = 1;
    for (int i = 0; i < 20; ++i) {
        las_fixture::LasPoint p{i * 100, (i % 5) * 100, 1000, 2, line};
        p.has_gps_time = true;
        p.gps_time = 1000.0 * line + i;
        las.points.push_back(p);
    }
    las_fixture::write_bytes(path, las_fixture::las_bytes(las));
}

// A run reads its job list through once, whatever else it does: more
// threads (the read-ahead of the next file), an entry passed over, the
// files read as one set, a partial run, the GPS-time pass.
TEST(JobList, ARunOpensItsJobListOnce) {
    const OpeningCase cases[] = {
        {"one thread", 1, false, 0, false, 0.0},
        {"two threads, read-ahead", 2, false, 0, false, 0.0},
        {"eight threads, a missing entry", 8, true, 0, false, 0.0},
        {"read as one point set", 2, false, 1, false, 0.0},
        {"partial run", 2, true, 0, true, 0.0},
        {"GPS-time pass", 2, false, 0, false, 10.0},
    };
    for (const OpeningCase& c : cases) {
        vork_test::TwoFileSurvey s;
        std::string missing = s.dir.file("missing.bin");
        std::string a = s.a, b = s.b;
        if (c.recover > 0.0) {
            a = s.dir.file("a.las"), b = s.dir.file("b.las");
            write_timed_las(a, 1);
            write_timed_las(b, 2);
        }
        vork_test::write_text(s.jobs,
                              "B " + a + (c.missing_entry ? "\nB " + missing : "") + "\nB " + b + "\nB " + a + "\n");
        OpenCounter opens(s.jobs);
        ASSERT_TRUE(opens.watching()) << "inotify is not available";
        const int32_t classes[] = {2};
        VorkRunOptions o = vork_test::run_options(s.report.c_str(), s.grid.c_str(), classes, 1, 5.0f, 0.5f);
        o.joblist_path = s.jobs.c_str();
        o.thread_count = c.threads;
        o.merge = c.merge;
        o.recover_flightlines = c.recover;
        std::string partial = s.dir.file("slice.part");
        if (c.partial) o.partial_path = partial.c_str();
        int32_t ok = 0;
        vork_test::capture_stdout([&] { ok = vork_run(&o, nullptr); });
        EXPECT_EQ(ok, 1) << c.name << ": " << vork_last_error();
        EXPECT_EQ(opens.take(), 1) << c.name;
    }
}
#endif

}  // namespace
