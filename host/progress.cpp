/*
 * Draws a one-line progress bar on stderr from a thread of its own that wakes about every 100 ms,
 * while workers only add to an atomic counter. The stage text, its start time and the stop flag
 * are shared under mutex_, and frames are printed with it held, so a frame from stage() cannot mix
 * with one from the drawing thread. When the bar is not shown, no thread is started, and stage()
 * and the destructor return at once.
 */
#include "host/progress.h"

#include <algorithm>
#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace qvhost {

bool stderrIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

bool stdoutIsTerminal() {
#if defined(_WIN32)
    // A console only: the runtime's _isatty holds for every character
    // device, NUL included.
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
#else
    return isatty(fileno(stdout)) != 0;
#endif
}

JobProgress::JobProgress(std::string label, long total, bool show)
    : label_(std::move(label)), total_(total > 0 ? total : 1), shown_(show && stderrIsTerminal()),
      stageStart_(std::chrono::steady_clock::now()) {
    if (shown_) drawer_ = std::thread([this] { draw(); });
}

JobProgress::~JobProgress() {
    if (!shown_) return;
    {
        // Set under the mutex, so the drawing thread cannot test the flag, miss the change and
        // then sleep through the notification.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    drawer_.join();
    // Only after the join, or a late frame would bring the bar back. A frame is the label plus 63
    // columns while the tail fits its 24, so the blanks cover it.
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(label_.size()) + 64, "");
    std::fflush(stderr);
}

void JobProgress::stage(const std::string &what) {
    if (!shown_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    stage_ = what;
    stageStart_ = std::chrono::steady_clock::now();
    drawFrame(); // every stage shows, however short
}

void JobProgress::drawFrame() {
    // Units beyond the total still read 100%. With 45 of 60 done, percent is 75 and 75 * 30 / 100
    // fills 22 cells.
    const long done = std::min(done_.load(std::memory_order_relaxed), total_);
    const int percent = static_cast<int>(done * 100 / total_);
    constexpr int kWidth = 30;
    char bar[kWidth + 1];
    const int filled = percent * kWidth / 100;
    for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kWidth] = '\0';
    const long seconds = static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - stageStart_).count());
    std::string tail = stage_;
    if (!tail.empty() && seconds > 0) tail += " " + std::to_string(seconds) + " s";
    std::fprintf(stderr, "\r%s [%s] %3d%% %-24s", label_.c_str(), bar, percent, tail.c_str());
    std::fflush(stderr);
}

void JobProgress::draw() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        drawFrame();
        wake_.wait_for(lock, std::chrono::milliseconds(100));
    }
}

} // namespace qvhost
