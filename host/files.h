// Files that appear whole or not at all: written under a temporary name next
// to the target, with the target's extension, and renamed when complete.
#pragma once

#include <string>

namespace qvhost {

class PendingFile {
public:
    // Creates the temporary file at once, so that a place that cannot be
    // written shows before any work is done. Throws Failure.
    explicit PendingFile(const std::string &target);
    // Removes the temporary file unless it was committed; so does Ctrl-C.
    ~PendingFile();
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;

    const std::string &target() const { return target_; }
    const std::string &tempPath() const { return temp_; }
    // Gives the temporary file the target's name. Throws Failure.
    void commit();

private:
    std::string target_, temp_;
    bool committed_ = false;
    int slot_ = -1; // in the list of files removed on Ctrl-C
};

// Writes `bytes` to the file whole; throws Failure with the reason only.
void writeBytes(const std::string &path, const std::string &bytes);

// A whole file through a PendingFile; throws Failure naming the target.
void writeWholeFile(const std::string &path, const std::string &bytes);

} // namespace qvhost
