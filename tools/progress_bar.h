// The progress bar of "vork run" on a terminal: one line on standard error,
// redrawn in place from the run's status (file, squares done of total,
// points compared per second, time left in the whole job).
#pragma once
#include <cstdint>
#include <cstdio>

#include "vork.h"

namespace vork_tool {

// The time left of the whole job, from what the statuses and a clock say:
// the points still to compare at the rate measured while comparing, plus
// the points of the files not loaded yet at the rate measured while loading.
// Loading is the time before a set's first status (the run's start or the
// last square of the set before), comparing the time after it, so neither
// rate is diluted by the other.
struct JobEstimate {
    double last_seconds;      // the clock at the start or at the last status
    double load_seconds;
    double compare_seconds;
    int64_t loaded_points;    // points of the sets loaded so far
};

void job_estimate_start(JobEstimate* e, double seconds);
// Takes one status, given at `seconds` on the same clock.
void job_estimate_observe(JobEstimate* e, const VorkRunStatus* status, double seconds);
// Points compared per second, 0 before any was.
double job_estimate_rate(const JobEstimate* e, const VorkRunStatus* status);
// Seconds left, -1 while unknown. Where the status does not know the job's
// points (a merge of partials) it is the time left in the current set.
double job_estimate_seconds_left(const JobEstimate* e, const VorkRunStatus* status);

// The clock the bar reads, in seconds from any origin: the steady clock
// unless a test gives its own.
typedef double (*ProgressClock)(void* user);

struct ProgressBar {
    FILE* stream;
    ProgressClock clock;
    void* clock_user;
    double last_drawn;
    JobEstimate estimate;
    int drawn;         // a bar line stands on the stream, not yet ended
    int last_length;   // characters of the line drawn last
};

void progress_bar_start(ProgressBar* bar, FILE* stream);
void progress_bar_start_clock(ProgressBar* bar, FILE* stream, ProgressClock clock, void* clock_user);

// A VorkStatusFn: redraws the bar, at most about ten times a second but
// always at a file's start and its last square.
void progress_bar_status(void* bar, const VorkRunStatus* status);

// Ends the bar's line, so what follows on the stream starts on its own line.
void progress_bar_end(ProgressBar* bar);

// The bar's text for a status and the estimate after it (no line end).
void format_progress_bar(const VorkRunStatus* status, const JobEstimate* estimate, char* line, size_t size);

// 1 when `stream` is a terminal.
int stream_is_terminal(FILE* stream);

}  // namespace vork_tool
