// rand_s, declared by stdlib.h only when asked for before any header.
#if defined(_WIN32)
#define _CRT_RAND_S
#endif
#include "host/files.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "host/error.h"

#if defined(_WIN32)
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qvhost {

namespace fs = std::filesystem;

std::string errnoText(int err) { return std::generic_category().message(err); }

namespace {

// ---- the platform's calls, each giving errno ------------------------------------

#if defined(_WIN32)
int makePrivateDirectory(const char *path) { return _mkdir(path); }
// CREATE_NEW: fails when anything at all is at the name.
int createExclusively(const char *path) {
    return _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}
int openExisting(const char *path, bool truncate) {
    return _open(path, _O_WRONLY | _O_BINARY | (truncate ? _O_TRUNC : 0));
}
int removeFile(const char *path) { return _unlink(path); }
int removeDirectory(const char *path) { return _rmdir(path); }
int writeSome(int fd, const char *data, std::size_t n) {
    return _write(fd, data, static_cast<unsigned>(n < (1u << 30) ? n : (1u << 30)));
}
int flushToDisk(int fd) { return _commit(fd); }
int closeFile(int fd) { return _close(fd); }
#else
// Open to the owner only: nobody else can add, swap or remove names in it.
int makePrivateDirectory(const char *path) { return ::mkdir(path, 0700); }
// O_EXCL | O_NOFOLLOW: never an existing file or a link; 0666 less the
// umask is what a new file of the target's name would get.
int createExclusively(const char *path) {
    return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}
int openExisting(const char *path, bool truncate) {
    return ::open(path, O_WRONLY | O_NOFOLLOW | O_CLOEXEC | (truncate ? O_TRUNC : 0));
}
int removeFile(const char *path) { return ::unlink(path); }
int removeDirectory(const char *path) { return ::rmdir(path); }
ssize_t writeSome(int fd, const char *data, std::size_t n) { return ::write(fd, data, n); }
int flushToDisk(int fd) { return ::fsync(fd); }
int closeFile(int fd) { return ::close(fd); }
#endif

// Twelve letters that nobody can guess: 60 bits from the system's generator.
std::string randomLetters() {
    unsigned char bytes[12];
#if defined(_WIN32)
    for (unsigned char &b : bytes) {
        unsigned int v = 0;
        if (rand_s(&v) != 0) throw Failure("the system's random number generator failed");
        b = static_cast<unsigned char>(v);
    }
#else
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw Failure("the system's random number generator failed: " + errnoText(errno));
        got += static_cast<std::size_t>(n);
    }
#endif
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789"; // no case: Windows names ignore it
    std::string s;
    for (unsigned char b : bytes) s += kLetters[b % 32];
    return s;
}

// ---- removal on a signal ----------------------------------------------------------

// A temporary file and its directory, as copies that a signal handler may
// read at any moment: allocated before they are published, freed only when
// no handler can be reading them.
struct Paths {
    char *file;
    char *dir;
};

constexpr int kSlots = 16;
std::atomic<Paths *> pending[kSlots];
// Handlers running; each ends the process.
std::atomic<int> cleaning{0};

// Async-signal-safe: unlink and rmdir only.
void removeAllPending() {
    for (std::atomic<Paths *> &slot : pending) {
        Paths *p = slot.load();
        if (p == nullptr) continue;
        removeFile(p->file);
        removeDirectory(p->dir);
    }
}

#if defined(_WIN32)

std::atomic<bool> interrupted{false};

bool nothingPending() {
    for (std::atomic<Paths *> &slot : pending) {
        if (slot.load() != nullptr) return false;
    }
    return true;
}

// Runs on a thread of its own. A file that is open cannot be removed on
// Windows, so a write that is under way is waited for (commit then removes
// the file and ends the process); otherwise the process ends here, as
// Ctrl-C ends it.
BOOL WINAPI onConsoleEvent(DWORD) {
    interrupted.store(true);
    cleaning.fetch_add(1);
    for (int waited = 0; waited < 6000; ++waited) {
        removeAllPending();
        if (nothingPending()) break;
        bool removed = true;
        for (std::atomic<Paths *> &slot : pending) {
            Paths *p = slot.load();
            if (p != nullptr && GetFileAttributesA(p->dir) != INVALID_FILE_ATTRIBUTES) removed = false;
        }
        if (removed) break;
        Sleep(10);
    }
    ExitProcess(STATUS_CONTROL_C_EXIT);
    return TRUE;
}

void installHandlers() { SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

#else

extern "C" void onSignal(int sig) {
    cleaning.fetch_add(1);
    const int saved = errno;
    removeAllPending();
    errno = saved;
    // SA_RESETHAND has put the default action back and SA_NODEFER lets it
    // happen now: the process ends by the signal, as it would have.
    raise(sig);
}

// Every signal whose default action ends the process, but those that
// cannot be caught.
void installHandlers() {
    static const int kSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT, SIGBUS,  SIGFPE,
                                   SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE,   SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ,
                                   SIGVTALRM, SIGPROF, SIGSYS, SIGIO,
#if defined(SIGSTKFLT)
                                   SIGSTKFLT,
#endif
#if defined(SIGPWR)
                                   SIGPWR,
#endif
    };
    const auto install = [](int sig) {
        struct sigaction old {};
        // A signal that whoever started qvhost set to be ignored stays
        // ignored; one that a runtime already handles (a sanitizer's fault
        // report) stays with it.
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) return;
        struct sigaction sa {};
        sa.sa_handler = onSignal;
        sigfillset(&sa.sa_mask);
        sa.sa_flags = SA_RESETHAND | SA_NODEFER;
        sigaction(sig, &sa, nullptr);
    };
    for (int sig : kSignals) install(sig);
#if defined(SIGRTMIN)
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) install(sig);
#endif
}

