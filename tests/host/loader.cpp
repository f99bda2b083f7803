/*
 * Loads a shared library by its absolute path, looks up entry points in it and unloads it with the
 * object, so a pointer from find must not be called after that. A failed load leaves a null
 * handle, for which find returns null.
 */
#include "loader.h"

#include <filesystem>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace qvtest {

#if defined(_WIN32)

LoadedLibrary::LoadedLibrary(const std::string &file)
    : handle_(LoadLibraryW(std::filesystem::absolute(file).wstring().c_str())) {}

LoadedLibrary::~LoadedLibrary() {
    if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
}

QvEntryPoint LoadedLibrary::find(const char *symbol) const {
    if (handle_ == nullptr) return nullptr;
    return reinterpret_cast<QvEntryPoint>(
        reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle_), symbol)));
}

#else

// RTLD_NOW resolves the library's undefined functions here, so a missing one fails the load rather
// than a later call.
LoadedLibrary::LoadedLibrary(const std::string &file)
    : handle_(dlopen(std::filesystem::absolute(file).c_str(), RTLD_NOW | RTLD_LOCAL)) {}

LoadedLibrary::~LoadedLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
}

QvEntryPoint LoadedLibrary::find(const char *symbol) const {
    return handle_ == nullptr ? nullptr : reinterpret_cast<QvEntryPoint>(dlsym(handle_, symbol));
}

#endif

} // namespace qvtest
