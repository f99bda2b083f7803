// Files that appear whole or not at all. Each is written in a private
// directory of its own next to the target (".qvhost-" and twelve random
// letters, made exclusively and open to its owner only), under a short
// name with the target's extension, and renamed over the target when
// complete. Nobody else can plant anything at the name that is written, the
// temporary names stay short whatever the target is called, and the
// temporary file and its directory are removed on every way out that the
// process sees: an error, and every signal that can be caught.
#pragma once

#include <string>

namespace qvhost {

class PendingFile {
public:
    // Makes the private directory and creates the temporary file in it, so
    // that a place that cannot be written shows before any work is done.
    // Throws Failure naming the target.
    explicit PendingFile(const std::string &target);
    // Removes the temporary file and its directory unless committed.
    ~PendingFile();
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;

    const std::string &target() const { return target_; }
    // The temporary file, to be written by name (it exists, empty, with the
    // permissions that a new file of the target's name would get).
    const std::string &tempPath() const { return temp_; }
    // Flushes the temporary file to the disk, gives it the target's name and
    // removes the private directory. Throws Failure naming the target and
    // the reason of the call that failed.
    void commit();

private:
    std::string target_, dir_, temp_;
    bool committed_ = false;
    int slot_ = -1; // in the list of files removed on a signal
};

// Writes `bytes` to the (existing or new) file whole, checking every write
// and the close; throws Failure with the reason of the call that failed.
void writeBytes(const std::string &path, const std::string &bytes);

// A whole file through a PendingFile; throws Failure naming the target.
void writeWholeFile(const std::string &path, const std::string &bytes);

// Flushes stdout and checks that everything written to it arrived; throws
// Failure with the reason otherwise (a full disk, a closed pipe's error).
void finishStandardOutput();

// Why `path` is no file to read as one: "no such file", "it is a
// directory", "it is a FIFO", "it is a device" ...; empty for a regular
// file (or a link to one).
std::string notARegularFile(const std::string &path);

// The reason of a failed write to `path` that the runtime gave as `err`. On
// Windows the runtime's reason can be stale (an earlier call's): a volume
// without room is named as such whatever it says.
int writeError(const std::string &path, int err);

// The text of an errno value.
std::string errnoText(int err);

} // namespace qvhost