#endif

char *copyOf(const std::string &s) {
    char *p = static_cast<char *>(std::malloc(s.size() + 1));
    if (p == nullptr) throw std::bad_alloc();
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

int registerPending(const std::string &file, const std::string &dir) {
    static const bool installed = (installHandlers(), true);
    (void)installed;
    auto *p = static_cast<Paths *>(std::malloc(sizeof(Paths)));
    if (p == nullptr) throw std::bad_alloc();
    p->file = p->dir = nullptr;
    try {
        p->file = copyOf(file);
        p->dir = copyOf(dir);
    } catch (...) {
        std::free(p->file);
        std::free(p);
        throw;
    }
    for (int i = 0; i < kSlots; ++i) {
        Paths *expected = nullptr;
        if (pending[i].compare_exchange_strong(expected, p)) return i;
    }
    std::free(p->file);
    std::free(p->dir);
    std::free(p);
    throw Failure("more than " + std::to_string(kSlots) + " files are being written at once");
}

void unregisterPending(int slot) {
    if (slot < 0) return;
    Paths *p = pending[slot].exchange(nullptr);
    // A handler that may have read the pointer ends the process: wait for
    // that rather than free the paths under it.
    while (cleaning.load() != 0) std::this_thread::yield();
    if (p == nullptr) return;
    std::free(p->file);
    std::free(p->dir);
    std::free(p);
}

// Holds back this thread's signals while it lives (none on Windows, whose
// console events come on a thread of their own).
class SignalsHeld {
public:
#if defined(_WIN32)
    SignalsHeld() {}
    ~SignalsHeld() {}
#else
    SignalsHeld() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &saved_);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

private:
    sigset_t saved_;
#endif
};

