// SPDX-License-Identifier: MIT
// One updating line on standard error for work that takes a while: bytes done of the total
// and the rate. Shown only on a terminal, only after half a second (short jobs stay silent),
// never with -q; the line is wiped before any other message is printed.
#ifndef TOOLS_LSZ_PROGRESS_H
#define TOOLS_LSZ_PROGRESS_H

#include <chrono>
#include <cstdint>

class Progress {
  public:
    Progress(uint64_t total, bool quiet);
    ~Progress();
    void Update(uint64_t done);
    // Removes the line, so a message can be printed on a clean line.
    void Clear();

  private:
    using Clock = std::chrono::steady_clock;
    bool enabled_;
    bool shown_ = false;
    uint64_t total_;
    Clock::time_point start_;
    Clock::time_point lastDraw_;
};

// True when the stream (0, 1 or 2) is a terminal (on Windows: a console; the NUL device,
// which the C run-time calls a terminal, is not one).
bool IsTerminal(int fd);

// Clears the progress line, if one is shown, before a message or a prompt.
void ClearProgressLine();

#endif
