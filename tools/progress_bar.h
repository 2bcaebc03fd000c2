// The progress bar of "vork run" on a terminal: one line on standard error,
// redrawn in place from the run's status (file, squares done of total,
// points per second, time left in the file).
#pragma once
#include <chrono>
#include <cstdio>

#include "vork.h"

namespace vork_tool {

struct ProgressBar {
    FILE* stream;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point last_drawn;
    int drawn;         // a bar line stands on the stream, not yet ended
    int last_length;   // characters of the line drawn last
};

void progress_bar_start(ProgressBar* bar, FILE* stream);

// A VorkStatusFn: redraws the bar, at most about ten times a second but
// always at a file's start and its last square.
void progress_bar_status(void* bar, const VorkRunStatus* status);

// Ends the bar's line, so what follows on the stream starts on its own line.
void progress_bar_end(ProgressBar* bar);

// The bar's text for a status after `seconds` of the run (no line end).
void format_progress_bar(const VorkRunStatus* status, double seconds, char* line, size_t size);

// 1 when `stream` is a terminal.
int stream_is_terminal(FILE* stream);

}  // namespace vork_tool
