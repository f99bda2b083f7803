#include "host/files.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "host/error.h"

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#define qvhost_getpid _getpid
#define qvhost_unlink _unlink
#else
#include <unistd.h>
#define qvhost_getpid getpid
#define qvhost_unlink unlink
#endif

namespace qvhost {

namespace fs = std::filesystem;

namespace {

std::string errnoText(int err) { return std::generic_category().message(err); }

// The temporary files that are being written, removed when qvhost is
// interrupted (Ctrl-C) so that nothing is left behind then either.
constexpr int kSlots = 4;
char pendingPaths[kSlots][1024];
volatile std::sig_atomic_t pendingUsed[kSlots];

extern "C" void removePendingFiles(int sig) {
    for (int i = 0; i < kSlots; ++i) {
        if (pendingUsed[i]) qvhost_unlink(pendingPaths[i]);
    }
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

int registerPending(const std::string &path) {
    static const bool installed = [] {
        std::signal(SIGINT, removePendingFiles);
        std::signal(SIGTERM, removePendingFiles);
        return true;
    }();
    (void)installed;
    if (path.size() >= sizeof pendingPaths[0]) return -1;
    for (int i = 0; i < kSlots; ++i) {
        if (pendingUsed[i]) continue;
        std::memcpy(pendingPaths[i], path.c_str(), path.size() + 1);
        pendingUsed[i] = 1;
        return i;
    }
    return -1;
}

void unregisterPending(int slot) {
    if (slot >= 0) pendingUsed[slot] = 0;
}

} // namespace

PendingFile::PendingFile(const std::string &target) : target_(target) {
    const fs::path t(target);
    if (fs::is_directory(t)) throw Failure("cannot write " + target + ": it is a directory");
    temp_ = (t.parent_path() /
             ("." + t.stem().string() + ".partial-" + std::to_string(qvhost_getpid()) + t.extension().string()))
                .string();
    slot_ = registerPending(temp_);
    std::FILE *f = std::fopen(temp_.c_str(), "wb");
    if (f == nullptr) {
        unregisterPending(slot_);
        throw Failure("cannot write " + target + ": " + errnoText(errno));
    }
    std::fclose(f);
}

PendingFile::~PendingFile() {
    if (!committed_) {
        std::error_code ec;
        fs::remove(temp_, ec);
    }
    unregisterPending(slot_);
}

void PendingFile::commit() {
    std::error_code ec;
    fs::rename(temp_, target_, ec);
    if (ec) throw Failure("cannot write " + target_ + ": " + ec.message());
    committed_ = true;
}

void writeBytes(const std::string &path, const std::string &bytes) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) throw Failure(errnoText(errno));
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const int writeError = errno;
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) throw Failure(errnoText(written ? errno : writeError));
}

void writeWholeFile(const std::string &path, const std::string &bytes) {
    PendingFile file(path);
    try {
        writeBytes(file.tempPath(), bytes);
    } catch (const Failure &reason) {
        throw Failure("cannot write " + path + ": " + reason.what());
    }
    file.commit();
}

} // namespace qvhost
