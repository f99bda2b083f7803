/*
 * Runs a program in a given directory, waits for it without a time limit and returns its exit code
 * and output. The child writes to temporary files instead of pipes, so it cannot stall on a full
 * pipe while the parent only waits. The files are read after the child has ended: both streams as
 * text without carriage returns, and standard output once more as raw bytes.
 */
#include "process.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace qvtest {

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, not an error.
std::string slurpBytes(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string slurp(const fs::path &p) {
    const std::string s = slurpBytes(p);
    // Text written by a Windows program: one line ending for all builds.
    std::string out;
    // Drops each carriage return, also one that no line feed follows.
    for (char c : s) {
        if (c != '\r') out += c;
    }
    return out;
}

} // namespace

#if defined(_WIN32)

namespace {

// One argument as the C runtime of the child splits its command line.
std::string quoteArgument(const std::string &arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only before a quote: there they are doubled and one more escapes
        // the quote, so one backslash and a quote become three and a quote. Before other
        // characters they stay as they are.
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    // Doubled as well, since the closing quote follows; a single trailing backslash would escape
    // it.
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

HANDLE inheritableFile(const fs::path &p) {
    // TRUE makes the handle inheritable, without which the child could not write to it.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return CreateFileW(p.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

} // namespace

std::string programDirectory() {
    wchar_t buffer[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, buffer, sizeof buffer / sizeof buffer[0]);
    return fs::path(std::wstring(buffer, n)).parent_path().string();
}

RunResult runProgram(const std::string &program, const std::vector<std::string> &args, const std::string &directory) {
    const fs::path outFile = fs::temp_directory_path() / "qvtest-stdout.txt";
    const fs::path errFile = fs::temp_directory_path() / "qvtest-stderr.txt";
    std::string commandLine = quoteArgument(program);
    for (const std::string &a : args) commandLine += " " + quoteArgument(a);

    HANDLE out = inheritableFile(outFile), err = inheritableFile(errFile);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi{};
    const BOOL started = CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        directory.c_str(), &si, &pi);
    // The child holds its own inherited handles, so the parent's can go, also when the start
    // failed.
    CloseHandle(out);
    CloseHandle(err);
    if (!started) throw std::runtime_error("cannot start " + program);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return {static_cast<int>(code), slurp(outFile), slurp(errFile), slurpBytes(outFile)};
}

#else

std::string programDirectory() { return fs::read_symlink("/proc/self/exe").parent_path().string(); }

RunResult runProgram(const std::string &program, const std::vector<std::string> &args, const std::string &directory) {
    // The process id keeps test processes that run at the same time out of each other's files.
    const fs::path outFile = fs::temp_directory_path() / ("qvtest-stdout-" + std::to_string(getpid()));
    const fs::path errFile = fs::temp_directory_path() / ("qvtest-stderr-" + std::to_string(getpid()));
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    // execv finds the end of the arguments by this null. The pointers borrow from program and
    // args, which outlive the call.
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("cannot start " + program);
    // In the child, a failed setup or execv ends with 127, which the caller sees as an exit code
    // and not as an exception. _exit leaves the stdio buffers copied from the parent unflushed, so
    // their text is not written twice.
    if (pid == 0) {
        const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || dup2(in, 0) < 0 ||
            chdir(directory.c_str()) != 0) {
            _exit(127);
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal reports 128 plus its number, as shells do: signal 11 gives 139.
    RunResult r{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), slurp(outFile), slurp(errFile),
                slurpBytes(outFile)};
    fs::remove(outFile);
    fs::remove(errFile);
    return r;
}

#endif

} // namespace qvtest
