// The progress bar of "vork run".
#include "progress_bar.h"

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
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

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

}  // namespace

void format_progress_bar(const VorkRunStatus* status, double seconds, char* line, size_t size) {
    int filled = 0;
    if (status->squares_total > 0)
        filled = static_cast<int>(static_cast<int64_t>(kBarCells) * status->squares_done / status->squares_total);
    char cells[kBarCells + 1];
    for (int i = 0; i < kBarCells; ++i) cells[i] = i < filled ? '#' : '.';
    cells[kBarCells] = '\0';
    double rate = seconds > 0.0 ? static_cast<double>(status->points_done) / seconds : 0.0;
    char left[32];
    if (rate > 0.0)
        format_duration(static_cast<double>(status->file_points - status->file_points_done) / rate, left, sizeof left);
    else
        format_duration(-1.0, left, sizeof left);
    char files[32];
    if (status->file_count > 0)
        std::snprintf(files, sizeof files, "%d/%d", status->file_number, status->file_count);
    else
        std::snprintf(files, sizeof files, "%d", status->file_number);
    std::snprintf(line, size, "file %s [%s] %d/%d squares, %.2f M points/s, %s left", files, cells,
                  status->squares_done, status->squares_total, rate / 1e6, left);
}

void progress_bar_start(ProgressBar* bar, FILE* stream) {
    bar->stream = stream;
    bar->started = bar->last_drawn = std::chrono::steady_clock::now();
    bar->drawn = 0;
    bar->last_length = 0;
}

void progress_bar_status(void* user, const VorkRunStatus* status) {
    ProgressBar* bar = static_cast<ProgressBar*>(user);
    auto now = std::chrono::steady_clock::now();
    int edge = status->squares_done == 0 || status->squares_done == status->squares_total;
    if (!edge && bar->drawn && now - bar->last_drawn < kRedrawEvery) return;
    bar->last_drawn = now;
    char line[256];
    format_progress_bar(status, std::chrono::duration<double>(now - bar->started).count(), line, sizeof line);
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
