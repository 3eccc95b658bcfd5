// SPDX-License-Identifier: MIT
#include "lsz/progress.h"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

// On Windows only descriptors 0 to 2 are mapped. A redirected handle has no console mode, so it
// does not count as a terminal.
bool IsTerminal(int fd) {
#ifdef _WIN32
    static const DWORD kHandles[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    DWORD mode;
    return fd >= 0 && fd <= 2 && GetConsoleMode(GetStdHandle(kHandles[fd]), &mode) != 0;
#else
    return isatty(fd) != 0;
#endif
}

namespace {

// g_current is the most recently constructed Progress, so ClearProgressLine can clear its line
// from the message functions.
Progress* g_current = nullptr;

// Nothing is drawn during the first 500 ms; after that the line is redrawn at most every 100 ms.
constexpr std::chrono::milliseconds kQuietStart{500};
constexpr std::chrono::milliseconds kRedrawEvery{100};

void FormatBytes(double bytes, char* out, size_t size) {
    const char* units[] = {"B", "KiB", "MiB", "GiB"};
    int u = 0;
    // For example, 1536000 bytes gives 1500 KiB, then about 1.46 MiB, printed as "1.5 MiB"; the
    // division stops at GiB.
    while (bytes >= 1024 && u < 3) {
        bytes /= 1024;
        ++u;
    }
    std::snprintf(out, size, u == 0 ? "%.0f %s" : "%.1f %s", bytes, units[u]);
}

} // namespace

Progress::Progress(uint64_t total, bool quiet)
    : enabled_(!quiet && IsTerminal(2)), total_(total), start_(Clock::now()), lastDraw_(start_) {
    g_current = this;
}

Progress::~Progress() {
    Clear();
    // g_current is reset only when no newer Progress has replaced this one.
    if (g_current == this) {
        g_current = nullptr;
    }
}

void Progress::Update(uint64_t done) {
    if (!enabled_) {
        return;
    }
    Clock::time_point now = Clock::now();
    if (now - start_ < kQuietStart || (shown_ && now - lastDraw_ < kRedrawEvery)) {
        return;
    }
    lastDraw_ = now;
    double seconds = std::chrono::duration<double>(now - start_).count();
    char doneText[32], totalText[32], rateText[32];
    FormatBytes(static_cast<double>(done), doneText, sizeof doneText);
    FormatBytes(static_cast<double>(total_), totalText, sizeof totalText);
    // By this point seconds is at least 0.5, so the rate never divides by zero.
    FormatBytes(done / seconds, rateText, sizeof rateText);
    // A total of 0 shows 100%.
    int percent = total_ == 0 ? 100 : static_cast<int>(done * 100 / total_);
    std::fprintf(stderr, "\r%s of %s (%d%%), %s/s   ", doneText, totalText, percent, rateText);
    std::fflush(stderr);
    shown_ = true;
}

void Progress::Clear() {
    if (shown_) {
        // Sixty spaces overwrite the drawn line before the cursor returns to the start.
        std::fprintf(stderr, "\r%60s\r", "");
        std::fflush(stderr);
        shown_ = false;
    }
}

void ClearProgressLine() {
    if (g_current != nullptr) {
        g_current->Clear();
    }
}
