// The table of temporary files in the making and the signal handler that
// removes them. A slot is free, being filled, or holding a file or folder;
// the handler only reads slots that hold one, so a slot half filled on
// another thread is passed by.
#include "base/temp_registry.h"

#include <atomic>
#include <csignal>
#include <cstring>

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace vork {

namespace {

constexpr int kSlots = 64;
constexpr size_t kPathSize = 4096;

enum SlotState : int { kFree = 0, kFilling = 1, kFile = 2, kFolder = 3 };

struct TempSlot {
    std::atomic<int> state;
    std::atomic<int64_t> file_count;
    char path[kPathSize];
};

TempSlot g_slots[kSlots];

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free,
              "the signal handler reads the slots");

int take_slot(const char* path, int kind) {
    size_t length = std::strlen(path);
    if (length + 1 > kPathSize) return -1;
    for (int k = 0; k < kSlots; ++k) {
        int expected = kFree;
        if (!g_slots[k].state.compare_exchange_strong(expected, kFilling)) continue;
        std::memcpy(g_slots[k].path, path, length + 1);
        g_slots[k].file_count.store(0);
        g_slots[k].state.store(kind);
        return k;
    }
    return -1;
}

void remove_file(const char* path) {
#ifdef _WIN32
    _unlink(path);
#else
    unlink(path);
#endif
}

// "<folder>/<n>" for n = 0 .. count-1, built by hand: the handler may not
// call snprintf.
void remove_numbered(const char* folder, int64_t count) {
    char name[kPathSize + 24];
    size_t length = std::strlen(folder);
    std::memcpy(name, folder, length);
    name[length++] = '/';
    for (int64_t n = 0; n < count; ++n) {
        char digits[24];
        int d = 0;
        int64_t v = n;
        do digits[d++] = static_cast<char>('0' + v % 10), v /= 10;
        while (v > 0);
        for (int i = 0; i < d; ++i) name[length + static_cast<size_t>(i)] = digits[d - 1 - i];
        name[length + static_cast<size_t>(d)] = '\0';
        remove_file(name);
    }
}

extern "C" void remove_and_reraise(int signal_number) {
    remove_registered_temps();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

}  // namespace

int temp_register(const char* path) { return take_slot(path, kFile); }

int temp_register_folder(const char* path) { return take_slot(path, kFolder); }

void temp_set_file_count(int slot, int64_t count) {
    if (slot >= 0) g_slots[slot].file_count.store(count);
}

void temp_release(int slot) {
    if (slot >= 0) g_slots[slot].state.store(kFree);
}

void remove_registered_temps() {
    for (int k = 0; k < kSlots; ++k) {
        int state = g_slots[k].state.load();
        if (state == kFile) remove_file(g_slots[k].path);
        if (state != kFolder) continue;
        remove_numbered(g_slots[k].path, g_slots[k].file_count.load());
#ifdef _WIN32
        _rmdir(g_slots[k].path);
#else
        rmdir(g_slots[k].path);
#endif
    }
}

void remove_temps_on_signals() {
#ifdef _WIN32
    for (int s : {SIGINT, SIGTERM})
        if (std::signal(s, remove_and_reraise) == SIG_IGN) std::signal(s, SIG_IGN);
#else
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    for (int s : signals) {
        // A signal the process was started ignoring (nohup) stays ignored.
        struct sigaction current;
        if (sigaction(s, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = remove_and_reraise;
        sigemptyset(&action.sa_mask);
        // Once the files are gone the signal is taken as it comes: the
        // handler is reset and the signal raised again at once.
        action.sa_flags = SA_RESETHAND | SA_NODEFER;
        sigaction(s, &action, nullptr);
    }
#endif
}

}  // namespace vork
