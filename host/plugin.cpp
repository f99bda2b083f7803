/*
 * Loads a texture library, finds a texture's entry point in it and drives one texture instance
 * through the library's commands. The texture table is built from the catalog, and Library uses
 * its rows to look up exports, by name and ordinal on Windows and by symbol elsewhere. An Instance
 * calls the entry point from its constructor to its destructor, so the Library that supplied it
 * must stay loaded for longer. Settings go through findParam and storeValue into the block the
 * library created, and validate then lets the library adjust them. SearchPaths separately packs
 * directories into a fixed-size record.
 */
#include "host/plugin.h"

#include <cstdint>
#include <cstring>
#include <filesystem>

#include "frame/catalog.h"
#include "host/error.h"
#include "host/files.h"
#include "host/text.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>

#include "host/elfcheck.h"
#endif

#include <cstdio>
#include <vector>

namespace qvhost {

namespace fs = std::filesystem;

const std::vector<TextureInfo> &textures() {
    // Built once, on the first call, and never changed afterwards, so the pointers that
    // findTexture returns stay valid while the program runs.
    static const std::vector<TextureInfo> table = [] {
        std::vector<TextureInfo> rows;
        for (const qv::catalog::Entry &e : qv::catalog::kTextures) {
            TextureInfo t{e.name, e.symbol, e.exportName, e.ordinal, e.variants, {}};
            // Only the slots in use are filled: with 3 variants, slots 0 to 2 are set and the
            // others keep the value that {} gave them.
            for (int v = 0; v < e.variants; ++v) t.variantNames[v] = e.variantNames[v];
            rows.push_back(t);
        }
        return rows;
    }();
    return table;
}

// Letter case and blanks around the name are ignored. Null means that the table has no such
// texture.
const TextureInfo *findTexture(std::string_view name) {
    for (const TextureInfo &t : textures()) {
        if (equalsIgnoringCase(t.name, trim(name))) return &t;
    }
    return nullptr;
}

std::string textureNames() {
    std::vector<std::string> names;
    for (const TextureInfo &t : textures()) names.push_back(t.name);
    return joinList(names);
}

// A texture named "Marble" with variant 2 gives "marble-2.png".
std::string pictureName(const TextureInfo &texture, int variant) {
    return lowerCase(texture.name) + "-" + std::to_string(variant) + ".png";
}

// ---- the library file -------------------------------------------------------

namespace {

// A file that loads but offers none of the textures is no qv001 library.
bool holdsAnyEntryPoint(const Library &library) {
    // find needs somewhere to put its reason, but the text is dropped here. One match is enough,
    // so a library that lacks some textures still loads, and require reports a missing one when it
    // is asked for.
    std::string why;
    for (const TextureInfo &t : textures()) {
        if (library.find(t, &why) != nullptr) return true;
    }
    return false;
}

std::string noEntryPoints(const std::string &file) {
    return "cannot use the library " + file + ": it holds none of the texture entry points";
}

} // namespace

#if defined(_WIN32)

namespace {

fs::path programFile() {
    wchar_t buffer[MAX_PATH * 4];
    // A null module handle stands for the running program. n leaves out the terminator, so the
    // path is built from exactly n characters.
    const DWORD n = GetModuleFileNameW(nullptr, buffer, sizeof buffer / sizeof buffer[0]);
    return fs::path(std::wstring(buffer, n));
}

// The system's message; the file's name stands where the message has a
// placeholder for it ("%1 is not a valid Win32 application").
std::string lastErrorText(const std::string &file) {
    // Read first, because the calls below may replace the thread's last error.
    const DWORD code = GetLastError();
    char *text = nullptr;
    // Without IGNORE_INSERTS the system would try to fill placeholders from arguments that are not
    // passed. The system allocates the text, hence the LocalFree below; if that fails, text stays
    // null and only the error number is reported.
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   code, 0, reinterpret_cast<char *>(&text), 0, nullptr);
    std::string message = text ? std::string(trim(text)) : std::string();
    LocalFree(text);
    // Removes the line end and the full stop so that the number can follow. For a.dll and code
    // 193, "%1 is not a valid Win32 application.\r\n" becomes "a.dll is not a valid Win32
    // application (error 193)".
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
        message.pop_back();
    }
    for (std::size_t at; (at = message.find("%1")) != std::string::npos;) message.replace(at, 2, file);
    return message.empty() ? "error " + std::to_string(code) : message + " (error " + std::to_string(code) + ")";
}

} // namespace

