// The library file loaded by a test itself (dlopen, LoadLibrary), for
// samples taken without qvhost's own loading code.
#pragma once

#include <string>

#include "qv001.h"

namespace qvtest {

class LoadedLibrary {
public:
    // Nothing is loaded when the file does not load.
    explicit LoadedLibrary(const std::string &file);
    ~LoadedLibrary();
    LoadedLibrary(const LoadedLibrary &) = delete;
    LoadedLibrary &operator=(const LoadedLibrary &) = delete;

    bool loaded() const { return handle_ != nullptr; }
    // The entry point exported under `symbol`, or null.
    QvEntryPoint find(const char *symbol) const;

private:
    void *handle_ = nullptr;
};

} // namespace qvtest