// Writes all of `bytes`; returns 0 or the errno of the write that failed.
int writeAll(int fd, const std::string &bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        errno = 0;
        const auto n = writeSome(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write that moves nothing and says nothing: the disk is full.
        if (n <= 0) return errno != 0 ? errno : ENOSPC;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

} // namespace

PendingFile::PendingFile(const std::string &target) : target_(target) {
    const fs::path t(target);
    std::error_code ec;
    if (fs::is_directory(t, ec)) throw Failure("cannot write " + target + ": it is a directory");
    const fs::path parent = t.parent_path();
    // The private directory: an unpredictable name, made exclusively (mkdir
    // fails on anything already there, links included).
    int err = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string dir = (parent / (".qvhost-" + randomLetters())).string();
        const std::string file = (fs::path(dir) / ("part" + t.extension().string())).string();
        // Made and published with this thread's signals held back, so that
        // none comes between, and nothing by the name that was already
        // there is ever removed.
        const SignalsHeld held;
        errno = 0;
        if (makePrivateDirectory(dir.c_str()) == 0) {
            try {
                slot_ = registerPending(file, dir);
            } catch (...) {
                removeDirectory(dir.c_str());
                throw;
            }
            dir_ = dir;
            temp_ = file;
            break;
        }
        err = errno;
        if (err != EEXIST) break;
    }
    if (dir_.empty()) throw Failure("cannot write " + target + ": " + errnoText(err));
    errno = 0;
    const int fd = createExclusively(temp_.c_str());
    err = errno;
    if (fd < 0 || closeFile(fd) != 0) {
        if (fd >= 0) err = errno;
        removeFile(temp_.c_str());
        removeDirectory(dir_.c_str());
        unregisterPending(slot_);
        throw Failure("cannot write " + target + ": " + errnoText(err));
    }
}

PendingFile::~PendingFile() {
    if (!committed_) {
        removeFile(temp_.c_str());
        removeDirectory(dir_.c_str());
    }
    unregisterPending(slot_);
}

void PendingFile::commit() {
    const auto fail = [&](int err) { throw Failure("cannot write " + target_ + ": " + errnoText(err)); };
#if defined(_WIN32)
    // Ctrl-C came while the file was open: the handler waits for this.
    if (interrupted.load()) {
        removeFile(temp_.c_str());
        removeDirectory(dir_.c_str());
        ExitProcess(STATUS_CONTROL_C_EXIT);
    }
#endif
    // Whatever the writer left in the system's buffers reaches the disk
    // first: a full disk shows here at the latest.
    errno = 0;
    const int fd = openExisting(temp_.c_str(), false);
    if (fd < 0) fail(errno);
    errno = 0;
    if (flushToDisk(fd) != 0) {
        const int err = errno;
        closeFile(fd);
        fail(err);
    }
    errno = 0;
    if (closeFile(fd) != 0) fail(errno);
    std::error_code ec;
    fs::rename(temp_, target_, ec);
    if (ec) throw Failure("cannot write " + target_ + ": " + ec.message());
    committed_ = true;
    removeDirectory(dir_.c_str());
}

void writeBytes(const std::string &path, const std::string &bytes) {
    errno = 0;
    const int fd = openExisting(path.c_str(), true);
    if (fd < 0) throw Failure(errnoText(errno));
    const int written = writeAll(fd, bytes);
    errno = 0;
    const bool closed = closeFile(fd) == 0;
    if (written != 0) throw Failure(errnoText(writeError(path, written)));
    if (!closed) throw Failure(errnoText(errno));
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

int writeError(const std::string &path, int err) {
#if defined(_WIN32)
    std::error_code ec;
    const std::string dir = fs::absolute(fs::path(path), ec).parent_path().string();
    ULARGE_INTEGER available;
    if (!ec && GetDiskFreeSpaceExA(dir.c_str(), &available, nullptr, nullptr) && available.QuadPart < 65536) {
        return ENOSPC;
    }
#else
    (void)path;
#endif
    return err;
}

std::string notARegularFile(const std::string &path) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (st.type() == fs::file_type::not_found) return "no such file";
    if (ec) return ec.message();
    if (fs::is_regular_file(st)) return "";
    if (fs::is_directory(st)) return "it is a directory";
    if (fs::is_fifo(st)) return "it is a FIFO";
    if (fs::is_character_file(st) || fs::is_block_file(st)) return "it is a device";
    if (fs::is_socket(st)) return "it is a socket";
    return "it is not a regular file";
}

void finishStandardOutput() {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int err = errno;
    if (!flushed || std::ferror(stdout)) {
        throw Failure("cannot write to standard output: " + errnoText(err != 0 ? err : EIO));
    }
}

} // namespace qvhost