std::string defaultLibraryFile() { return (programFile().parent_path() / "qv001.dll").string(); }

std::string libraryVersion(const std::string &file) {
    const std::wstring name = fs::absolute(file).wstring();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(name.c_str(), &ignored);
    // A size of zero means that no version information could be found; callers see an empty string
    // for an unknown version.
    if (size == 0) return "";
    std::vector<unsigned char> info(size);
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    // VerQueryValueW sets fixed to point into info, so the vector must live until the numbers have
    // been read.
    if (!GetFileVersionInfoW(name.c_str(), 0, size, info.data()) ||
        !VerQueryValueW(info.data(), L"\\", reinterpret_cast<void **>(&fixed), &length) || fixed == nullptr ||
        length < sizeof(VS_FIXEDFILEINFO)) {
        return "";
    }
    // Each 32-bit half holds two 16-bit numbers, and the last of the four is left out: 0x00010002
    // and 0x00030004 give "1.2.3".
    return std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionMS)) +
           "." + std::to_string(HIWORD(fixed->dwFileVersionLS)) + " (version resource of " +
           fs::path(file).filename().string() + ")";
}

Library::Library(const std::string &file) : file_(file) {
    if (const std::string why = notARegularFile(file); !why.empty()) {
        throw Failure("cannot load the library " + file + ": " + why);
    }
    // A full path, so that Windows loads this very file and searches nowhere.
    handle_ = LoadLibraryW(fs::absolute(file).wstring().c_str());
    if (handle_ == nullptr) throw Failure("cannot load the library " + file + ": " + lastErrorText(file));
    if (!holdsAnyEntryPoint(*this)) {
        // The destructor does not run for a constructor that throws, so the module is released
        // here.
        FreeLibrary(static_cast<HMODULE>(handle_));
        throw Failure(noEntryPoints(file));
    }
}

Library::~Library() { FreeLibrary(static_cast<HMODULE>(handle_)); }

// A texture counts as present only when its name and its ordinal lead to the same address.
// whyMissing is written only when null is returned, and it must not be null itself.
QvEntryPoint Library::find(const TextureInfo &texture, std::string *whyMissing) const {
    const auto module = static_cast<HMODULE>(handle_);
    FARPROC byName = GetProcAddress(module, texture.exportName);
    if (byName == nullptr) {
        *whyMissing = file_ + " has no entry point " + texture.exportName;
        return nullptr;
    }
    // MAKEINTRESOURCEA passes the ordinal in the place of the name pointer, which makes
    // GetProcAddress look up by number.
    if (GetProcAddress(module, MAKEINTRESOURCEA(texture.ordinal)) != byName) {
        *whyMissing = file_ + " exports " + texture.exportName + " at another ordinal than " +
                      std::to_string(texture.ordinal);
        return nullptr;
    }
    return reinterpret_cast<QvEntryPoint>(reinterpret_cast<void *>(byName));
}

#else

std::string defaultLibraryFile() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    // Without the program's own path there is no directory to start from, so the bare name is
    // returned.
    if (ec) return QVHOST_LIBRARY_SONAME;
    // Beside qvhost in a build; in the library folder of an installed prefix.
    const fs::path candidates[] = {self.parent_path() / QVHOST_LIBRARY_SONAME,
                                   self.parent_path() / QVHOST_BINDIR_TO_LIBDIR / QVHOST_LIBRARY_SONAME};
    for (const fs::path &c : candidates) {
        // The first candidate that exists wins. Normalising folds a relative step, for example
        // /opt/bin/../lib to /opt/lib.
        if (fs::is_regular_file(c, ec)) return c.lexically_normal().string();
    }
    // With neither file present, the path beside the program is returned, so that a later load
    // error names a definite place.
    return candidates[0].string();
}

