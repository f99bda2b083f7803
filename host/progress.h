// A progress bar on stderr, drawn only when stderr is a terminal.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace qvhost {

bool stderrIsTerminal();
bool stdoutIsTerminal();

// A progress bar over a whole job (sampling, then encoding and writing),
// counted in units that any thread may add to; a thread of its own draws it,
// so that a stage that reports nothing for a while (an encoder working on
// the whole picture) still shows as running, with the seconds it has taken.
class JobProgress {
public:
    // Shown when `show` is true and stderr is a terminal.
    JobProgress(std::string label, long total, bool show);
    // Stops drawing and clears the bar's line.
    ~JobProgress();
    JobProgress(const JobProgress &) = delete;
    JobProgress &operator=(const JobProgress &) = delete;

    void add(long units) { done_.fetch_add(units, std::memory_order_relaxed); }
    // What the job does now: "sampling", "encoding PNG".
    void stage(const std::string &what);
    bool shown() const { return shown_; }

private:
    void draw();      // the drawing thread
    void drawFrame(); // with mutex_ held

    std::string label_;
    long total_;
    bool shown_;
    std::atomic<long> done_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::string stage_;
    bool stopping_ = false;
    std::chrono::steady_clock::time_point stageStart_;
    std::thread drawer_;
};

} // namespace qvhost
