// A progress bar on stderr, drawn only when stderr is a terminal.
#pragma once

#include <string>

namespace qvhost {

bool stderrIsTerminal();

class Progress {
public:
    // Shown when `show` is true and stderr is a terminal.
    Progress(std::string label, long total, bool show);
    // Clears the bar's line.
    ~Progress();
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    void update(long done);
    bool shown() const { return shown_; }

private:
    std::string label_;
    long total_;
    bool shown_;
    int drawn_ = -1; // the percentage on the screen
};

} // namespace qvhost