std::string libraryVersion(const std::string &file) {
    // The file's own name, libqv001.so.0.2.0, carries the whole version; the
    // soname (libqv001.so.0) only the major one. A copy under another name
    // still has its soname.
    std::error_code ec;
    // canonical follows symbolic links, so a link libqv001.so.0 leads to the fully numbered file.
    // On failure the name is empty and the version can come only from the soname.
    const std::string real = fs::canonical(file, ec).filename().string();
    const std::string soname = elfSoname(file);
    const std::string::size_type so = real.find(".so.");
    // Skips the four characters of ".so.", so "libqv001.so.0.2.0" gives "0.2.0".
    std::string version = so == std::string::npos ? "" : real.substr(so + 4);
    // A suffix that is not made of digits and dots is no version: "libqv001.so.bak" gives "bak"
    // and falls back to the soname.
    if (version.empty() || version.find_first_not_of("0123456789.") != std::string::npos) {
        const std::string::size_type major = soname.find(".so.");
        version = major == std::string::npos ? "" : soname.substr(major + 4);
    }
    if (version.empty()) return "";
    // A complete result reads "0.2.0 (libqv001.so.0.2.0, soname libqv001.so.0)".
    return version + " (" + real + (soname.empty() ? "" : ", soname " + soname) + ")";
}

Library::Library(const std::string &file) : file_(file) {
    if (const std::string why = notARegularFile(file); !why.empty()) {
        throw Failure("cannot load the library " + file + ": " + why);
    }
    // Must come before dlopen, which runs a library's initialisers while loading it; a file
    // refused here gets no chance to run code.
    if (const std::string why = elfProblem(file); !why.empty()) {
        throw Failure("cannot load the library " + file + ": " + why);
    }
    // A path with a directory, so that the loader takes this very file and
    // does not search the library path for the name.
    handle_ = dlopen(fs::absolute(file).c_str(), RTLD_NOW | RTLD_LOCAL);
    // RTLD_NOW resolves the library's undefined functions during loading, so a missing one shows
    // up here as a null handle and not in the middle of a render. RTLD_LOCAL keeps its symbols out
    // of the lookups of libraries loaded later.
    if (handle_ == nullptr) {
        // dlerror clears its message when read, so it is called once and the pointer is kept.
        const char *why = dlerror();
        throw Failure("cannot load the library " + file + ": " + (why ? why : "unknown error"));
    }
    if (!holdsAnyEntryPoint(*this)) {
        // As no destructor follows a throw from here, the handle has to be closed first.
        dlclose(handle_);
        throw Failure(noEntryPoints(file));
    }
}

// Entry points obtained from find must not be called after this, since their code may be unmapped.
Library::~Library() { dlclose(handle_); }

QvEntryPoint Library::find(const TextureInfo &texture, std::string *whyMissing) const {
    void *symbol = dlsym(handle_, texture.symbol);
    if (symbol == nullptr) {
        *whyMissing = file_ + " has no entry point " + texture.symbol;
        return nullptr;
    }
    return reinterpret_cast<QvEntryPoint>(symbol);
}

#endif

// For callers that cannot go on without the texture: a null from find becomes a Failure that gives
// the reason and the texture's name.
QvEntryPoint Library::require(const TextureInfo &texture) const {
    std::string why;
    QvEntryPoint entry = find(texture, &why);
    if (entry == nullptr) throw Failure(why + " (the " + texture.name + " texture)");
    return entry;
}

// ---- search directories -------------------------------------------------------

