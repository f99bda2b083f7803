#include "host/files.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "host/error.h"

#if defined(_WIN32)
#include <process.h>
#define qvhost_getpid _getpid
#else
#include <unistd.h>
#define qvhost_getpid getpid
#endif

namespace qvhost {

namespace fs = std::filesystem;

namespace {

std::string errnoText(int err) { return std::generic_category().message(err); }

} // namespace

PendingFile::PendingFile(const std::string &target) : target_(target) {
    const fs::path t(target);
    if (fs::is_directory(t)) throw Failure("cannot write " + target + ": it is a directory");
    temp_ = (t.parent_path() /
             ("." + t.stem().string() + ".partial-" + std::to_string(qvhost_getpid()) + t.extension().string()))
                .string();
    std::FILE *f = std::fopen(temp_.c_str(), "wb");
    if (f == nullptr) throw Failure("cannot write " + target + ": " + errnoText(errno));
    std::fclose(f);
}

PendingFile::~PendingFile() {
    if (committed_) return;
    std::error_code ec;
    fs::remove(temp_, ec);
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
