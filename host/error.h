// What goes wrong in qvhost: every error carries the exit code and the one
// line that the user sees on stderr.
#pragma once

#include <stdexcept>
#include <string>

namespace qvhost {

constexpr int kExitFailure = 1; // the command could not be done
constexpr int kExitUsage = 2;   // the command line asks for something that does not exist or fit

class Error : public std::runtime_error {
public:
    Error(int exitCode, const std::string &message) : std::runtime_error(message), exitCode_(exitCode) {}
    int exitCode() const { return exitCode_; }

private:
    int exitCode_;
};

// A command line that asks for something that does not exist or does not fit.
class UsageError : public Error {
public:
    explicit UsageError(const std::string &message) : Error(kExitUsage, message) {}
};

// A command that cannot be carried out: a library, a picture or a file.
class Failure : public Error {
public:
    explicit Failure(const std::string &message) : Error(kExitFailure, message) {}
};

} // namespace qvhost