SearchPaths::SearchPaths(const std::vector<std::string> &directories) : record_(std::make_unique<HostPaths>()) {
#if defined(_WIN32)
    const char separator = '\\';
    const auto endsWithSeparator = [](const std::string &d) {
        // A bare drive such as "C:" counts as ended, because "C:\\" would mean the drive's root
        // instead of its current directory.
        return d.back() == '\\' || d.back() == '/' || (d.size() == 2 && d[1] == ':');
    };
#else
    const char separator = '/';
    const auto endsWithSeparator = [](const std::string &d) { return d.back() == '/'; };
#endif
    // Checked before anything is copied, because the record has a fixed number of slots and stores
    // its count in a signed byte.
    if (directories.size() > QV_HOSTPATHS_MAX_ENTRIES) {
        throw UsageError("at most " + std::to_string(QV_HOSTPATHS_MAX_ENTRIES) + " search directories (--dir)");
    }
    for (std::string dir : directories) {
        // Has to come before endsWithSeparator, whose back() is undefined for an empty string.
        if (dir.empty()) throw UsageError("--dir needs a directory name");
        if (!endsWithSeparator(dir)) dir += separator;
        // The length is measured after the separator was added, so a name of exactly kMaxLength
        // characters without one is refused.
        if (dir.size() > kMaxLength) {
            throw UsageError("the search directory " + dir + " is " + std::to_string(dir.size()) +
                             " characters long with its separator; at most " + std::to_string(kMaxLength) +
                             " fit");
        }
        entries_.push_back(dir);
    }
    // With no directories given, the record still carries one entry, an empty path, so pathCount
    // is at least 1.
    if (entries_.empty()) entries_.push_back("");
    std::memset(record_.get(), 0, sizeof(HostPaths));
    record_->pathCount = static_cast<std::int8_t>(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        // The extra byte copies the terminator, so a slot must hold at least kMaxLength + 1 bytes.
        std::memcpy(record_->paths[i], entries_[i].c_str(), entries_[i].size() + 1);
    }
}

// ---- one texture instance -------------------------------------------------------

Instance::Instance(const TextureInfo &texture, QvEntryPoint entryPoint) : texture_(texture), entry_(entryPoint) {
    // The library's order: the block first, then the form. A constructor
    // that throws runs no destructor, so the block is given back here.
    if (entry_(CmdCreate, &rec_) != 0 || rec_.params == nullptr) {
        // Creation may report an error and still have set a block; only then is there something to
        // destroy.
        if (rec_.params != nullptr) entry_(CmdDestroy, &rec_);
        throw Failure(std::string("the library could not create a ") + texture_.name + " texture (no memory)");
    }
    try {
        params_ = describeParams(entry_, rec_);
    } catch (...) {
        entry_(CmdDestroy, &rec_);
        throw;
    }
}

// Gives the block back through the same entry point that created it, so records from
// samplingRecord must no longer be in use.
Instance::~Instance() { entry_(CmdDestroy, &rec_); }

// Settings are applied in order, so a later one for the same label wins. An error stops the loop,
// and the settings before it stay stored.
void Instance::apply(const std::vector<Setting> &settings) {
    for (const Setting &s : settings) {
        const Param *param = findParam(params_, s.label);
        if (param == nullptr) {
            // Kept apart from the next message, which would otherwise end in an empty list of
            // labels.
            if (params_.empty()) throw UsageError(std::string(texture_.name) + " has no parameters to --set");
            throw UsageError(std::string(texture_.name) + " has no parameter \"" + s.label + "\"; its parameters are " +
                             quotedLabels(params_));
        }
        storeValue(*param, s.value, block());
    }
}

// Detects changes by formatting every parameter before and after the call and comparing by index,
// which works because params_ stays the same in between. A change that formats to the same text is
// not listed. Earlier contents of changes are discarded, and the library's result is passed on as
// it is.
int Instance::validate(std::vector<Change> *changes) {
    const std::vector<std::string> before = formatAll(params_, block());
    const int result = entry_(CmdValidate, &rec_);
    const std::vector<std::string> after = formatAll(params_, block());
    changes->clear();
    for (std::size_t i = 0; i < params_.size(); ++i) {
        if (before[i] != after[i]) changes->push_back({params_[i].label, before[i], after[i]});
    }
    return result;
}

std::string Instance::Change::text() const {
    return "validation changed \"" + label + "\" from " + before + " to " + after;
}

// Copies only the block pointer and the host field; the rest starts at zero. Records made this way
// share the instance's block without owning it, so they must not outlive the Instance or be used
// to destroy the block.
SampleRecord Instance::samplingRecord() const {
    SampleRecord r{};
    r.params = rec_.params;
    r.host = rec_.host;
    return r;
}

} // namespace qvhost
