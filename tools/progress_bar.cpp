// The progress bar of "vork run".
#include "progress_bar.h"

#include <chrono>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace vork_tool {

namespace {

constexpr int kBarCells = 20;
constexpr double kRedrawEvery = 0.1;   // seconds

// "m:ss" or "h:mm:ss"; "--:--" when unknown.
void format_duration(double seconds, char* text, size_t size) {
    if (!(seconds >= 0.0) || seconds > 359999.0) {
        std::snprintf(text, size, "--:--");
        return;
    }
    long s = static_cast<long>(seconds + 0.5);
    if (s >= 3600)
        std::snprintf(text, size, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, size, "%ld:%02ld", s / 60, s % 60);
}

// The terminal's width now, 0 when the stream is none or does not say.
// Asked at every redraw, so the bar follows a resized window.
int terminal_columns(FILE* stream) {
#if defined(_WIN32)
    return 0;
#else
    winsize size;
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
#endif
}

double steady_seconds(void*) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

void job_estimate_start(JobEstimate* e, double seconds) {
    e->last_seconds = seconds;
    e->load_seconds = 0.0;
    e->compare_seconds = 0.0;
    e->loaded_points = 0;
}

void job_estimate_observe(JobEstimate* e, const VorkRunStatus* status, double seconds) {
    double elapsed = seconds > e->last_seconds ? seconds - e->last_seconds : 0.0;
    e->last_seconds = seconds;
    if (status->squares_done == 0) {
        e->load_seconds += elapsed;
        e->loaded_points += status->file_points;
    } else {
        e->compare_seconds += elapsed;
    }
}

double job_estimate_rate(const JobEstimate* e, const VorkRunStatus* status) {
    return e->compare_seconds > 0.0 ? static_cast<double>(status->points_done) / e->compare_seconds : 0.0;
}

double job_estimate_seconds_left(const JobEstimate* e, const VorkRunStatus* status) {
    double rate = job_estimate_rate(e, status);
    if (!(rate > 0.0)) return -1.0;
    if (status->job_points <= 0)
        return static_cast<double>(status->file_points - status->file_points_done) / rate;
    int64_t to_compare = status->job_points - status->points_done;
    int64_t to_load = status->job_points - e->loaded_points;
    double left = static_cast<double>(to_compare > 0 ? to_compare : 0) / rate;
    if (to_load > 0 && e->load_seconds > 0.0 && e->loaded_points > 0)
        left += static_cast<double>(to_load) * (e->load_seconds / static_cast<double>(e->loaded_points));
    return left;
}

void format_progress_bar(const VorkRunStatus* status, const JobEstimate* estimate, char* line, size_t size) {
    int filled = 0;
    if (status->squares_total > 0)
        filled = static_cast<int>(static_cast<int64_t>(kBarCells) * status->squares_done / status->squares_total);
    char cells[kBarCells + 1];
    for (int i = 0; i < kBarCells; ++i) cells[i] = i < filled ? '#' : '.';
    cells[kBarCells] = '\0';
    char left[32];
    format_duration(job_estimate_seconds_left(estimate, status), left, sizeof left);
    char files[32];
    if (status->file_count > 0)
        std::snprintf(files, sizeof files, "%d/%d", status->file_number, status->file_count);
    else
        std::snprintf(files, sizeof files, "%d", status->file_number);
    std::snprintf(line, size, "file %s [%s] %d/%d squares, %.2f M points/s, %s left", files, cells,
                  status->squares_done, status->squares_total, job_estimate_rate(estimate, status) / 1e6, left);
}

void progress_bar_start(ProgressBar* bar, FILE* stream) { progress_bar_start_clock(bar, stream, steady_seconds, nullptr); }

void progress_bar_start_clock(ProgressBar* bar, FILE* stream, ProgressClock clock, void* clock_user) {
    bar->stream = stream;
    bar->clock = clock;
    bar->clock_user = clock_user;
    bar->last_drawn = clock(clock_user);
    job_estimate_start(&bar->estimate, bar->last_drawn);
    bar->drawn = 0;
    bar->last_length = 0;
}

void progress_bar_status(void* user, const VorkRunStatus* status) {
    ProgressBar* bar = static_cast<ProgressBar*>(user);
    double now = bar->clock(bar->clock_user);
    job_estimate_observe(&bar->estimate, status, now);
    int edge = status->squares_done == 0 || status->squares_done == status->squares_total;
    if (!edge && bar->drawn && now - bar->last_drawn < kRedrawEvery) return;
    bar->last_drawn = now;
    char line[256];
    format_progress_bar(status, &bar->estimate, line, sizeof line);
    int length = static_cast<int>(std::strlen(line));
    // A line as wide as the terminal wraps, and each redraw would leave a
    // new line behind: it is cut to one column less.
    int columns = terminal_columns(bar->stream);
    if (columns > 1 && length > columns - 1) {
        length = columns - 1;
        line[length] = '\0';
    }
    // Spaces wipe what a longer line drawn before left at the end.
    int wipe = bar->last_length > length ? bar->last_length - length : 0;
    if (columns > 1 && length + wipe > columns - 1) wipe = columns - 1 - length;
    std::fprintf(bar->stream, "\r%s%*s", line, wipe, "");
    std::fflush(bar->stream);
    bar->drawn = 1;
    bar->last_length = length;
}

void progress_bar_end(ProgressBar* bar) {
    if (!bar->drawn) return;
    std::fputc('\n', bar->stream);
    std::fflush(bar->stream);
    bar->drawn = 0;
    bar->last_length = 0;
}

int stream_is_terminal(FILE* stream) {
#if defined(_WIN32)
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

}  // namespace vork_tool
