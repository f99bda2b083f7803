// Runs a program with arguments in a directory and collects its exit code,
// stdout and stderr, on Linux and on Windows (where the test runs under
// wine and the child is started by CreateProcess, without a shell).
#pragma once

#include <string>
#include <vector>

namespace qvtest {

struct RunResult {
    int exitCode = -1;
    std::string out, err;
    std::string outBytes; // stdout as written, line endings and all
};

RunResult runProgram(const std::string &program, const std::vector<std::string> &args, const std::string &directory);

// The directory of the running test program.
std::string programDirectory();

} // namespace qvtest
