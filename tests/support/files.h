// Files for the picture file tests: the committed test data, temporary files
// under the build directory, whole-file reads and writes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <direct.h>
#include <process.h>
#include <windows.h>
#else
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#endif

namespace qvtest {

using Bytes = std::vector<unsigned char>;

// A file of tests/data.
inline std::string dataPath(const std::string &relative) { return std::string(QV_TEST_DATA_DIR) + "/" + relative; }

inline Bytes readFile(const std::string &path) {
    Bytes bytes;
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        ADD_FAILURE() << "cannot read " << path;
        return bytes;
    }
    unsigned char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(f);
    return bytes;
}

// The size of a file, or -1 when there is none.
inline long fileSize(const std::string &path) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return -1;
    std::fseek(f, 0, SEEK_END);
    const long n = std::ftell(f);
    std::fclose(f);
    return n;
}

inline bool exists(const std::string &path) { return fileSize(path) >= 0; }

inline void writeFile(const std::string &path, const Bytes &bytes) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << "cannot write " << path;
    if (!bytes.empty()) EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
}

// A folder name under the system's temporary folder, short enough for the
// 80-byte search directory entries of HostPaths.
inline std::string shortTempDir() {
    static int made = 0;
#if defined(_WIN32)
    char base[MAX_PATH + 1];
    const DWORD n = GetTempPathA(sizeof base, base);
    std::string dir = n > 0 && n < sizeof base ? std::string(base, n) : std::string(".\\");
    return dir + "qv" + std::to_string(_getpid()) + "-" + std::to_string(++made);
#else
    return "/tmp/qv" + std::to_string(getpid()) + "-" + std::to_string(++made);
#endif
}

// Temporary files of one test, in a folder of its own under the build
// directory named after the test (or, for `Short`, a short name under the
// system's temporary folder); removed when the object goes.
class TempFiles {
public:
    enum Where { InBuild, Short };
    explicit TempFiles(Where where = InBuild) {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = where == Short ? shortTempDir()
                              : std::string(QV_TEST_TMP_DIR) + "/" + info->test_suite_name() + "." + info->name();
#if defined(_WIN32)
        _mkdir(dir_.c_str());
#else
        mkdir(dir_.c_str(), 0777);
#endif
    }
    ~TempFiles() {
        for (const auto &p : made_) std::remove(p.c_str());
#if defined(_WIN32)
        _rmdir(dir_.c_str());
#else
        rmdir(dir_.c_str());
#endif
    }
    TempFiles(const TempFiles &) = delete;
    TempFiles &operator=(const TempFiles &) = delete;

    // The path of a file `name` in the folder; a name asked for again gets a
    // number in front, so that every call gives a fresh file.
    std::string path(const std::string &name) {
        std::string file = dir_ + "/" + name;
        for (const auto &p : made_) {
            if (p == file) {
                file = dir_ + "/" + std::to_string(made_.size()) + "-" + name;
                break;
            }
        }
        made_.push_back(file);
        return file;
    }
    std::string file(const std::string &name, const Bytes &bytes) {
        std::string p = path(name);
        writeFile(p, bytes);
        return p;
    }

private:
    std::string dir_;
    std::vector<std::string> made_;
};

// Descriptors the process has open (Linux), to show that a failed open
// closed its file; -1 where that cannot be counted.
inline int openDescriptors() {
#if defined(_WIN32)
    return -1;
#else
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr) return -1;
    int n = 0;
    while (readdir(d) != nullptr) ++n;
    closedir(d);
    return n;
#endif
}

#if !defined(_WIN32)
// While it lives, files may grow only to `limit` bytes: writes past it come
// up short.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit l = saved_;
        l.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &l);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit saved_;
    void (*previous_)(int);
};
#endif

// Little-endian numbers into a byte vector.
inline void put16(Bytes &b, std::uint32_t v) {
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
}
inline void put32(Bytes &b, std::uint32_t v) {
    put16(b, v);
    put16(b, v >> 16);
}

} // namespace qvtest
